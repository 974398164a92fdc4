#include "upload_receiver.h"

#include "file_name.h"
#include "refused.h"
#include "service_texts.h"

namespace orvanta::service {

UploadReceiver::UploadReceiver(FileStore& store, std::uint64_t largestFile)
    : store_(store), largestFile_(largestFile) {}

void UploadReceiver::partBegins(const PartHeaders& headers) {
    if (headers.name != UploadField)
        return;
    if (!headers.fileName)
        throw Refused(400, texts::NoFileField);
    if (file_)
        throw Refused(400, texts::SeveralFiles);
    name_ = StoredFileName(*headers.fileName);
    file_ = store_.receive();
    inFile_ = true;
}

void UploadReceiver::partData(std::string_view bytes) {
    if (!inFile_)
        return;
    if (bytes.size() > largestFile_ - file_->size())
        throw Refused(413, texts::Filled(texts::TooLarge, std::to_string(largestFile_)));
    file_->write(bytes);
}

void UploadReceiver::partEnds() {
    if (inFile_)
        complete_ = true;
    inFile_ = false;
}

StoredFile UploadReceiver::store() {
    if (!complete_)
        throw Refused(400, texts::NoFileField);
    return store_.commit(std::move(file_), name_);
}

} // namespace orvanta::service
