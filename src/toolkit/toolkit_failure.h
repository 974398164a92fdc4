#pragma once

#include "error.h"

namespace orvanta {

// What the controls refuse, each raised with its text from toolkit_texts.h.
enum class ToolkitFailureKind {
    ValueOutOfRange, // a gauge's value or range outside what it holds
    ListIndex,       // a list entry that is not there
};

using ToolkitError = KindError<ToolkitFailureKind>;

} // namespace orvanta
