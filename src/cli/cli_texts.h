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

// A file whose connection was cut, after "NAME: ". %1: how much of it had come, "295.9 MiB".
inline constexpr const char* CutAfterReason = "cut after %1";
inline constexpr const char* CutPartKept = "; the part is kept, run again to go on";
inline constexpr const char* CutPartNotKept =
    "; the part is not kept, as the service cannot resume this file: the next run starts over";

// A file sent to standard output (-o -), after "NAME: ". %1: the system's reason; how much came.
inline constexpr const char* CannotWriteOutputReason = "cannot write to standard output: %1";
inline constexpr const char* CutOutputIncomplete =
    "; standard output has only that much of the file, run again to fetch it whole";
inline constexpr const char* DigestOutputWritten = ", and they went to standard output already";
inline constexpr const char* InterruptedOutputReason =
    "interrupted after %1; standard output has only that much of the file";
inline constexpr const char* OneFileOutputUsage =
    "-o - sends one file to standard output, and this hashcode names %1";
inline constexpr const char* OutputOnlyStdoutUsage =
    "-o takes only -, standard output, not '%1' (-d names the folder for files)";
inline constexpr const char* OutputWithJsonUsage =
    "-o - and --json would both write to standard output";

} // namespace orvanta
