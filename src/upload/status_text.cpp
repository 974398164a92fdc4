/*
 * Rewrites a status text by two exact replacements in turn, the second working on the result of
 * the first.
 */
#include "status_text.h"

#include "upload_texts.h"

namespace orvanta {

namespace {

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    // An empty needle matches everywhere, so the loop below would never end.
    if (from.empty())
        return;
    // Goes on after the inserted text, so a replacement containing the needle is not replaced
    // again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

std::string RewriteStatusText(std::string text, std::string_view brandWord,
                              std::string_view serviceHost) {
    ReplaceAll(text, brandWord, StatusBrandReplacement);
    // A host without a dot has no first label to strip.
    const size_t dot = serviceHost.find('.');
    if (dot != std::string_view::npos)
        ReplaceAll(text, "http://" + std::string(serviceHost.substr(0, dot + 1)), "");
    return text;
}

} // namespace orvanta
