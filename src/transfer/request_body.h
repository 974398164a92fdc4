#pragma once

#include "owned_descriptor.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace orvanta {

// Bytes of a file, read in slices while they are sent.
struct FileRegion {
    QString path;
    uint64_t offset = 0;
    uint64_t length = 0;
};

using BodyPiece = std::variant<QByteArray, FileRegion>;

// A request body: its pieces in order. Its length is known before the first byte is sent.
struct RequestBody {
    std::vector<BodyPiece> pieces;
    uint64_t size() const;
};

// Hands out a body's bytes in order, reading file regions as it goes. Rewinds for a redirect
// that sends the body again.
class BodyReader {
public:
    explicit BodyReader(const RequestBody& body) : body_(body) {}
    ~BodyReader();
    BodyReader(const BodyReader&) = delete;
    BodyReader& operator=(const BodyReader&) = delete;

    // Up to size bytes into buffer; 0 at the end. nullopt when a file cannot be read (or has
    // become shorter), with the reason in error().
    std::optional<size_t> read(char* buffer, size_t size);
    void rewind();
    const QString& error() const { return error_; }

private:
    bool openFile(const FileRegion& region);
    void closeFile();

    const RequestBody& body_;
    size_t piece_ = 0;
    uint64_t offsetInPiece_ = 0;
    OwnedDescriptor file_;
    QString error_;
};

} // namespace orvanta
