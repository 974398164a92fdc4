#pragma once

#include "filled_text.h"

#include <string_view>

// The service's pages and the sentences its refusals show. None holds an apostrophe: the client
// reads the answer's payload from the first apostrophe of the page.
namespace orvanta::service::texts {

inline constexpr std::string_view UploadLead =
    "Send one file or several at once, up to %1 in all. Each file gets a download link and the "
    "hashcode lines the uploader reads.";
inline constexpr std::string_view UploadNote =
    "Files are kept for 30 days after their last download. Works without JavaScript; with it, "
    "files can be dropped on the page, each shows its progress, and an upload can be paused "
    "and goes on after a lost connection or a reload.";
inline constexpr std::string_view AnswerLead =
    "Anyone with a link can download its file. Keep the hashcode to fetch the files again with "
    "the uploader.";
inline constexpr std::string_view HashcodeHelp =
    "For each file a link line and a name line: paste them into the uploader to download the "
    "files again.";

inline constexpr std::string_view NoFileName = "The file has no usable name.";
inline constexpr std::string_view ControlCharacterInName =
    "The file name holds control characters.";
inline constexpr std::string_view NameTooLong = "The file name is longer than 255 bytes.";
inline constexpr std::string_view UnknownSession =
    "This upload page has expired or was used already. Load the upload page again.";
inline constexpr std::string_view NotAnUpload = "The request does not ask for an upload.";
inline constexpr std::string_view NotMultipart =
    "The upload is not a multipart/form-data body with a boundary.";
inline constexpr std::string_view NoFileField = "The upload holds no file in the field upload[].";
inline constexpr std::string_view TooLarge =
    "The file is larger than this service accepts (at most %1 bytes).";
inline constexpr std::string_view TooManyFiles =
    "The upload holds more files than this service takes in one upload (at most %1).";
inline constexpr std::string_view NotStored = "The file could not be stored.";
inline constexpr std::string_view NoSuchFile =
    "There is no file at this address. It may have expired.";
inline constexpr std::string_view RangeNotSatisfiable =
    "The range asked for is not within the file, or is more than one range.";
inline constexpr std::string_view PreconditionFailed =
    "The file is not the one the request names by its tag.";
inline constexpr std::string_view NoSuchPage = "There is no page at this address.";
inline constexpr std::string_view WrongMethod = "This address does not take that method.";
inline constexpr std::string_view SeeUploadPage = "The upload page is at /upload_page.php.";
inline constexpr std::string_view BadRequest = "The service cannot serve this request.";
inline constexpr std::string_view StoreUnavailable =
    "The file store cannot be reached right now: nothing was stored or sent. Please try again "
    "in a moment.";
inline constexpr std::string_view UnsupportedVersion =
    "This service speaks version 1.0.0 of resumable uploads (Tus-Resumable).";
inline constexpr std::string_view NoUploadLength =
    "A resumable upload gives its whole length in Upload-Length.";
inline constexpr std::string_view BadMetadata =
    "Upload-Metadata is missing or malformed; it must give the filename.";
inline constexpr std::string_view NotAChunk =
    "The bytes of a resumable upload go as application/offset+octet-stream.";
inline constexpr std::string_view BadOffset = "Upload-Offset is missing or malformed.";
inline constexpr std::string_view WrongOffset =
    "The upload is at another offset; HEAD tells which.";
inline constexpr std::string_view BadChecksum =
    "Upload-Checksum is malformed or names an algorithm other than sha1 and sha256.";
inline constexpr std::string_view ChecksumMismatch =
    "The bytes do not match their Upload-Checksum; none of them were kept.";
inline constexpr std::string_view PastLength = "The bytes go past the length of the upload.";
inline constexpr std::string_view NoSuchUpload =
    "There is no upload at this address. It may have expired or been ended.";

inline constexpr std::string_view StoreFull =
    "The file store is full: nothing was stored. Please try again later.";
inline constexpr std::string_view Healthy = "The file store and its index answer.";

} // namespace orvanta::service::texts
