#pragma once

#include "error.h"

#include <QString>

namespace orvanta {

// What can fail in the core: a file that cannot be made or written (its text names the file and
// the system's reason), and a hash that OpenSSL cannot start.
enum class CoreFailureKind { FileNotCreated, FileNotWritten, HashUnavailable };
using CoreError = KindError<CoreFailureKind>;

// FileNotCreated or FileNotWritten with its text (core_texts.h) filled in.
CoreError FileError(CoreFailureKind kind, const QString& path, const QString& reason);

// A text of a file's failure filled in, %1 the path and %2 the reason; a zero byte in the path,
// which would end the message, shows as the replacement character.
QString FileMessage(const char* text, const QString& path, const QString& reason);

// The system's words for an errno.
QString SystemReason(int error);

} // namespace orvanta
