#include "gathered_writes.h"

#include <algorithm>

namespace orvanta::service {

namespace {

constexpr std::size_t kGatheredWrite = 256 * 1024;

} // namespace

GatheredWrites::GatheredWrites(std::shared_ptr<FileDescriptor> file, std::uint64_t at,
                               std::uint64_t writeBackStep, WorkThreads& writeBack)
    : file_(std::move(file)), writeBackStep_(writeBackStep), writeBack_(writeBack), written_(at),
      writtenBack_(at) {}

// The gathered bytes never outgrow one write. A file of one piece takes no more memory than its
// piece; one of more takes a buffer of one write's size, once.
void GatheredWrites::write(std::string_view bytes) {
    if (gathered_.size() + bytes.size() > kGatheredWrite)
        handBuffer();
    if (bytes.size() >= kGatheredWrite)
        return hand(bytes);
    if (!gathered_.empty())
        gathered_.reserve(kGatheredWrite);
    gathered_.append(bytes);
}

void GatheredWrites::handGathered() {
    handBuffer();
    gathered_.shrink_to_fit();
}

void GatheredWrites::restartAt(std::uint64_t at) {
    gathered_.clear();
    gathered_.shrink_to_fit();
    written_ = at;
    writtenBack_ = std::min(writtenBack_, at);
}

void GatheredWrites::startWriteBack() {
    if (written_ <= writtenBack_)
        return;
    if (writeBack_.offer([file = file_, offset = writtenBack_, length = written_ - writtenBack_] {
            file->startWriteBack(offset, length);
        }))
        writtenBack_ = written_;
}

void GatheredWrites::hand(std::string_view bytes) {
    file_->writeAt(written_, bytes);
    written_ += bytes.size();
    if (written_ - writtenBack_ >= writeBackStep_)
        startWriteBack();
}

void GatheredWrites::handBuffer() {
    if (gathered_.empty())
        return;
    hand(gathered_);
    gathered_.clear();
}

} // namespace orvanta::service
