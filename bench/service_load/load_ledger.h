#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace orvanta::load {

// An upload the service answered with its download links.
struct AnsweredUpload {
    std::string id;
    std::string linkName; // as the answer gives it
    std::string name;     // as it was sent
    std::uint64_t seed = 0;
    std::size_t size = 0;
    std::string sha256;
};

// What a download brought back, against the bytes that were sent.
enum class Delivery { Whole, Partial, Corrupted };

// Delivery::Partial when the bytes are fewer than were sent, Corrupted when they differ otherwise.
Delivery CompareDelivery(const std::string& received, const std::string& sent,
                         const std::string& sentSha256);

// What the clients saw, gathered from all of them.
class LoadLedger {
public:
    void uploadTried(const std::string& sha256);
    void uploadAnswered(AnsweredUpload upload);
    void downloadChecked(Delivery delivery, const std::string& what);
    void failed(const std::string& kind, bool metRestart);
    void transferred(std::uint64_t sent, std::uint64_t received);

    // Read once the clients have stopped.
    struct Figures {
        std::size_t uploadsTried = 0;
        std::size_t downloadsWhole = 0;
        std::size_t downloadsPartial = 0;
        std::size_t downloadsCorrupted = 0;
        std::uint64_t bytesSent = 0;
        std::uint64_t bytesReceived = 0;
        std::map<std::string, std::size_t> errorsAtRestart;
        std::map<std::string, std::size_t> errorsOtherwise;
        std::vector<std::string> damage; // the first few damaged downloads, described
    };
    const Figures& figures() const { return figures_; }
    const std::vector<AnsweredUpload>& answered() const { return answered_; }
    bool wasSent(const std::string& sha256) const { return sent_.contains(sha256); }

private:
    std::mutex mutex_;
    Figures figures_;
    std::vector<AnsweredUpload> answered_;
    std::set<std::string> sent_;
};

} // namespace orvanta::load
