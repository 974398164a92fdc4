#pragma once

// The texts the download road shows.
inline constexpr const char* ConnectingCaption = "Connecting...";
inline constexpr const char* NothingReceivedCaption = "0 of 0 bytes";
inline constexpr const char* CountSeparator = " of ";
inline constexpr const char* CountUnit = " bytes";

// %1: the full path of the target, %2: the system's reason.
inline constexpr const char* CannotCreateFileMessage = "Cannot create file \"%1\". %2";
inline constexpr const char* CannotWriteFileMessage = "Cannot write file \"%1\". %2";

// Why a pair was skipped, after "NAME: ".
inline constexpr const char* ControlCharacterReason = "the name holds a control character";

inline constexpr const char* PreparingMessage = "Preparing to download. It may take a while";
inline constexpr const char* DoneMessage = "Downloading done!";
inline constexpr const char* FolderPrompt = "Where may i download?";
inline constexpr const char* FolderRoot = "//";
