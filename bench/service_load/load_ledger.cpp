/*
 * Sorts a finished download into whole, partial or corrupted, and tallies what the client threads
 * report. The recording methods share one mutex, so reports from different clients cannot
 * interleave.
 */
#include "load_ledger.h"

#include "sha256_hex.h"

namespace orvanta::load {

namespace {

constexpr std::size_t kDamageShown = 10;

} // namespace

Delivery CompareDelivery(const std::string& received, const std::string& sent,
                         const std::string& sentSha256) {
    if (received == sent && Sha256Hex(received) == sentSha256)
        return Delivery::Whole;
    // A shorter body is Partial even if its bytes are wrong too: 3 of 5 bytes is Partial, while 5
    // or 6 differing bytes are Corrupted.
    return received.size() < sent.size() ? Delivery::Partial : Delivery::Corrupted;
}

void LoadLedger::uploadTried(const std::string& sha256) {
    std::lock_guard lock(mutex_);
    ++figures_.uploadsTried;
    sent_.insert(sha256);
}

void LoadLedger::uploadAnswered(AnsweredUpload upload) {
    std::lock_guard lock(mutex_);
    answered_.push_back(std::move(upload));
}

void LoadLedger::downloadChecked(Delivery delivery, const std::string& what) {
    std::lock_guard lock(mutex_);
    switch (delivery) {
    case Delivery::Whole:
        ++figures_.downloadsWhole;
        return;
    case Delivery::Partial:
        ++figures_.downloadsPartial;
        break;
    case Delivery::Corrupted:
        ++figures_.downloadsCorrupted;
        break;
    }
    // Whole downloads have returned above. After ten descriptions the counters still rise, but no
    // more text is kept.
    if (figures_.damage.size() < kDamageShown)
        figures_.damage.push_back(what);
}

void LoadLedger::failed(const std::string& kind, bool metRestart) {
    std::lock_guard lock(mutex_);
    // The flag picks the map, and a kind seen for the first time starts from zero.
    ++(metRestart ? figures_.errorsAtRestart : figures_.errorsOtherwise)[kind];
}

void LoadLedger::transferred(std::uint64_t sent, std::uint64_t received) {
    std::lock_guard lock(mutex_);
    figures_.bytesSent += sent;
    figures_.bytesReceived += received;
}

} // namespace orvanta::load
