#pragma once

#include "error.h"

#include <QString>

namespace orvanta {

// %1: the full path, %2: the system's reason.
inline constexpr const char* CannotCreateFileMessage = "Cannot create file \"%1\". %2";
inline constexpr const char* CannotWriteFileMessage = "Cannot write file \"%1\". %2";

// One of the texts above filled in; a zero byte in the path, which would end the message, shows
// as the replacement character.
Error FileError(const char* message, const QString& path, const QString& reason);
// The system's words for an errno.
QString SystemReason(int error);

} // namespace orvanta
