#pragma once

// Caption of every message box and the program's task-bar entry.
inline constexpr const char* ApplicationTitle = "Orvanta File Uploader 1.0";
