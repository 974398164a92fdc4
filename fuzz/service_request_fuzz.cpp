// The reference service on any request, in process. The first byte picks what the rest is:
//   0: a body for the multipart reader under a fixed boundary, read whole and in pieces, which
//      must give the same parts or both be refused;
//   1: the body of an upload posted with a fresh session, through the upload route;
//   2: a whole request ("METHOD TARGET", header lines, a blank line, the body), routed as the
//      server routes it; "SESSION" in the target stands for a fresh session id.
// Whatever happens, nothing crashes, a stored file downloads whole, and nothing is written
// outside the data folder or left there half-made.
#include "file_store.h"
#include "multipart_reader.h"
#include "refused.h"
#include "routes.h"
#include "service_options.h"

#include <httplib.h>

#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

using namespace orvanta::service;

namespace {

constexpr std::string_view kBoundary =
    "---------------------------123456789plornplornvask77772212gasvza";

void Require(bool holds) {
    if (!holds)
        std::abort();
}

// Pieces of 1 to 300 bytes, the same for a given seed.
template <typename Take> void InPieces(std::string_view bytes, uint8_t seed, Take&& take) {
    std::minstd_rand pieces(seed + 1u);
    for (size_t at = 0; at < bytes.size();) {
        const size_t piece = std::min<size_t>(1 + pieces() % 300, bytes.size() - at);
        take(bytes.substr(at, piece));
        at += piece;
    }
}

struct Part {
    std::string name;
    std::optional<std::string> fileName;
    std::string data;
    bool ended = false;
    bool operator==(const Part&) const = default;
};

// Records the parts, and that the reader calls it in order: data and an end only inside a part.
class RecordingSink : public PartSink {
public:
    void partBegins(const PartHeaders& headers) override {
        Require(parts.empty() || parts.back().ended);
        parts.push_back({headers.name, headers.fileName, {}, false});
    }
    void partData(std::string_view bytes) override {
        Require(!parts.empty() && !parts.back().ended && !bytes.empty());
        parts.back().data += bytes;
    }
    void partEnds() override {
        Require(!parts.empty() && !parts.back().ended);
        parts.back().ended = true;
    }

    std::vector<Part> parts;
};

std::optional<std::vector<Part>> ReadParts(std::string_view body, std::optional<uint8_t> seed) {
    RecordingSink sink;
    MultipartReader reader(kBoundary, sink);
    try {
        if (seed)
            InPieces(body, *seed, [&](std::string_view piece) { reader.feed(piece); });
        else
            reader.feed(body);
        reader.finish();
    } catch (const Refused& refused) {
        Require(refused.status() == 400);
        return std::nullopt;
    }
    Require(
        std::all_of(sink.parts.begin(), sink.parts.end(), [](const Part& p) { return p.ended; }));
    return sink.parts;
}

class Service {
public:
    Service() : options_(Options(data_)), store_(data_), routes_(store_, options_, stopping_) {}

    std::string session() {
        httplib::Response page;
        routes_.uploadPage(httplib::Request(), page);
        const size_t at = page.body.find("sid=");
        Require(page.status == 200 && at != std::string::npos);
        return page.body.substr(at + 4, 10);
    }

    // As the server's handler table routes a request; the body arrives in pieces.
    httplib::Response handle(httplib::Request& request, std::string_view body, uint8_t seed) {
        httplib::Response response;
        Routes::SetAsideUploadType(request);
        if (routes_.download(request, response))
            return response;
        if (request.method == "POST" && request.path == "/upload.php") {
            if (request.get_header_value("Expect") == "100-continue" &&
                routes_.expectContinue(request, response) != 100)
                return response;
            const httplib::ContentReader reader(
                [&](const httplib::ContentReceiver& receive) {
                    bool more = true;
                    InPieces(body, seed, [&](std::string_view piece) {
                        more = more && receive(piece.data(), piece.size());
                    });
                    return more;
                },
                [](const httplib::MultipartContentHeader&, const httplib::ContentReceiver&) {
                    return false;
                });
            routes_.upload(request, response, reader);
            return response;
        }
        if ((request.method == "GET" || request.method == "HEAD") &&
            request.path == "/upload_page.php") {
            routes_.uploadPage(request, response);
            return response;
        }
        response.status = 404;
        routes_.errorPage(request, response);
        return response;
    }

    // A stored file, as its answer names it, downloads with every byte the answer counts.
    void checkStoredFile(const httplib::Response& answer) {
        constexpr std::string_view marker = "set_download_links('";
        const size_t at = answer.body.find(marker);
        Require(at != std::string::npos);
        const size_t end = answer.body.find('\'', at + marker.size());
        const std::string payload =
            answer.body.substr(at + marker.size(), end - at - marker.size());
        const size_t idEnd = payload.find(':');
        const size_t keyEnd = payload.find(':', idEnd + 1);
        const size_t nameEnd = payload.find('|', keyEnd + 1);
        Require(idEnd != std::string::npos && keyEnd != std::string::npos &&
                nameEnd != std::string::npos);
        httplib::Request request;
        request.method = "GET";
        request.path =
            "/" + payload.substr(0, idEnd) + "/download/" +
            httplib::detail::decode_url(payload.substr(keyEnd + 1, nameEnd - keyEnd - 1), false);
        httplib::Response response;
        Require(routes_.download(request, response) && response.status == 200);
        Require(std::to_string(Served(response).size()) == payload.substr(nameEnd + 1));
    }

    // Every name in the temporary folder is one the store makes: the data folder, the index
    // and its journal, stored files named by their ids; nothing half-made once a request is over.
    void checkFolder() const {
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(top_.path().toStdString())) {
            const std::filesystem::path relative =
                entry.path().lexically_relative(top_.path().toStdString());
            const std::string name = entry.path().filename().string();
            const std::string parent = relative.parent_path().string();
            if (relative == "data" || relative == "data/store")
                continue;
            if (parent == "data" && name.starts_with("index.sqlite3"))
                continue;
            Require(parent == "data/store" && entry.is_regular_file() && name.size() == 12 &&
                    std::all_of(name.begin(), name.end(), [](char c) {
                        return std::isalnum(static_cast<unsigned char>(c));
                    }));
        }
    }

    // Forgets every stored file, so that the next input starts from an empty store.
    void clear() {
        store_.removeExpired(std::chrono::milliseconds(-1));
        Require(store_.count() == 0);
    }

    // The bytes a response sends, its content provider run to the end as the server runs it.
    static std::string Served(httplib::Response& response) {
        if (!response.content_provider_)
            return response.body;
        std::string sent;
        httplib::DataSink sink;
        sink.write = [&](const char* data, size_t length) {
            sent.append(data, length);
            return true;
        };
        sink.is_writable = [] { return true; };
        while (
            sent.size() < response.content_length_ &&
            response.content_provider_(sent.size(), response.content_length_ - sent.size(), sink)) {
        }
        Require(sent.size() == response.content_length_);
        return sent;
    }

private:
    static ServiceOptions Options(const std::filesystem::path& data) {
        ServiceOptions options;
        options.dataDir = data;
        options.maxUpload = 1024; // small, so that an input can pass it
        options.quiet = true;
        return options;
    }

    QTemporaryDir top_;
    std::filesystem::path data_ = std::filesystem::path(top_.path().toStdString()) / "data";
    ServiceOptions options_; // the routes keep a reference
    FileStore store_;
    std::atomic<bool> stopping_{false};
    Routes routes_;
};

// "METHOD TARGET", header lines and a blank line; what follows is the body.
httplib::Request RequestFrom(std::string_view text, const std::string& session,
                             std::string_view& body) {
    httplib::Request request;
    const size_t headEnd = text.find("\r\n\r\n");
    body = headEnd == std::string_view::npos ? std::string_view() : text.substr(headEnd + 4);
    std::string_view head = text.substr(0, headEnd);
    const size_t lineEnd = head.find("\r\n");
    const std::string_view requestLine = head.substr(0, lineEnd);
    head = lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 2);
    // METHOD SP TARGET [SP VERSION]
    const size_t space = requestLine.find(' ');
    request.method = std::string(requestLine.substr(0, space));
    const std::string_view afterMethod =
        space == std::string_view::npos ? std::string_view() : requestLine.substr(space + 1);
    std::string target(afterMethod.substr(0, afterMethod.find(' ')));
    for (size_t at = target.find("SESSION"); at != std::string::npos;
         at = target.find("SESSION", at + session.size()))
        target.replace(at, 7, session);
    request.target = target;
    const size_t query = target.find('?');
    request.path = httplib::detail::decode_url(target.substr(0, query), false);
    if (query != std::string::npos)
        httplib::detail::parse_query_text(target.substr(query + 1), request.params);
    while (!head.empty()) {
        const size_t end = head.find("\r\n");
        const std::string_view line = head.substr(0, end);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.remove_prefix(1);
            request.headers.emplace(std::string(line.substr(0, colon)), std::string(value));
        }
        head = end == std::string_view::npos ? std::string_view() : head.substr(end + 2);
    }
    return request;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const uint8_t mode = data[0] % 3;
    const uint8_t seed = data[1];
    const std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);

    if (mode == 0) {
        Require(ReadParts(rest, std::nullopt) == ReadParts(rest, seed));
        return 0;
    }

    static Service service;
    const std::string session = service.session();
    std::string_view body = rest;
    httplib::Request request;
    if (mode == 1) {
        request.method = "POST";
        request.path = "/upload.php";
        request.params = {{"sid", session}, {"action", "upload"}};
        request.headers = {
            {"Content-Type", "multipart/form-data; boundary=" + std::string(kBoundary)},
            {"Content-Length", std::to_string(body.size())}};
    } else {
        request = RequestFrom(rest, session, body);
    }
    httplib::Response response = service.handle(request, body, seed);
    Require(response.status >= 200 && response.status < 600);
    Service::Served(response);
    if (request.path == "/upload.php" && response.status == 200)
        service.checkStoredFile(response);
    service.checkFolder();
    service.clear();
    return 0;
}
