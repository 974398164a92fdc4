#include "background_sha256.h"

#include <QFile>
#include <algorithm>

namespace {

constexpr size_t kMaxWaiting = 4; // pieces

} // namespace

BackgroundSha256::BackgroundSha256(QString prefixPath, uint64_t prefixSize)
    : prefixPath_(std::move(prefixPath)), prefixSize_(prefixSize), thread_([this] { work(); }) {}

BackgroundSha256::~BackgroundSha256() {
    if (!thread_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        ending_ = true; // the thread hashes what waits (a few MiB at most), then ends
    }
    changed_.notify_all();
    thread_.join();
}

bool BackgroundSha256::hasRoom() {
    std::lock_guard lock(mutex_);
    return waiting_.size() < kMaxWaiting;
}

BackgroundSha256::Piece BackgroundSha256::take(Piece piece) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return waiting_.size() < kMaxWaiting; });
    waiting_.push_back(std::move(piece));
    changed_.notify_all();
    if (!spare_.empty()) {
        Piece next = std::move(spare_.back());
        spare_.pop_back();
        return next;
    }
    lock.unlock();
    return {std::unique_ptr<char[]>(new char[PieceCapacity]), 0};
}

QByteArray BackgroundSha256::digest() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return waiting_.empty(); });
    ending_ = true;
    changed_.notify_all();
    lock.unlock();
    thread_.join();
    return prefixRead_ ? hash_.digest() : QByteArray();
}

bool BackgroundSha256::hashPrefix() {
    QFile file(prefixPath_);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    std::vector<char> buffer(PieceCapacity);
    for (uint64_t left = prefixSize_; left > 0;) {
        const qint64 count =
            file.read(buffer.data(), qint64(std::min<uint64_t>(left, PieceCapacity)));
        if (count <= 0)
            return false;
        hash_.update(buffer.data(), size_t(count));
        left -= uint64_t(count);
    }
    return true;
}

void BackgroundSha256::work() {
    // Before the lock: the pieces that arrive meanwhile wait.
    if (prefixSize_ > 0)
        prefixRead_ = hashPrefix();
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return ending_ || !waiting_.empty(); });
        if (waiting_.empty())
            return;
        // Hashed outside the lock; taken off after, so that digest() waits for it.
        const Piece& piece = waiting_.front();
        lock.unlock();
        hash_.update(piece.data.get(), piece.size);
        lock.lock();
        // Two spare buffers are enough for the loop to fill one while the other waits.
        if (spare_.size() < 2)
            spare_.push_back({std::move(waiting_.front().data), 0});
        waiting_.pop_front();
        changed_.notify_all();
    }
}
