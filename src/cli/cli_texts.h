#pragma once

namespace orvanta {

// The command line's own texts: its usage errors and why a run cannot start or go on.
inline constexpr const char* OneHashcodeUsage = "one hashcode at a time";
inline constexpr const char* NoFileUsage = "no file to upload";
inline constexpr const char* NoCommandUsage = "no command given";
// %1: what was given.
inline constexpr const char* UnknownCommandUsage = "unknown command '%1'";
inline constexpr const char* VerboseFirstUsage =
    "-v (--verbose) goes after a command; -V shows the version";
// %1: the command, empty for orvanta itself.
inline constexpr const char* TryHelpHint = "Try 'orvanta %1--help'.";
inline constexpr const char* StandardInputAloneUsage = "- (standard input) is uploaded on its own";
inline constexpr const char* StandardInputNameUsage = "- (standard input) needs --name NAME";
inline constexpr const char* NameWithoutInputUsage = "--name names standard input (-) only";
// %1: the name given.
inline constexpr const char* NameNotFileUsage = "--name takes a file name, not '%1'";
inline constexpr const char* NameWithFolderUsage =
    "--name takes a file name without folders or control characters, not '%1'";
// %1: the option or variable, %2: what was given.
inline constexpr const char* ServiceAddressUsage =
    "%1 takes an http address such as http://files.example.org:8080, not '%2'";
// %1: the option, %2: what it takes, %3: what was given.
inline constexpr const char* OptionValueUsage = "%1 takes %2, not '%3'";
// What an option takes, for OptionValueUsage.
inline constexpr const char* TakesSeconds = "a number of seconds";
inline constexpr const char* TakesWholeSeconds = "a whole number of seconds";
inline constexpr const char* TakesBytes = "a number of bytes";
inline constexpr const char* TakesRate = "bytes a second such as 500K or 2M";
// %1 and %2: the lowest and highest number.
inline constexpr const char* TakesCountFrom = "a number from %1 to %2";
// What a hashcode for -o - names, after OneFileOutputUsage. %1: how many files.
inline constexpr const char* NoFiles = "none";
inline constexpr const char* SomeFiles = "%1 files";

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
