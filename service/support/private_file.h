#pragma once

#include <filesystem>
#include <string>

namespace orvanta::service {

// Raises std::invalid_argument with a sentence for the user unless `file` exists and only its
// owner may read or write it. `what` names it in that sentence, such as "TLS key file".
void RequireOwnerOnly(const std::filesystem::path& file, const std::string& what);

} // namespace orvanta::service
