#pragma once

#include "error.h"

namespace orvanta {

// What stops a command before its files go: each raised with its text from cli_texts.h, and told
// on standard error with exit status 1. A wrong command line is no failure of this kind: it is
// told with its usage text and exit status 2.
enum class CliFailureKind {
    InputUnreadable, // a hashcode, a hashcode file to append to, or standard input cannot be read
    InputNotKept,    // standard input cannot be kept in a temporary folder to be uploaded
    NotHashcode,     // the input holds no hashcode line
};

using CliError = KindError<CliFailureKind>;

} // namespace orvanta
