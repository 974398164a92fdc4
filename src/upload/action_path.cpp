/*
 * Finds markers in a page's text by plain, case-sensitive search, on the 1-based positions of
 * text_rules, where 0 means the marker is absent.
 */
#include "action_path.h"

#include "text_rules.h"
#include "upload_texts.h"

namespace orvanta {

std::string ScrapeActionPath(std::string_view pageText) {
    // With p counted from 1, p plus the marker's length is the first character after the marker.
    const std::ptrdiff_t p = Position(FormMarker, pageText);
    return Substring(pageText, p + std::ptrdiff_t(FormMarker.size()), ActionPathLength) +
           std::string(UploadActionSuffix);
}

bool HasUploadForm(std::string_view pageText) {
    return Position(FormMarker, pageText) > 0;
}

bool HasAnswerMarker(std::string_view pageText) {
    return Position(AnswerMarker, pageText) > 0;
}

} // namespace orvanta
