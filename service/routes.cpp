#include "routes.h"

#include "header_parameters.h"
#include "multipart_reader.h"
#include "pages.h"
#include "service_texts.h"
#include "upload_receiver.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>

namespace orvanta::service {

namespace {

constexpr const char* HtmlType = "text/html; charset=utf-8";
constexpr const char* FileType = "application/octet-stream";
constexpr std::uint64_t FramingAllowance = 64 * 1024;
constexpr std::string_view DownloadInfix = "/download/";
constexpr const char* SetAsideTypeHeader = "X-Orvanta-Upload-Content-Type";

struct DownloadTarget {
    std::string_view id;
    std::string_view name;
};

// `path` is already percent-decoded, so a name holding an encoded "/" arrives whole here and
// simply matches no stored name.
std::optional<DownloadTarget> ParseDownloadPath(std::string_view path) {
    if (!path.starts_with('/'))
        return std::nullopt;
    path.remove_prefix(1);
    const std::size_t infix = path.find(DownloadInfix);
    if (infix == 0 || infix == std::string_view::npos)
        return std::nullopt;
    const std::string_view id = path.substr(0, infix);
    const std::string_view name = path.substr(infix + DownloadInfix.size());
    if (name.empty() || !std::all_of(id.begin(), id.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c));
        }))
        return std::nullopt;
    return DownloadTarget{id, name};
}

Answer PageAnswer(int status, std::string page) {
    Answer answer;
    answer.status = status;
    answer.contentType = HtmlType;
    answer.page = std::move(page);
    return answer;
}

// The Content-Length of a request, 0 when it has none (a number too large to read is too large).
std::uint64_t DeclaredLength(const httplib::Request& request) {
    const std::string text = request.get_header_value("Content-Length");
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (error == std::errc::result_out_of_range)
        return UINT64_MAX;
    return error == std::errc() ? length : 0;
}

// Without a length or chunks a request has no body, and httplib would wait for one until its
// read time-out.
bool HasBody(const httplib::Request& request) {
    return request.has_header("Content-Length") || request.has_header("Transfer-Encoding");
}

bool IsUploadPost(const httplib::Request& request) {
    return request.method == "POST" && request.path == "/upload.php";
}

} // namespace

// An upload's body as it arrives, cut off once it runs past the limit (httplib checks a declared
// Content-Length, but not a chunked body).
class UploadBody {
public:
    UploadBody(const httplib::Request& request, const httplib::ContentReader& reader,
               std::uint64_t limit)
        : request_(request), reader_(reader), limit_(limit) {}

    // False when the body ended short or past the limit.
    template <typename Consume> bool read(Consume&& consume) {
        if (!HasBody(request_))
            return true;
        return reader_([&](const char* data, std::size_t length) {
            received_ += length;
            if (received_ > limit_) {
                overLimit_ = true;
                return false;
            }
            consume(std::string_view(data, length));
            return true;
        });
    }
    bool overLimit() const { return overLimit_; }

private:
    const httplib::Request& request_;
    const httplib::ContentReader& reader_;
    const std::uint64_t limit_;
    std::uint64_t received_ = 0;
    bool overLimit_ = false;
};

Routes::Routes(FileStore& store, const ServiceOptions& options, const std::atomic<bool>& stopping)
    : store_(store), options_(options), stopping_(stopping) {}

std::uint64_t Routes::bodyLimit() const {
    return options_.maxUpload + FramingAllowance;
}

void Routes::uploadPage(const httplib::Request&, httplib::Response& response) {
    if (options_.shaper && options_.shaper->preempt(Route::UploadPage, response))
        return;
    deliver(Route::UploadPage, PageAnswer(200, UploadPageHtml(sessions_.issue())), response);
}

void Routes::upload(const httplib::Request& request, httplib::Response& response,
                    const httplib::ContentReader& reader) {
    UploadBody body(request, reader, bodyLimit());
    if (options_.shaper && options_.shaper->preempt(Route::UploadPost, response)) {
        body.read([](std::string_view) {});
        return;
    }
    try {
        const StoredFile stored = receive(request, body, response);
        deliver(Route::UploadPost, PageAnswer(200, AnswerPageHtml(stored)), response);
    } catch (const Refused& refusal) {
        refuse(Route::UploadPost, refusal, response);
    } catch (const std::exception& fault) {
        std::fprintf(stderr, "Upload not stored: %s\n", fault.what());
        refuse(Route::UploadPost, Refused(500, texts::NotStored), response);
    }
}

// The body is read to its end even when the upload is refused early, so that the sender gets to
// see the answer.
StoredFile Routes::receive(const httplib::Request& request, UploadBody& body,
                           const httplib::Response& response) {
    std::optional<std::string> boundary;
    try {
        checkUploadRequest(request, true);
        boundary = MultipartBoundary(request.get_header_value(SetAsideTypeHeader));
        if (!boundary)
            throw Refused(400, texts::NotMultipart);
    } catch (const Refused&) {
        body.read([](std::string_view) {});
        throw;
    }
    UploadReceiver receiver(store_, options_.maxUpload);
    MultipartReader parts(*boundary, receiver);
    std::exception_ptr failure;
    const bool whole = body.read([&](std::string_view bytes) {
        if (failure)
            return;
        try {
            parts.feed(bytes);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    // httplib refuses a Content-Length past the limit itself, with 413, before reading a byte.
    if (body.overLimit() || response.status == 413)
        throw Refused(413, texts::Filled(texts::TooLarge, std::to_string(options_.maxUpload)));
    if (failure)
        std::rethrow_exception(failure);
    if (!whole)
        throw Refused(400, texts::TruncatedBody);
    parts.finish();
    return receiver.store();
}

void Routes::SetAsideUploadType(httplib::Request& request) {
    if (!IsUploadPost(request))
        return;
    const std::string type = request.get_header_value("Content-Type");
    request.headers.erase("Content-Type");
    request.headers.erase(SetAsideTypeHeader);
    request.headers.emplace(SetAsideTypeHeader, type);
}

bool Routes::download(const httplib::Request& request, httplib::Response& response) {
    if (request.method != "GET" && request.method != "HEAD")
        return false;
    const auto target = ParseDownloadPath(request.path);
    if (!target)
        return false;
    if (options_.shaper && options_.shaper->preempt(Route::Download, response))
        return true;
    const auto file = store_.openForDownload(target->id, target->name);
    if (!file) {
        refuse(Route::Download, Refused(404, texts::NoSuchFile), response);
        return true;
    }
    Answer answer;
    answer.contentType = FileType;
    answer.file = file->file;
    answer.fileSize = file->size;
    deliver(Route::Download, answer, response);
    return true;
}

int Routes::expectContinue(const httplib::Request& request, httplib::Response& response) {
    if (!IsUploadPost(request))
        return 100;
    try {
        if (DeclaredLength(request) > bodyLimit())
            throw Refused(413, texts::Filled(texts::TooLarge, std::to_string(options_.maxUpload)));
        checkUploadRequest(request, false);
    } catch (const Refused& refusal) {
        response.status = refusal.status();
        response.set_content(RefusalPageHtml(refusal.status(), refusal.what()), HtmlType);
        return refusal.status();
    }
    return 100;
}

bool Routes::errorPage(const httplib::Request&, httplib::Response& response) {
    if (!response.body.empty() || response.content_provider_)
        return false;
    std::string_view message = texts::ServiceFault;
    if (response.status == 404)
        message = texts::NoSuchPage;
    else if (response.status < 500)
        message = texts::BadRequest;
    response.set_content(RefusalPageHtml(response.status, message), HtmlType);
    return true;
}

void Routes::faultPage(httplib::Response& response) {
    response.status = 500;
    response.set_content(RefusalPageHtml(500, texts::ServiceFault), HtmlType);
}

void Routes::checkUploadRequest(const httplib::Request& request, bool takeSession) {
    if (request.get_param_value("action") != "upload")
        throw Refused(400, texts::NotAnUpload);
    const std::string session = request.get_param_value("sid");
    if (!(takeSession ? sessions_.take(session) : sessions_.isOpen(session)))
        throw Refused(403, texts::UnknownSession);
}

void Routes::deliver(Route route, const Answer& answer, httplib::Response& response) {
    if (options_.shaper)
        options_.shaper->deliver(route, answer, response);
    else
        WriteAnswer(answer, response, stopping_);
}

void Routes::refuse(Route route, const Refused& refusal, httplib::Response& response) {
    deliver(route, PageAnswer(refusal.status(), RefusalPageHtml(refusal.status(), refusal.what())),
            response);
}

} // namespace orvanta::service
