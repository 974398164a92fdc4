#include "s3_client.h"

#include "ascii_case.h"
#include "base64.h"
#include "chunked_part_body.h"
#include "filled_text.h"
#include "s3_answer.h"
#include "sha256.h"
#include "store_texts.h"
#include "transfer_loop.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>

namespace orvanta::service {

namespace {

// The SHA-256 of no bytes, which every request without a body declares.
constexpr const char* kEmptyBodyHash =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr long kConnectSeconds = 5;
// A store that sends or takes nothing for this long counts as gone.
constexpr long kStallSeconds = 15;
constexpr std::size_t kDownloadWindow = 1 << 20;
// Between the tries of a repeatable request: 7.75 s in all, twice what a gateway took to restart
// on a loaded machine, where one part in three in flight needed the last try of 3.75 s.
constexpr std::chrono::milliseconds kRetryPauses[] = {
    std::chrono::milliseconds(250), std::chrono::milliseconds(500), std::chrono::seconds(1),
    std::chrono::seconds(2), std::chrono::seconds(4)};
// DeleteObjects requests on their way together, each of at least so many keys.
constexpr std::size_t kDeletesAtOnce = 8;
constexpr std::size_t kFewestKeysPerDelete = 50;
// A health check answers within the balancer's check interval.
constexpr long kProbeSeconds = 2;

struct EasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyCleanup>;
struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListFree>;

void AddHeader(HeaderList& list, const std::string& line) {
    curl_slist* longer = curl_slist_append(list.get(), line.c_str());
    if (!longer)
        throw std::bad_alloc();
    list.release();
    list.reset(longer);
}

// Percent-encoding as SigV4 wants it: unreserved characters kept, the rest %XX in capitals.
std::string UriEncode(std::string_view text, bool keepSlash) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || c == '-' || c == '_' || c == '.' || c == '~' ||
            (keepSlash && c == '/')) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 15];
        }
    }
    return encoded;
}

using Query = std::vector<std::pair<std::string, std::string>>;

// libcurl 7.88 signs the query as it stands in the address: it has to be sorted and encoded here
// already, and a parameter without a value written as "name=".
std::string QueryText(Query query) {
    for (auto& [name, value] : query) {
        name = UriEncode(name, false);
        value = UriEncode(value, false);
    }
    std::sort(query.begin(), query.end());
    std::string text;
    for (const auto& [name, value] : query)
        text += (text.empty() ? "?" : "&") + name + "=" + value;
    return text;
}

struct Request {
    const char* method = "GET";
    std::string key; // empty for the bucket itself
    Query query;
    std::string_view body;
    const char* contentType = nullptr;
    std::string range;
    long timeoutSeconds = 0;     // the whole request; 0: only the stall limit applies
    bool bodyDigest = false;     // sends the body's MD5 (Content-MD5), which some requests need
    bool repeatablePost = false; // a POST that does the same when sent twice
    std::string bodyHash = {};   // the body's SHA-256 in hex, when known already
    std::string ifMatch = {};    // the ETag the object must still have
    // A body sent as it arrives, in signed chunks, in place of `body`.
    std::shared_ptr<ChunkedPartBody> chunked = {};
};

// A request that sends bytes, which the store stalls on when it is full.
bool Writes(const Request& request) {
    return !request.body.empty() || request.chunked;
}

struct Answer {
    long status = 0;
    std::string body;
    std::string etag;
};

std::size_t CollectBody(char* data, std::size_t size, std::size_t count, void* answer) {
    static_cast<Answer*>(answer)->body.append(data, size * count);
    return size * count;
}

std::size_t CollectHeader(char* data, std::size_t size, std::size_t count, void* answer) {
    const std::string_view line(data, size * count);
    constexpr std::string_view kName = "etag:";
    if (line.size() > kName.size() && SameIgnoringCase(line.substr(0, kName.size()), kName)) {
        std::string_view value = line.substr(kName.size());
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() &&
               (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
            value.remove_suffix(1);
        static_cast<Answer*>(answer)->etag = value;
    }
    return size * count;
}

// S3 asks for it on a lifecycle configuration: a check, not a protection.
std::string Md5Base64(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr))
        throw std::runtime_error(std::string(store_texts::NoMd5));
    return Base64(std::string_view(reinterpret_cast<const char*>(digest), size));
}

struct BodyReader {
    std::string_view rest;
};

std::size_t ReadBody(char* into, std::size_t size, std::size_t count, void* reader) {
    auto& body = static_cast<BodyReader*>(reader)->rest;
    const std::size_t taken = std::min(body.size(), size * count);
    std::copy_n(body.data(), taken, into);
    body.remove_prefix(taken);
    return taken;
}

} // namespace

struct S3Client::Shared {
    S3Settings settings;
    std::string signing;
    std::unique_ptr<CURLSH, decltype(&curl_share_cleanup)> share{nullptr, curl_share_cleanup};
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    // Last, so that it stops first: its transfers use the rest.
    TransferLoop loop;

    static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* shared) {
        static_cast<Shared*>(shared)->locks[data].lock();
    }
    static void Unlock(CURL*, curl_lock_data data, void* shared) {
        static_cast<Shared*>(shared)->locks[data].unlock();
    }

    std::string path(const Request& request) const {
        std::string path = "/" + UriEncode(settings.bucket, false);
        if (!request.key.empty())
            path += "/" + UriEncode(request.key, true);
        return path;
    }

    std::string address(const Request& request) const {
        return settings.endpoint + path(request) + QueryText(request.query);
    }

    // Signed here, not by libcurl, which knows nothing of chunk-signed bodies; libcurl is told
    // the Host header, so that it sends what was signed.
    void signChunked(const Request& request, HeaderList& headers) const {
        StreamingPut put;
        put.host = settings.endpoint.substr(settings.endpoint.find("://") + 3);
        put.path = path(request);
        put.query = QueryText(request.query);
        if (!put.query.empty())
            put.query.erase(0, 1);
        put.encodedSize = request.chunked->encodedSize();
        put.decodedSize = request.chunked->size();
        auto [signing, lines] =
            SignStreamingPut(put, settings.region, settings.accessKey, settings.secretKey,
                             std::chrono::system_clock::now());
        AddHeader(headers, "Host: " + put.host);
        for (const std::string& line : lines)
            AddHeader(headers, line);
        request.chunked->restart(std::move(signing), std::chrono::seconds(kStallSeconds));
    }

    // A handle set up for one request: signed, its body's hash declared, on shared connections.
    Easy prepare(const Request& request, HeaderList& headers) const {
        Easy easy(curl_easy_init());
        if (!easy)
            throw std::bad_alloc();
        CURL* handle = easy.get();
        const std::string url = address(request);
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_SHARE, share.get());
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
        if (request.chunked) {
            signChunked(request, headers);
        } else {
            curl_easy_setopt(handle, CURLOPT_AWS_SIGV4, signing.c_str());
            // Apart from "user:password", so that a secret holding ':' stays whole.
            curl_easy_setopt(handle, CURLOPT_USERNAME, settings.accessKey.c_str());
            curl_easy_setopt(handle, CURLOPT_PASSWORD, settings.secretKey.c_str());
            // libcurl 7.88 signs the payload hash but does not send it: S3 needs the header.
            AddHeader(headers, "x-amz-content-sha256: " +
                                   (request.body.empty()        ? std::string(kEmptyBodyHash)
                                    : !request.bodyHash.empty() ? request.bodyHash
                                                                : Sha256Hex(request.body)));
        }
        if (request.contentType)
            AddHeader(headers, std::string("Content-Type: ") + request.contentType);
        if (request.bodyDigest)
            AddHeader(headers, "Content-MD5: " + Md5Base64(request.body));
        if (!request.range.empty())
            AddHeader(headers, "Range: " + request.range);
        if (!request.ifMatch.empty())
            AddHeader(headers, "If-Match: " + request.ifMatch);
        if (request.timeoutSeconds > 0)
            curl_easy_setopt(handle, CURLOPT_TIMEOUT, request.timeoutSeconds);
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
        return easy;
    }

    // A request that can be repeated without harm (all but POST) is sent again after a pause
    // when the store could not be reached or answered that it is busy or restarting: a brief
    // gateway restart then costs time, not the upload. A stall is not retried: it took long
    // enough, and a full store stalls every time.
    Answer perform(const Request& request) const {
        const bool repeatable = Repeatable(request);
        for (std::size_t retry = 0;; ++retry) {
            const bool last = !repeatable || retry == std::size(kRetryPauses);
            try {
                Answer answer = attempt(request);
                if (last || !Transient(answer.status))
                    return answer;
            } catch (const StoreError& error) {
                if (last || error.kind() != StoreFailureKind::Unavailable)
                    throw;
            }
            std::this_thread::sleep_for(kRetryPauses[retry]);
        }
    }

    Answer attempt(const Request& request) const {
        HeaderList headers;
        Easy easy = prepare(request, headers);
        CURL* handle = easy.get();
        Answer answer;
        BodyReader reader{request.body};
        Exchange(handle, request, reader, answer);
        const CURLcode result = curl_easy_perform(handle);
        if (result == CURLE_OPERATION_TIMEDOUT && Writes(request) && answersReads())
            throw full();
        if (result != CURLE_OK)
            throw unreached(result);
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
        return answer;
    }

    // The method, the body sent from `reader` and the answer collected into `answer`.
    static void Exchange(CURL* handle, const Request& request, BodyReader& reader, Answer& answer) {
        const std::string_view method = request.method;
        if (method == "PUT" && request.chunked) {
            // libcurl's own stall limit counts the pauses for bytes that have not arrived yet.
            curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 0L);
            curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, ChunkedPartBody::Progress);
            curl_easy_setopt(handle, CURLOPT_XFERINFODATA, request.chunked.get());
            curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(handle, CURLOPT_READFUNCTION, ChunkedPartBody::Read);
            curl_easy_setopt(handle, CURLOPT_READDATA, request.chunked.get());
            curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE,
                             curl_off_t(request.chunked->encodedSize()));
        } else if (method == "PUT") {
            curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(handle, CURLOPT_READFUNCTION, ReadBody);
            curl_easy_setopt(handle, CURLOPT_READDATA, &reader);
            curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, curl_off_t(request.body.size()));
        } else if (method == "POST") {
            curl_easy_setopt(handle, CURLOPT_POST, 1L);
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
        } else if (method == "HEAD") {
            curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
        } else if (method != "GET") {
            curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method);
        }
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, CollectBody);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer);
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, CollectHeader);
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, &answer);
    }

    StoreError full() const {
        return StoreError(StoreFailureKind::Full,
                          Filled(store_texts::ObjectStoreStalled, settings.endpoint,
                                 std::to_string(kStallSeconds)));
    }

    static bool Repeatable(const Request& request) {
        return (std::string_view(request.method) != "POST" || request.repeatablePost) &&
               request.timeoutSeconds == 0;
    }

    static bool Transient(long status) {
        return status == 500 || status == 502 || status == 503 || status == 504;
    }

    bool answersReads() const {
        Request request{"GET", "", {{"list-type", "2"}, {"max-keys", "0"}}, {}, nullptr, {}};
        request.timeoutSeconds = kProbeSeconds;
        try {
            const Answer answer = perform(request);
            return answer.status >= 200 && answer.status < 300;
        } catch (const StoreError&) {
            return false;
        }
    }

    StoreError unreached(CURLcode result) const {
        return StoreError(result == CURLE_OPERATION_TIMEDOUT ? StoreFailureKind::Stalled
                                                             : StoreFailureKind::Unavailable,
                          Filled(store_texts::ObjectStoreUnreached, settings.endpoint,
                                 curl_easy_strerror(result)));
    }

    // The store's refusal, named by its code.
    StoreError refused(const char* what, const Answer& answer) const {
        const S3Refusal refusal = ReadS3Refusal(answer.body);
        std::string answered = std::to_string(answer.status);
        if (!refusal.code.empty())
            answered += " " + refusal.code;
        if (!refusal.message.empty())
            answered += " (" + refusal.message + ")";
        const std::string text = Filled(store_texts::ObjectStoreRefused, what, answered);
        // Raised rather than returned: the caller throws what this gives.
        if (answer.status == 507 || refusal.code == "InsufficientStorage" ||
            refusal.code == "QuotaExceeded" || refusal.code == "XMinioStorageFull")
            throw StoreError(StoreFailureKind::Full, text);
        return StoreError(refusal.code == "NoSuchUpload" ? StoreFailureKind::NoSuchUpload
                                                         : StoreFailureKind::Refused,
                          text);
    }
};

namespace {

bool Succeeded(const Answer& answer) {
    return answer.status >= 200 && answer.status < 300;
}

// A request with its body in memory, sent on the node's transfer loop and sent again after the
// same pauses as a request made in place; `done` runs on the loop's thread with the answer or
// the failure. The body stays alive until then.
class LoopRequest final : public LoopTransfer, public std::enable_shared_from_this<LoopRequest> {
public:
    using Done = std::function<void(std::exception_ptr failure, const Answer& answer)>;

    static void Send(S3Client::Shared& shared, Request request, Done done) {
        auto sent = std::make_shared<LoopRequest>(shared, std::move(request), std::move(done));
        if (sent->request_.chunked)
            sent->request_.chunked->onMore(
                [&loop = shared.loop, weak = std::weak_ptr<LoopRequest>(sent)] {
                    if (const auto paused = weak.lock())
                        loop.unpause(paused);
                });
        sent->setUp();
        shared.loop.start(sent);
    }

    LoopRequest(S3Client::Shared& shared, Request request, Done done)
        : shared_(shared), request_(std::move(request)), done_(std::move(done)) {
        if (request_.bodyHash.empty() && !request_.body.empty())
            request_.bodyHash = Sha256Hex(request_.body);
    }

    CURL* handle() override { return easy_.get(); }

    void finished(int code) override {
        auto result = CURLcode(code);
        if (result == CURLE_ABORTED_BY_CALLBACK && request_.chunked && request_.chunked->stalled())
            result = CURLE_OPERATION_TIMEDOUT;
        const bool last =
            !S3Client::Shared::Repeatable(request_) || retry_ == std::size(kRetryPauses);
        if (result == CURLE_OK) {
            curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &answer_.status);
            if (last || !S3Client::Shared::Transient(answer_.status))
                return done_(nullptr, answer_);
        } else if (result == CURLE_OPERATION_TIMEDOUT && Writes(request_)) {
            return tellStall();
        } else if (last || result == CURLE_OPERATION_TIMEDOUT ||
                   result == CURLE_ABORTED_BY_CALLBACK) {
            return done_(std::make_exception_ptr(shared_.unreached(result)), answer_);
        }
        const auto pause = kRetryPauses[retry_++];
        setUp();
        shared_.loop.start(shared_from_this(), pause);
    }

private:
    void setUp() {
        headers_.reset();
        answer_ = Answer();
        reader_ = BodyReader{request_.body};
        easy_ = shared_.prepare(request_, headers_);
        S3Client::Shared::Exchange(easy_.get(), request_, reader_, answer_);
    }

    // A write that stalled: the store is full when it still answers reads, as a full Ceph does.
    void tellStall() {
        Request probe{"GET", "", {{"list-type", "2"}, {"max-keys", "0"}}, {}, nullptr, {}};
        probe.timeoutSeconds = kProbeSeconds;
        Send(shared_, probe,
             [self = shared_from_this()](std::exception_ptr failure, const Answer& answer) {
                 if (!failure && answer.status >= 200 && answer.status < 300)
                     return self->done_(std::make_exception_ptr(self->shared_.full()),
                                        self->answer_);
                 self->done_(
                     std::make_exception_ptr(self->shared_.unreached(CURLE_OPERATION_TIMEDOUT)),
                     self->answer_);
             });
    }

    S3Client::Shared& shared_;
    Request request_;
    Done done_;
    HeaderList headers_;
    Easy easy_;
    Answer answer_;
    BodyReader reader_;
    std::size_t retry_ = 0;
};

bool IsNoSuchUpload(const std::exception_ptr& failure) {
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const StoreError& error) {
        return error.kind() == StoreFailureKind::NoSuchUpload;
    } catch (...) {
        return false;
    }
}

// What a request on the loop gave (`value` of its answer), or what it failed with, handed on to
// `then`; an answer of status `alsoFine` counts as success as well.
void SendThen(S3Client::Shared& shared, Request request, const char* what,
              std::function<std::string(const Answer&)> value, S3Client::Then then,
              long alsoFine = 0) {
    LoopRequest::Send(shared, std::move(request),
                      [&shared, what, alsoFine, value = std::move(value),
                       then = std::move(then)](std::exception_ptr failure, const Answer& answer) {
                          std::string given;
                          try {
                              if (failure)
                                  std::rethrow_exception(failure);
                              if (!Succeeded(answer) && answer.status != alsoFine)
                                  throw shared.refused(what, answer);
                              given = value(answer);
                          } catch (const std::exception&) {
                              return then(std::current_exception(), {});
                          }
                          then(nullptr, std::move(given));
                      });
}

// A GET on the node's transfer loop, read at its reader's pace: the write callback pauses the
// transfer once a window of bytes waits, and reading lets it go on. Its reader never waits: it
// is told to come back (and woken) when no bytes are there yet. A GET the store refused as busy
// or that broke off is sent again after the pauses of every repeatable request, counted afresh
// after each one that brought bytes: from the start while nothing came, else from the next byte
// and only while the object still has the ETag it came with, so that the reader gets one whole
// body or an error.
class LoopDownload final : public LoopTransfer, public std::enable_shared_from_this<LoopDownload> {
public:
    LoopDownload(S3Client::Shared& shared, std::string key, std::uint64_t offset,
                 std::uint64_t length)
        : shared_(shared), key_(std::move(key)), offset_(offset), end_(offset + length) {
        setUp();
    }

    CURL* handle() override { return easy_.get(); }

    void finished(int code) override {
        const auto result = CURLcode(code);
        long status = 0;
        curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
        Wake wake;
        {
            std::lock_guard lock(mutex_);
            // A refusal without a body never reached the write callback.
            if (result == CURLE_OK && status >= 300 && refusal_.status == 0)
                refusal_.status = status;
            if (received_ > receivedBefore_)
                retry_ = 0;
            if (retry_ < std::size(kRetryPauses) && worthAgain(result))
                return again();
            done_ = true;
            result_ = result;
            wake = std::exchange(wake_, nullptr);
        }
        if (wake)
            wake();
    }

    // True until bytes, a refusal or the end have come; raises the refusal.
    bool starting(const Wake& wake) {
        std::lock_guard lock(mutex_);
        if (refusal_.status != 0 && done_)
            throw shared_.refused("Reading a stored file", refusal_);
        if (unread() > 0 || done_) {
            if (unread() == 0 && result_ != CURLE_OK)
                throw shared_.unreached(result_);
            return false;
        }
        wake_ = wake;
        return true;
    }

    // Bytes, 0 at the end, or kLater with `wake` kept; `resume` is set when the transfer paused
    // and may go on now.
    std::size_t read(char* into, std::size_t capacity, const Wake& wake, bool& resume) {
        std::lock_guard lock(mutex_);
        if (unread() == 0) {
            if (!done_) {
                wake_ = wake;
                return S3Download::kLater;
            }
            if (refusal_.status != 0)
                throw shared_.refused("Reading a stored file", refusal_);
            if (result_ != CURLE_OK)
                throw shared_.unreached(result_);
            return 0;
        }
        const std::size_t taken = std::min(capacity, unread());
        std::copy_n(buffer_.data() + taken_, taken, into);
        taken_ += taken;
        if (taken_ == buffer_.size()) {
            buffer_.clear();
            taken_ = 0;
        }
        resume = std::exchange(paused_, false);
        return taken;
    }

private:
    std::size_t unread() const { return buffer_.size() - taken_; }

    // A stall is not tried again: it took long enough. Past the first byte only the same object
    // may go on.
    bool worthAgain(CURLcode result) const {
        if (received_ > 0 && etag_.empty())
            return false;
        if (refusal_.status != 0)
            return S3Client::Shared::Transient(refusal_.status);
        return result != CURLE_OK && result != CURLE_OPERATION_TIMEDOUT;
    }

    // With the lock held, on the loop's thread.
    void again() {
        refusal_ = Answer();
        paused_ = false;
        setUp();
        shared_.loop.start(shared_from_this(), kRetryPauses[retry_++]);
    }

    // A fresh handle asking for what has not come yet.
    void setUp() {
        Request request{"GET", key_, {}, {}, nullptr, {}};
        request.range =
            "bytes=" + std::to_string(offset_ + received_) + "-" + std::to_string(end_ - 1);
        if (received_ > 0)
            request.ifMatch = etag_;
        receivedBefore_ = received_;
        heard_ = Answer();
        headers_.reset();
        easy_ = shared_.prepare(request, headers_);
        curl_easy_setopt(easy_.get(), CURLOPT_WRITEFUNCTION, Write);
        curl_easy_setopt(easy_.get(), CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy_.get(), CURLOPT_HEADERFUNCTION, CollectHeader);
        curl_easy_setopt(easy_.get(), CURLOPT_HEADERDATA, &heard_);
    }

    static std::size_t Write(char* data, std::size_t size, std::size_t count, void* self) {
        auto& download = *static_cast<LoopDownload*>(self);
        long status = 0;
        curl_easy_getinfo(download.easy_.get(), CURLINFO_RESPONSE_CODE, &status);
        Wake wake;
        {
            std::lock_guard lock(download.mutex_);
            // Resumed, only the asked-for slice may come: a whole object would repeat bytes.
            if (status >= 300 || (download.receivedBefore_ > 0 && status != 206)) {
                download.refusal_.status = status;
                download.refusal_.body.append(data, size * count);
                return size * count;
            }
            if (download.unread() >= kDownloadWindow) {
                download.paused_ = true;
                return CURL_WRITEFUNC_PAUSE;
            }
            if (download.etag_.empty())
                download.etag_ = download.heard_.etag;
            // Kept from growing, at a cost of about one move a byte.
            if (download.taken_ > 0 && download.taken_ >= download.buffer_.size() / 2) {
                download.buffer_.erase(0, download.taken_);
                download.taken_ = 0;
            }
            download.buffer_.append(data, size * count);
            download.received_ += size * count;
            wake = std::exchange(download.wake_, nullptr);
        }
        if (wake)
            wake();
        return size * count;
    }

    S3Client::Shared& shared_;
    const std::string key_;
    const std::uint64_t offset_;
    const std::uint64_t end_;
    // The loop's own: the handle of the attempt on its way and what it heard.
    HeaderList headers_;
    Easy easy_;
    Answer heard_;
    std::string etag_;
    std::size_t retry_ = 0;
    std::uint64_t receivedBefore_ = 0; // when the attempt on its way began
    std::mutex mutex_;
    std::uint64_t received_ = 0; // of the slice, by every attempt together
    std::string buffer_;
    std::size_t taken_ = 0;
    bool paused_ = false;
    bool done_ = false;
    CURLcode result_ = CURLE_OK;
    Answer refusal_;
    Wake wake_; // of the reader that found nothing
};

class StartedDownload final : public S3Download {
public:
    StartedDownload(TransferLoop& loop, std::shared_ptr<LoopDownload> transfer)
        : loop_(loop), transfer_(std::move(transfer)) {
        loop_.start(transfer_);
    }
    ~StartedDownload() override { loop_.cancel(transfer_); }

    bool starting(const Wake& wake) override { return transfer_->starting(wake); }
    std::size_t read(char* into, std::size_t capacity, const Wake& wake) override {
        bool resume = false;
        const std::size_t read = transfer_->read(into, capacity, wake, resume);
        if (resume)
            loop_.unpause(transfer_);
        return read;
    }

private:
    TransferLoop& loop_;
    std::shared_ptr<LoopDownload> transfer_;
};

class EmptyDownload final : public S3Download {
public:
    bool starting(const Wake&) override { return false; }
    std::size_t read(char*, std::size_t, const Wake&) override { return 0; }
};

} // namespace

// libcurl is set up once, before the first handle (the transfer loop's) is made.
std::unique_ptr<S3Client::Shared> S3Client::MakeShared() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return std::make_unique<Shared>();
}

S3Client::S3Client(S3Settings settings) : shared_(MakeShared()) {
    while (!settings.endpoint.empty() && settings.endpoint.back() == '/')
        settings.endpoint.pop_back();
    shared_->signing = "aws:amz:" + settings.region + ":s3";
    shared_->settings = std::move(settings);
    shared_->share.reset(curl_share_init());
    if (!shared_->share)
        throw std::bad_alloc();
    curl_share_setopt(shared_->share.get(), CURLSHOPT_LOCKFUNC, Shared::Lock);
    curl_share_setopt(shared_->share.get(), CURLSHOPT_UNLOCKFUNC, Shared::Unlock);
    curl_share_setopt(shared_->share.get(), CURLSHOPT_USERDATA, shared_.get());
    curl_share_setopt(shared_->share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(shared_->share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
}

S3Client::~S3Client() = default;

void S3Client::checkBucket() {
    const auto& settings = shared_->settings;
    Answer answer;
    try {
        answer = shared_->perform({"GET", "", {{"list-type", "2"}, {"max-keys", "0"}}, {}, {}, {}});
    } catch (const StoreError& error) {
        if (error.kind() == StoreFailureKind::Full)
            throw;
        throw StoreError(error.kind(), Filled(store_texts::BucketUnusable, error.what()));
    }
    if (Succeeded(answer))
        return;
    const S3Refusal refusal = ReadS3Refusal(answer.body);
    if (refusal.code == "InvalidAccessKeyId" || refusal.code == "SignatureDoesNotMatch" ||
        answer.status == 403)
        throw StoreError(StoreFailureKind::Refused,
                         Filled(store_texts::CredentialsRefused, settings.endpoint,
                                settings.accessKey, refusal.code.empty() ? "403" : refusal.code));
    if (refusal.code == "NoSuchBucket" || answer.status == 404)
        throw StoreError(StoreFailureKind::Refused,
                         Filled(store_texts::NoSuchBucket, settings.endpoint, settings.bucket));
    throw shared_->refused("Opening the S3 bucket", answer);
}

// The bucket's HEAD, not a listing: a listing reads the bucket's index, which a gateway busy with
// uploads took up to 2.4 s to answer where a HEAD took 0.5 s, and every node's check failing at
// once leaves the balancer no node to send to.
void S3Client::probe() {
    Request request{"HEAD", "", {}, {}, nullptr, {}};
    request.timeoutSeconds = kProbeSeconds;
    const Answer answer = shared_->perform(request);
    if (!Succeeded(answer))
        throw shared_->refused("Asking the S3 bucket", answer);
}

void S3Client::ensureAbortRule(const std::string& prefix, int days) {
    const Answer current = shared_->perform({"GET", "", {{"lifecycle", ""}}, {}, nullptr, {}});
    std::string rules;
    if (Succeeded(current)) {
        if (AbortsIncompleteUploads(current.body, prefix, days))
            return;
        rules = current.body;
    } else if (ReadS3Refusal(current.body).code != "NoSuchLifecycleConfiguration") {
        throw shared_->refused("Reading the bucket's lifecycle rules", current);
    }
    const std::string body = WithAbortRule(rules, prefix, days);
    Request request{"PUT", "", {{"lifecycle", ""}}, body, "application/xml", {}};
    request.bodyDigest = true;
    const Answer answer = shared_->perform(request);
    if (!Succeeded(answer))
        throw shared_->refused("Setting the bucket's lifecycle rules", answer);
}

// Sent again as a PUT would be: a start whose answer was lost leaves an empty upload, which the
// bucket's rule for incomplete uploads aborts.
void S3Client::startMultipartThen(const std::string& key, Then then) {
    Request request{"POST", key, {{"uploads", ""}}, {}, nullptr, {}};
    request.repeatablePost = true;
    SendThen(
        *shared_, std::move(request), "Starting a multipart upload",
        [](const Answer& answer) {
            std::string uploadId = ReadS3UploadId(answer.body);
            if (uploadId.empty())
                throw StoreError(StoreFailureKind::Refused, store_texts::NoUploadId);
            return uploadId;
        },
        std::move(then));
}

namespace {

Request PartRequest(const std::string& key, const std::string& uploadId, int number) {
    return {"PUT", key,     {{"partNumber", std::to_string(number)}, {"uploadId", uploadId}},
            {},    nullptr, {}};
}

// The ETag the store gave the part, which the completion names.
void SendPartThen(S3Client::Shared& shared, Request request, S3Client::Then then) {
    SendThen(
        shared, std::move(request), "Storing a part of a file",
        [](const Answer& answer) {
            if (answer.etag.empty())
                throw StoreError(StoreFailureKind::Refused, store_texts::NoPartTag);
            return answer.etag;
        },
        std::move(then));
}

} // namespace

void S3Client::putPartThen(const std::string& key, const std::string& uploadId, int number,
                           std::string_view bytes, std::string sha256, Then then) {
    Request request = PartRequest(key, uploadId, number);
    request.body = bytes;
    request.bodyHash = std::move(sha256);
    SendPartThen(*shared_, std::move(request), std::move(then));
}

void S3Client::putPartThen(const std::string& key, const std::string& uploadId, int number,
                           std::shared_ptr<ChunkedPartBody> body, Then then) {
    Request request = PartRequest(key, uploadId, number);
    request.chunked = std::move(body);
    SendPartThen(*shared_, std::move(request), std::move(then));
}

void S3Client::abortMultipartThen(const std::string& key, const std::string& uploadId, Then then) {
    SendThen(
        *shared_, {"DELETE", key, {{"uploadId", uploadId}}, {}, nullptr, {}},
        "Abandoning a multipart upload", [](const Answer&) { return std::string(); },
        std::move(then), 404);
}

void S3Client::putThen(const std::string& key, std::string_view bytes, Then then) {
    putThen(key, bytes, {}, std::move(then));
}

void S3Client::putThen(const std::string& key, std::string_view bytes, std::string sha256,
                       Then then) {
    Request request{"PUT", key, {}, bytes, nullptr, {}};
    request.bodyHash = std::move(sha256);
    SendThen(
        *shared_, std::move(request), "Storing a file", [](const Answer&) { return std::string(); },
        std::move(then));
}

void S3Client::completeMultipartThen(const std::string& key, const std::string& uploadId,
                                     const std::vector<std::string>& partTags, Then then) {
    std::vector<S3Part> parts;
    for (std::size_t i = 0; i < partTags.size(); ++i)
        parts.push_back({int(i + 1), partTags[i]});
    completeMultipartThen(key, uploadId, parts, std::move(then));
}

// The body lives as long as the request does. Sent again as a PUT would be: a completion that
// went through already, its answer lost, is refused the next time as NoSuchUpload, and so is one
// that an earlier request made. The object under the key then tells that it is complete: keys
// are never reused.
void S3Client::completeMultipartThen(const std::string& key, const std::string& uploadId,
                                     const std::vector<S3Part>& parts, Then then) {
    auto body = std::make_shared<const std::string>(S3CompletionBody(parts));
    Shared& shared = *shared_;
    Request request{"POST", key, {{"uploadId", uploadId}}, *body, "application/xml", {}};
    request.repeatablePost = true;
    SendThen(
        shared, std::move(request), "Completing a multipart upload",
        [&shared, body](const Answer& answer) {
            // A completion can fail after its 200 has been sent: the error is then in the body.
            if (!ReadS3Refusal(answer.body).code.empty())
                throw shared.refused("Completing a multipart upload", answer);
            return std::string();
        },
        [this, key, then = std::move(then)](std::exception_ptr failure, std::string value) {
            if (!IsNoSuchUpload(failure))
                return then(std::move(failure), std::move(value));
            existsThen(key, [then, failure](std::exception_ptr asking, std::string found) {
                then(!asking && !found.empty() ? nullptr : failure, std::string());
            });
        });
}

// The store works through the keys of one DeleteObjects request one after the other: a few
// smaller requests at once on the loop take the same keys in a fraction of the time. Each next
// one goes once one before has been answered.
void S3Client::removeEachThen(std::vector<std::string> keys,
                              Completion<std::vector<std::string>> then) {
    struct Removal {
        std::mutex mutex;
        std::vector<std::string> bodies;
        std::size_t next = 0;
        std::size_t running = 0;
        std::vector<std::string> kept;
        std::exception_ptr failure;
        Completion<std::vector<std::string>> then;
    };
    auto removal = std::make_shared<Removal>();
    removal->then = std::move(then);
    const std::size_t each =
        std::clamp<std::size_t>((keys.size() + kDeletesAtOnce - 1) / kDeletesAtOnce,
                                kFewestKeysPerDelete, kS3MostKeysPerRequest);
    for (std::size_t first = 0; first < keys.size(); first += each)
        removal->bodies.push_back(S3DeleteBody(std::vector<std::string>(
            keys.begin() + std::ptrdiff_t(first),
            keys.begin() + std::ptrdiff_t(std::min(keys.size(), first + each)))));
    if (removal->bodies.empty())
        return removal->then(nullptr, {});
    struct Batches {
        // With the lock held.
        static void Send(Shared& shared, const std::shared_ptr<Removal>& removal) {
            Request request{
                "POST", "", {{"delete", ""}}, removal->bodies[removal->next++], "application/xml",
                {}};
            request.bodyDigest = true;
            request.repeatablePost = true;
            ++removal->running;
            LoopRequest::Send(shared, std::move(request),
                              [&shared, removal](std::exception_ptr failure, const Answer& answer) {
                                  std::vector<std::string> kept;
                                  try {
                                      if (failure)
                                          std::rethrow_exception(failure);
                                      if (!Succeeded(answer))
                                          throw shared.refused("Removing stored files", answer);
                                      auto failures = ReadS3DeleteFailures(answer.body);
                                      if (!failures)
                                          throw StoreError(StoreFailureKind::Refused,
                                                           store_texts::NoDeleteResult);
                                      kept = std::move(*failures);
                                  } catch (const std::exception&) {
                                      failure = std::current_exception();
                                  }
                                  Completion<std::vector<std::string>> done;
                                  {
                                      std::lock_guard lock(removal->mutex);
                                      --removal->running;
                                      if (failure && !removal->failure)
                                          removal->failure = failure;
                                      removal->kept.insert(removal->kept.end(),
                                                           std::make_move_iterator(kept.begin()),
                                                           std::make_move_iterator(kept.end()));
                                      if (!removal->failure &&
                                          removal->next < removal->bodies.size())
                                          Send(shared, removal);
                                      else if (removal->running == 0)
                                          done = std::move(removal->then);
                                  }
                                  // The last answer: no other touches the removal now.
                                  if (done && removal->failure)
                                      done(removal->failure, {});
                                  else if (done)
                                      done(nullptr, std::move(removal->kept));
                              });
        }
    };
    std::lock_guard lock(removal->mutex);
    while (removal->next < std::min(removal->bodies.size(), kDeletesAtOnce))
        Batches::Send(*shared_, removal);
}

void S3Client::existsThen(const std::string& key, Then then) {
    SendThen(
        *shared_, {"HEAD", key, {}, {}, nullptr, {}}, "Asking for a stored file",
        [](const Answer& answer) { return std::string(answer.status == 404 ? "" : "1"); },
        std::move(then), 404);
}

void S3Client::removeThen(const std::string& key, Then then) {
    SendThen(
        *shared_, {"DELETE", key, {}, {}, nullptr, {}}, "Removing a stored file",
        [](const Answer&) { return std::string(); }, std::move(then), 404);
}

void S3Client::remove(const std::string& key) {
    Await<std::string>([&](Completion<std::string> then) { removeThen(key, std::move(then)); });
}

std::vector<std::string> S3Client::removeEach(const std::vector<std::string>& keys) {
    return Await<std::vector<std::string>>(
        [&](Completion<std::vector<std::string>> then) { removeEachThen(keys, std::move(then)); });
}

S3Listing S3Client::listPage(const std::string& prefix, const std::string& continuation,
                             std::size_t size) {
    Query query{{"list-type", "2"}, {"prefix", prefix}, {"max-keys", std::to_string(size)}};
    if (!continuation.empty())
        query.emplace_back("continuation-token", continuation);
    const Answer answer = shared_->perform({"GET", "", query, {}, nullptr, {}});
    if (!Succeeded(answer))
        throw shared_->refused("Listing the stored files", answer);
    return ReadS3Listing(answer.body);
}

std::unique_ptr<S3Download> S3Client::get(const std::string& key, std::uint64_t offset,
                                          std::uint64_t length) {
    if (length == 0)
        return std::make_unique<EmptyDownload>();
    return std::make_unique<StartedDownload>(
        shared_->loop, std::make_shared<LoopDownload>(*shared_, key, offset, length));
}

} // namespace orvanta::service
