#pragma once

#include <string>
#include <string_view>

namespace orvanta {

// The upload form's action path, read from the captured upload page by the form marker and a
// fixed length, with the upload action appended. The marker's presence is not tested here: a
// page without it gives the characters at the marker's length, as the position rules say.
std::string ScrapeActionPath(std::string_view pageText);

bool HasUploadForm(std::string_view pageText);
bool HasAnswerMarker(std::string_view pageText);

} // namespace orvanta
