#include "load_client.h"

#include "multipart_body.h"
#include "payload.h"
#include "service_pages.h"
#include "sha256_hex.h"
#include "upload_texts.h"

#include "test_client.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <optional>
#include <random>
#include <thread>

namespace orvanta::load {

namespace {

using namespace std::chrono_literals;

constexpr auto kConnectTimeout = 5s;
constexpr auto kTransferTimeout = 60s;
constexpr auto kRetryPause = 50ms;
constexpr const char* kHost = "127.0.0.1";
constexpr std::string_view kContentTypePrefix = "Content-Type: ";

constexpr const char* kPageStep = "upload page";
constexpr const char* kUploadStep = "upload";
constexpr const char* kDownloadStep = "download";

std::string StatusFailure(int status) {
    return "HTTP " + std::to_string(status);
}

// A post whose body is held in memory whole.
struct HeldPost {
    std::string headers;
    std::string body;
};

// The Content-Type value from the post's header line.
std::string ContentTypeOf(const HeldPost& post) {
    std::string value = post.headers.substr(kContentTypePrefix.size());
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n'))
        value.pop_back();
    return value;
}

class Client {
public:
    explicit Client(const ClientSetup& setup)
        : setup_(setup), http_(kHost, setup.port, kConnectTimeout, kTransferTimeout),
          random_(std::random_device{}()) {}

    void run() {
        while (running()) {
            const RestartWindow::Mark cycle(*setup_.restart);
            const auto action = uploadFormAction(cycle);
            if (!action)
                continue;
            std::string bytes;
            const auto answered = upload(*action, cycle, bytes);
            if (answered)
                download(*answered, bytes);
        }
    }

private:
    bool running() const {
        return std::chrono::steady_clock::now() < setup_.deadline && !*setup_.abandon;
    }

    void fail(const char* step, const std::string& reason, bool metRestart) {
        setup_.ledger->failed(std::string(step) + ": " + reason, metRestart);
    }

    // Connection failures come in bursts while the service is down: a short pause keeps the
    // clients from spinning.
    void failTransport(const char* step, const RestartWindow::Mark& mark) {
        fail(step, http_.failure(), mark.metRestart());
        std::this_thread::sleep_for(kRetryPause);
    }

    std::optional<std::string> uploadFormAction(const RestartWindow::Mark& mark) {
        const auto result = http_.get(std::string(StartPagePath));
        if (!result) {
            failTransport(kPageStep, mark);
            return std::nullopt;
        }
        if (result->status != 200) {
            fail(kPageStep, StatusFailure(result->status), mark.metRestart());
            return std::nullopt;
        }
        auto action = UploadFormAction(result->body);
        if (!action)
            fail(kPageStep, "no upload form", mark.metRestart());
        return action;
    }

    HeldPost buildPost(const std::string& name, const std::string& bytes) {
        const std::filesystem::path path = setup_.scratch / name;
        {
            std::ofstream file(path, std::ios::binary | std::ios::trunc);
            file.write(bytes.data(), std::streamsize(bytes.size()));
            if (!file.flush())
                throw std::runtime_error("Cannot write " + path.string());
        }
        FormLists lists;
        lists.files.push_back({std::string(UploadFieldName), path.string()});
        const MultipartPost post = BuildMultipartPost(lists);
        HeldPost held{post.headers, BodyBytes(post.body)};
        std::filesystem::remove(path);
        return held;
    }

    std::optional<AnsweredUpload> upload(const std::string& action, const RestartWindow::Mark& mark,
                                         std::string& bytes) {
        AnsweredUpload sent;
        sent.seed = random_();
        sent.size = RandomPayloadSize(random_);
        char name[64];
        std::snprintf(name, sizeof name, "load c%02d n%05d.bin", setup_.index, uploads_++);
        sent.name = name;
        bytes = PayloadBytes(sent.seed, sent.size);
        sent.sha256 = Sha256Hex(bytes);
        const HeldPost post = buildPost(sent.name, bytes);

        std::string target = action;
        target.append(UploadActionSuffix);
        setup_.ledger->uploadTried(sent.sha256);
        const auto result = http_.post(target, post.body, ContentTypeOf(post));
        if (!result) {
            failTransport(kUploadStep, mark);
            return std::nullopt;
        }
        setup_.ledger->transferred(std::uint64_t(post.body.size()), 0);
        if (result->status != 200) {
            fail(kUploadStep, StatusFailure(result->status), mark.metRestart());
            return std::nullopt;
        }
        const auto links = ParseDownloadLinks(result->body);
        if (!links) {
            fail(kUploadStep, "answer without download links", mark.metRestart());
            return std::nullopt;
        }
        // Kept all the same: the checks after the run judge what was stored.
        if (links->size != sent.size)
            fail(kUploadStep, "answer gives another size than was sent", mark.metRestart());
        sent.id = links->id;
        sent.linkName = links->linkName;
        setup_.ledger->uploadAnswered(sent);
        return sent;
    }

    void download(const AnsweredUpload& upload, const std::string& bytes) {
        const std::string path = DownloadPath(upload.id, upload.linkName);
        while (running()) {
            const RestartWindow::Mark mark(*setup_.restart);
            const auto result = http_.get(path);
            if (!result) {
                failTransport(kDownloadStep, mark);
                continue;
            }
            if (result->status != 200) {
                fail(kDownloadStep, StatusFailure(result->status), mark.metRestart());
                return;
            }
            setup_.ledger->transferred(0, result->body.size());
            setup_.ledger->downloadChecked(CompareDelivery(result->body, bytes, upload.sha256),
                                           path + ": " + std::to_string(result->body.size()) +
                                               " bytes back of " + std::to_string(upload.size));
            return;
        }
    }

    const ClientSetup& setup_;
    orvanta::service::TestClient http_;
    std::mt19937_64 random_;
    int uploads_ = 0;
};

} // namespace

void RunClient(const ClientSetup& setup) {
    try {
        std::filesystem::create_directories(setup.scratch);
        Client(setup).run();
    } catch (const std::exception& fault) {
        setup.ledger->failed(std::string("client stopped: ") + fault.what(), false);
    }
}

} // namespace orvanta::load
