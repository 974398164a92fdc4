#pragma once

#include "file_descriptor.h"
#include "work_threads.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace orvanta::service {

// Starting write-back waits while the disk's queue is full: a few threads keep it full. Each step
// waiting holds its file open; past this many, a step is left to the next (which then covers
// both) or to the sync.
constexpr unsigned kWriteBackThreads = 2;
constexpr std::size_t kWriteBacksQueued = 16;

// Bytes written to a file one after another, from a given offset on. The server hands over a body
// in pieces of its read buffer (16 KiB): gathered to larger writes, the file system keeps them in
// larger pages and writes them back in larger requests, which brings many uploads to disk at once
// in half the time. Write-back of what is written is started every step on threads of the store's,
// which share the descriptor: the call waits while the disk is busy, and the request's thread
// meanwhile serves other connections.
class GatheredWrites {
public:
    GatheredWrites(std::shared_ptr<FileDescriptor> file, std::uint64_t at,
                   std::uint64_t writeBackStep, WorkThreads& writeBack);

    // Nothing once given up.
    FileDescriptor* file() const { return file_.get(); }

    void write(std::string_view bytes);
    // What is gathered goes to the file now, and the buffer with it.
    void handGathered();
    // What is gathered is dropped, and the next bytes go at `at`, where the file was cut.
    void restartAt(std::uint64_t at);
    // Write-back of everything written so far; a step refused by a full queue is taken with the
    // next.
    void startWriteBack();
    // The descriptor goes once the write-back under way is done with it.
    void letGo() { file_.reset(); }

private:
    void hand(std::string_view bytes);
    void handBuffer();

    std::shared_ptr<FileDescriptor> file_;
    const std::uint64_t writeBackStep_;
    WorkThreads& writeBack_;
    std::string gathered_;      // not yet handed to the file
    std::uint64_t written_;     // the file's bytes up to here are handed to it
    std::uint64_t writtenBack_; // of which write-back was started
};

} // namespace orvanta::service
