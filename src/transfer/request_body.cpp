#include "request_body.h"

#include "transfer_texts.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace orvanta {

namespace {

uint64_t PieceSize(const BodyPiece& piece) {
    if (const auto* bytes = std::get_if<QByteArray>(&piece))
        return uint64_t(bytes->size());
    return std::get<FileRegion>(piece).length;
}

} // namespace

uint64_t RequestBody::size() const {
    uint64_t total = 0;
    for (const BodyPiece& piece : pieces)
        total += PieceSize(piece);
    return total;
}

BodyReader::~BodyReader() {
    closeFile();
}

void BodyReader::closeFile() {
    file_.close();
}

bool BodyReader::openFile(const FileRegion& region) {
    file_ =
        OwnedDescriptor(::open(QFile::encodeName(region.path).constData(), O_RDONLY | O_CLOEXEC));
    if (!file_) {
        error_ = transfer_texts::FileUnreadable.arg(region.path,
                                                    QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

std::optional<size_t> BodyReader::read(char* buffer, size_t size) {
    while (piece_ < body_.pieces.size() && offsetInPiece_ == PieceSize(body_.pieces[piece_])) {
        closeFile();
        ++piece_;
        offsetInPiece_ = 0;
    }
    if (piece_ == body_.pieces.size() || size == 0)
        return 0;
    const BodyPiece& piece = body_.pieces[piece_];
    const size_t wanted = size_t(std::min<uint64_t>(size, PieceSize(piece) - offsetInPiece_));
    if (const auto* bytes = std::get_if<QByteArray>(&piece)) {
        std::memcpy(buffer, bytes->constData() + offsetInPiece_, wanted);
        offsetInPiece_ += wanted;
        return wanted;
    }
    const FileRegion& region = std::get<FileRegion>(piece);
    if (!file_ && !openFile(region))
        return std::nullopt;
    ssize_t count;
    do {
        count = ::pread(file_.get(), buffer, wanted, off_t(region.offset + offsetInPiece_));
    } while (count < 0 && errno == EINTR);
    if (count <= 0) {
        error_ = transfer_texts::FileUnreadable.arg(
            region.path,
            count < 0 ? QString::fromLocal8Bit(std::strerror(errno)) : transfer_texts::FileShorter);
        return std::nullopt;
    }
    offsetInPiece_ += uint64_t(count);
    return size_t(count);
}

void BodyReader::rewind() {
    closeFile();
    piece_ = 0;
    offsetInPiece_ = 0;
}

} // namespace orvanta
