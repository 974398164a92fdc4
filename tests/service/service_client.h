#pragma once

// Speaking to the service as the desktop client does, over real loopback HTTP: the client's
// post body and harvest over TestClient, and raw connections for what no
// client library would send.
#include "test_client.h"

#include <chrono>
#include <string>

namespace orvanta::service {

inline constexpr const char* kClientBoundary =
    "---------------------------123456789plornplornvask77772212gasvza";
inline constexpr const char* kMarker = "window.parent.set_download_links(";

// The client's post body for one file: one part, a Content-Type line, the bytes, CR LF, the close
// delimiter, and the zero byte the client sends after it.
std::string ClientBody(const std::string& fileName, const std::string& bytes,
                       const std::string& boundary = kClientBoundary);
std::string ClientContentType(const std::string& boundary = kClientBoundary);

// Loads the upload page and returns the post's path as the window makes it: the form's action up
// to the session id, and "&action=upload".
std::string FreshUploadPath(TestClient& client);

struct Harvest {
    std::string id;
    std::string name;
};
// The id and link name read from an answer page by the client's own text steps: after the first
// apostrophe, up to the first colon; then between the next colon and the bar.
Harvest HarvestLikeTheClient(const std::string& page);

// Uploads one file the way the client does; the answer page, or an empty text when refused.
std::string Upload(TestClient& client, const std::string& fileName, const std::string& bytes);

// What a raw connection received: every byte, in how many reads, and whether it went quiet for
// `quiet` before the server closed it.
struct RawReply {
    std::string bytes;
    int reads = 0;
    bool wentQuiet = false;

    std::string head() const;
    std::string body() const;
};
RawReply RawExchange(int port, const std::string& request,
                     std::chrono::milliseconds quiet = std::chrono::seconds(20),
                     bool closeSending = false);

std::string AllByteValues(int repeats);

} // namespace orvanta::service
