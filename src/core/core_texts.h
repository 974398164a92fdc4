#pragma once

namespace orvanta {

// The texts of the core's failures. %1: the full path, %2: the system's reason.
inline constexpr const char* CannotCreateFileMessage = "Cannot create file \"%1\". %2";
inline constexpr const char* CannotWriteFileMessage = "Cannot write file \"%1\". %2";

inline constexpr const char* CannotStartHashMessage = "cannot start a SHA-256 hash";

} // namespace orvanta
