#pragma once

#include "file_store.h"
#include "multipart_reader.h"

#include <cstdint>
#include <memory>
#include <string>

namespace orvanta::service {

inline constexpr std::string_view UploadField = "upload[]";

// Takes the one file of an upload body into the store; other fields are read past.
class UploadReceiver : public PartSink {
public:
    UploadReceiver(FileStore& store, std::uint64_t largestFile);

    void partBegins(const PartHeaders& headers) override;
    void partData(std::string_view bytes) override;
    void partEnds() override;

    // Once the whole body has been read: stores the file. Raises Refused when it held none.
    StoredFile store();

private:
    FileStore& store_;
    const std::uint64_t largestFile_;
    std::unique_ptr<PendingFile> file_;
    std::string name_;
    bool inFile_ = false;
    bool complete_ = false;
};

} // namespace orvanta::service
