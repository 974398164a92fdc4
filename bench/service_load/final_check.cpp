#include "final_check.h"

#include "payload.h"
#include "service_pages.h"

#include "test_client.h"

#include <atomic>
#include <thread>

namespace orvanta::load {

namespace {

using namespace std::chrono_literals;

constexpr int kFetchers = 16;
constexpr int kAttempts = 3;
constexpr auto kRetryPause = 200ms;

UploadFate Fetched(orvanta::service::TestClient& http, const AnsweredUpload& upload) {
    const std::string path = DownloadPath(upload.id, upload.linkName);
    std::string failure;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const auto result = http.get(path);
        if (!result) {
            failure = path + ": " + http.failure();
            std::this_thread::sleep_for(kRetryPause);
            continue;
        }
        if (result->status != 200)
            return {Fate::Lost, path + ": HTTP " + std::to_string(result->status)};
        const std::string sent = PayloadBytes(upload.seed, upload.size);
        const std::string counted = path + ": " + std::to_string(result->body.size()) +
                                    " bytes of " + std::to_string(upload.size);
        switch (CompareDelivery(result->body, sent, upload.sha256)) {
        case Delivery::Whole:
            return {};
        case Delivery::Partial:
            return {Fate::Partial, counted};
        case Delivery::Corrupted:
            return {Fate::Corrupted, counted + ", bytes differ"};
        }
    }
    return {Fate::Lost, failure};
}

} // namespace

std::vector<UploadFate> DownloadAllAgain(const std::vector<AnsweredUpload>& uploads, int port) {
    std::vector<UploadFate> fates(uploads.size());
    std::atomic<std::size_t> next{0};
    {
        std::vector<std::jthread> fetchers;
        for (int i = 0; i < kFetchers; ++i) {
            fetchers.emplace_back([&] {
                orvanta::service::TestClient http("127.0.0.1", port, 5s, 60s);
                for (std::size_t at = next++; at < uploads.size(); at = next++)
                    fates[at] = Fetched(http, uploads[at]);
            });
        }
    } // joined here, before the fates are handed back
    return fates;
}

UploadFate Worse(const UploadFate& first, const UploadFate& second) {
    return second.fate < first.fate ? second : first;
}

} // namespace orvanta::load
