#pragma once

namespace orvanta {

// The command line's own texts: its usage errors and why a run cannot start or go on.
inline constexpr const char* OneHashcodeUsage = "one hashcode at a time";
inline constexpr const char* NoFileUsage = "no file to upload";

// %1: the folder, quoted; %2: the system's reason.
inline constexpr const char* NotAFolderMessage = "%1 is not a folder";
inline constexpr const char* CannotMakeFolderMessage = "cannot make the folder %1: %2";
inline constexpr const char* CannotWriteInFolderMessage = "cannot write in the folder %1: %2";

// %1: the path, %2: the system's reason.
inline constexpr const char* CannotReadMessage = "cannot read \"%1\": %2";
inline constexpr const char* CannotReadHashcodeMessage = "cannot read the hashcode \"%1\": %2";
inline constexpr const char* CannotSpoolMessage =
    "cannot keep standard input in a temporary folder: %1";
inline constexpr const char* CannotSpoolInMessage = "cannot keep standard input in \"%1\": %2";

inline constexpr const char* PasteHashcodePrompt =
    "Paste the hashcode, then press Ctrl-D on a line of its own.\n";
inline constexpr const char* StandardInputName = "standard input";
// %1: where the hashcode came from.
inline constexpr const char* NotHashcodeMessage =
    "%1 is not a hashcode: no line of it is a hashcode line";
// %1: the line's number, %2: where the hashcode came from.
inline constexpr const char* NotHashcodeLineMessage = "line %1 of %2 is not a hashcode line";
inline constexpr const char* NotLinkLineMessage =
    "line %1 of %2 does not decode to a link: a line lost or added before it shifts every pair "
    "after it";

} // namespace orvanta
