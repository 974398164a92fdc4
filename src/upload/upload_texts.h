#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvanta {

// The fixed texts of the upload road: what it looks for in the service's pages, what it sends,
// and the errors it raises.

// The upload form as the engine writes it out; the action path follows its closing slash.
inline constexpr std::string_view FormMarker =
    "<FORM id=ulform encType=multipart/form-data method=post action=/";
inline constexpr std::ptrdiff_t ActionPathLength = 25;
inline constexpr std::string_view UploadActionSuffix = "&action=upload";

// Its presence anywhere in a page makes that page the service's answer to a post.
inline constexpr std::string_view AnswerMarker = "window.parent.set_download_links(";

inline constexpr std::string_view StartPagePath = "/upload_page.php";
inline constexpr std::string_view UploadFieldName = "upload[]";

inline constexpr std::string_view MultipartBoundary =
    "---------------------------123456789plornplornvask77772212gasvza";

// navNoHistory + navNoReadFromCache + navNoWriteToCache + navAllowAutosearch.
inline constexpr int PostNavigationFlags = 30;

inline constexpr std::string_view StatusBrandReplacement = "plorn";

inline constexpr std::string_view NamesValuesLengthError =
    "UploadFilesHttpPost: Names and Values must have the same length.";
inline constexpr std::string_view FileNamesValuesLengthError =
    "UploadFilesHttpPost: FileNames and FileValues must have the same length.";

// "502 Bad Gateway", or the number alone when the answer gave no reason.
inline std::string StatusWords(int status, std::string_view reason) {
    return reason.empty() ? std::to_string(status)
                          : std::to_string(status) + " " + std::string(reason);
}

// status is that of the page loaded, 0 for a page of the engine's own: a server's answer that
// is no success is named, since its page (a proxy's, say) is not the service's.
inline std::string NoUploadFormError(std::string_view startPageUrl, int status,
                                     std::string_view reason) {
    std::string text = "The upload page at " + std::string(startPageUrl) + " has no upload form";
    if (status != 0 && (status < 200 || status > 299))
        text += " (the server answered " + StatusWords(status, reason) + ")";
    return text + ".";
}

inline std::string OpenFileError(std::string_view path, std::string_view reason) {
    return "Cannot open file \"" + std::string(path) + "\". " + std::string(reason);
}

inline std::string ReadFileError(std::string_view path, std::string_view reason) {
    return "Cannot read file \"" + std::string(path) + "\". " + std::string(reason);
}

// NAME is the file's name without its folders; the engine's reason names the address.
inline std::string PostFailedError(std::string_view name, std::string_view reason) {
    return "The file \"" + std::string(name) + "\" was not uploaded. " + std::string(reason);
}

// The service answered the post with an error status and no link marker.
inline std::string PostRefusedError(std::string_view name, int status, std::string_view reason) {
    return "The file \"" + std::string(name) + "\" was not uploaded. The service answered " +
           StatusWords(status, reason) + ".";
}

// The service answered the post without a download link: no marker, or a payload that is none.
inline std::string NoDownloadLinkError(std::string_view name) {
    return "The file \"" + std::string(name) +
           "\" was not uploaded. The service's answer holds no download link.";
}

// A resumable upload that broke off and stayed broken through the retries: what the service
// holds stays there, and the next run goes on from it.
inline std::string ResumableBrokenError(std::string_view name, std::string_view reason) {
    return "The file \"" + std::string(name) + "\" was not uploaded whole. " + std::string(reason) +
           " Run the same command again to go on from where it stopped.";
}

inline constexpr std::string_view ResumablePath = "/files/";
inline constexpr std::string_view ResumableVersion = "1.0.0";

inline constexpr std::string_view PageWithoutBodyError = "The page shown has no body element";

// The foot label's text before the current directory.
inline constexpr std::string_view DownloadToPrefix = "Download to: ";

} // namespace orvanta
