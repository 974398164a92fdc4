#pragma once

namespace orvanta {

// Caption of every message box and the program's task-bar entry.
inline constexpr const char* ApplicationTitle = "Orvanta File Uploader 1.0";

} // namespace orvanta
