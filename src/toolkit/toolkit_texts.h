#pragma once

namespace orvanta {

// Caption of every message box and the program's task-bar entry.
inline constexpr const char* ApplicationTitle = "Orvanta File Uploader 1.0";

// The texts the controls raise and the error report falls back on.
// %1 and %2: the lowest and highest value allowed.
inline constexpr const char* ValueOutOfRangeMessage = "Value must be between %1 and %2";
// %1: the index asked for.
inline constexpr const char* ListIndexMessage = "List index out of bounds (%1)";
inline constexpr const char* UnknownErrorMessage = "Unknown error";

} // namespace orvanta
