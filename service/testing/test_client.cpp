#include "test_client.h"

#include "ascii_case.h"

#include <curl/curl.h>

#include <stdexcept>

namespace orvanta::service {

namespace {

std::string FailureText(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_CONNECT:
        return "connection refused";
    case CURLE_OPERATION_TIMEDOUT:
        return "timed out";
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
        return "connection cut while reading the answer";
    case CURLE_SEND_ERROR:
        return "connection cut while sending";
    default:
        return std::string("transport error: ") + curl_easy_strerror(code);
    }
}

std::size_t TakeBody(char* data, std::size_t size, std::size_t count, void* reply) {
    static_cast<HttpReply*>(reply)->body.append(data, size * count);
    return size * count;
}

// A status line starts the headers of another answer (after 100 Continue, say).
std::size_t TakeHeader(char* data, std::size_t size, std::size_t count, void* reply) {
    auto& headers = static_cast<HttpReply*>(reply)->headers;
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        headers.clear();
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return size * count;
}

struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeFree {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

} // namespace

std::string HttpReply::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (SameIgnoringCase(key, name))
            return value;
    return {};
}

struct TestClient::Easy {
    Easy() : handle(curl_easy_init()) {
        if (!handle)
            throw std::runtime_error("Cannot make a curl handle");
    }
    ~Easy() { curl_easy_cleanup(handle); }
    CURL* handle;
};

TestClient::TestClient(std::string host, int port, std::chrono::milliseconds connectTimeout,
                       std::chrono::milliseconds transferTimeout)
    : base_("http://" + host + ":" + std::to_string(port)), easy_(std::make_unique<Easy>()) {
    CURL* handle = easy_->handle;
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, long(connectTimeout.count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, long(transferTimeout.count()));
    curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
}

TestClient::~TestClient() = default;

std::optional<HttpReply> TestClient::perform(const std::string& target,
                                             const HttpHeaders& headers) {
    CURL* handle = easy_->handle;
    HttpReply reply;
    const std::string url = base_ + target;
    // curl asks for 100 Continue on large bodies; the tests say so themselves when they mean to.
    std::unique_ptr<curl_slist, SlistFree> lines(curl_slist_append(nullptr, "Expect:"));
    for (const auto& [name, value] : headers)
        lines.reset(curl_slist_append(lines.release(), (name + ": " + value).c_str()));
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, lines.get());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &TakeBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &TakeHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &reply);
    const CURLcode result = curl_easy_perform(handle);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    if (result != CURLE_OK) {
        failure_ = FailureText(result);
        return std::nullopt;
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    reply.status = int(status);
    failure_.clear();
    return reply;
}

std::optional<HttpReply> TestClient::get(const std::string& target, const HttpHeaders& headers) {
    curl_easy_setopt(easy_->handle, CURLOPT_HTTPGET, 1L);
    return perform(target, headers);
}

std::optional<HttpReply> TestClient::head(const std::string& target, const HttpHeaders& headers) {
    curl_easy_setopt(easy_->handle, CURLOPT_NOBODY, 1L);
    auto reply = perform(target, headers);
    curl_easy_setopt(easy_->handle, CURLOPT_NOBODY, 0L);
    return reply;
}

std::optional<HttpReply> TestClient::post(const std::string& target, std::string_view body,
                                          const std::string& contentType) {
    CURL* handle = easy_->handle;
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    auto reply = perform(target, {{"Content-Type", contentType}});
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, nullptr);
    return reply;
}

std::optional<HttpReply> TestClient::postForm(const std::string& target,
                                              const std::vector<FormPart>& parts) {
    CURL* handle = easy_->handle;
    const std::unique_ptr<curl_mime, MimeFree> mime(curl_mime_init(handle));
    for (const FormPart& part : parts) {
        curl_mimepart* field = curl_mime_addpart(mime.get());
        curl_mime_name(field, part.name.c_str());
        curl_mime_data(field, part.bytes.data(), part.bytes.size());
        if (!part.fileName.empty())
            curl_mime_filename(field, part.fileName.c_str());
        if (!part.contentType.empty())
            curl_mime_type(field, part.contentType.c_str());
    }
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime.get());
    auto reply = perform(target, {});
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, nullptr);
    return reply;
}

} // namespace orvanta::service
