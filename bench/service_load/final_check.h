#pragma once

#include "load_ledger.h"

#include <string>
#include <vector>

namespace orvanta::load {

// How an answered upload fared in the end, worst first.
enum class Fate { Lost, Corrupted, Partial, Verified };

struct UploadFate {
    Fate fate = Fate::Verified;
    std::string reason; // empty when verified
};

// Downloads every answered upload again from the running service and compares it byte for byte
// with its bytes made again from the seed. One entry for each upload, in order.
std::vector<UploadFate> DownloadAllAgain(const std::vector<AnsweredUpload>& uploads, int port);

// The worse of two.
UploadFate Worse(const UploadFate& first, const UploadFate& second);

} // namespace orvanta::load
