#include "background_sha256.h"

#include <QFile>
#include <algorithm>

namespace {

constexpr size_t kChunk = 1024 * 1024;
constexpr size_t kMaxWaiting = 4; // chunks

} // namespace

BackgroundSha256::BackgroundSha256(QString prefixPath, uint64_t prefixSize)
    : prefixPath_(std::move(prefixPath)), prefixSize_(prefixSize), thread_([this] { work(); }) {
    filling_.reserve(kChunk);
}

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

void BackgroundSha256::update(const char* data, size_t size) {
    while (size > 0) {
        const size_t taken = std::min(size, kChunk - filling_.size());
        filling_.insert(filling_.end(), data, data + taken);
        data += taken;
        size -= taken;
        if (filling_.size() < kChunk)
            break;
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return waiting_.size() < kMaxWaiting; });
        waiting_.push_back(std::move(filling_));
        filling_ = {};
        filling_.reserve(kChunk);
        changed_.notify_all();
    }
}

QByteArray BackgroundSha256::digest() {
    std::unique_lock lock(mutex_);
    waiting_.push_back(std::move(filling_));
    filling_ = {};
    changed_.notify_all();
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
    std::vector<char> buffer(kChunk);
    for (uint64_t left = prefixSize_; left > 0;) {
        const qint64 count = file.read(buffer.data(), qint64(std::min<uint64_t>(left, kChunk)));
        if (count <= 0)
            return false;
        hash_.update(buffer.data(), size_t(count));
        left -= uint64_t(count);
    }
    return true;
}

void BackgroundSha256::work() {
    // Before the lock: the bytes that arrive meanwhile wait in the queue.
    if (prefixSize_ > 0)
        prefixRead_ = hashPrefix();
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return ending_ || !waiting_.empty(); });
        if (waiting_.empty())
            return;
        // Hashed outside the lock; popped after, so that digest() waits for it.
        std::vector<char>& chunk = waiting_.front();
        lock.unlock();
        hash_.update(chunk.data(), chunk.size());
        lock.lock();
        waiting_.pop_front();
        changed_.notify_all();
    }
}
