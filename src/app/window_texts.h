#pragma once

namespace orvanta {

// The window's own captions, shared by the handlers that set them.
inline constexpr const char* NormalCaption = "Orvanta File Uploader/Downloader";
inline constexpr const char* UploadingCaption = "Orvanta File Uploader/Downloader:Uploading...";

} // namespace orvanta
