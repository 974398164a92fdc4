#include "private_file.h"

#include <stdexcept>

namespace orvanta::service {

void RequireOwnerOnly(const std::filesystem::path& file, const std::string& what) {
    std::error_code error;
    const auto permissions = std::filesystem::status(file, error).permissions();
    if (error)
        throw std::invalid_argument("cannot read the " + what + " " + file.string() + ": " +
                                    error.message());
    using std::filesystem::perms;
    if ((permissions & (perms::group_all | perms::others_all)) != perms::none)
        throw std::invalid_argument("the " + what + " " + file.string() +
                                    " can be read by other users: make it mode 0600");
}

} // namespace orvanta::service
