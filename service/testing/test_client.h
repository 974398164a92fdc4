#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanta::service {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
    int status = 0;
    std::string body;
    HttpHeaders headers; // of the final answer, names as sent

    // The first value of a header, its name in any letter case; empty when absent.
    std::string header(std::string_view name) const;
};

// One part of a multipart/form-data post, as curl -F sends it.
struct FormPart {
    std::string name;
    std::string bytes;
    std::string fileName; // empty: a plain field
    std::string contentType;
};

// A blocking HTTP/1.1 client for the service's tests and benchmarks, over libcurl: targets go out
// as given (no encoding, no removal of dot segments), and the connection is kept between
// requests. Not for the program, whose one client is in src/transfer.
// Use it to speak to the service as any HTTP client does; as the desktop client does,
// tests/service/service_client.h over it.
class TestClient {
public:
    TestClient(std::string host, int port,
               std::chrono::milliseconds connectTimeout = std::chrono::seconds(10),
               std::chrono::milliseconds transferTimeout = std::chrono::minutes(5));
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    // Each gives nothing when no answer came; failure() then says why.
    std::optional<HttpReply> get(const std::string& target, const HttpHeaders& headers = {});
    std::optional<HttpReply> head(const std::string& target, const HttpHeaders& headers = {});
    std::optional<HttpReply> post(const std::string& target, std::string_view body,
                                  const std::string& contentType);
    std::optional<HttpReply> postForm(const std::string& target,
                                      const std::vector<FormPart>& parts);

    // "connection refused", "connection cut while reading the answer" and the like.
    const std::string& failure() const { return failure_; }

private:
    struct Easy;
    std::optional<HttpReply> perform(const std::string& target, const HttpHeaders& headers);

    std::string base_;
    std::unique_ptr<Easy> easy_;
    std::string failure_;
};

} // namespace orvanta::service
