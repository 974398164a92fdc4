#pragma once

#include "session_ledger.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>

namespace orvanta::service {

// The sessions of a single node: the secret in the data folder (a file only its owner may read,
// made on first start), the used tokens in memory.
class LocalSessionLedger final : public SessionLedger {
public:
    // Raises StoreError when the secret cannot be read or made, or others may read it.
    explicit LocalSessionLedger(const std::filesystem::path& dataDir);

    std::string secret() override { return secret_; }
    bool markUsed(const std::string& token, std::int64_t expiresAt) override;
    void forgetExpired(std::int64_t now) override;

private:
    const std::string secret_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::int64_t> used_; // token, expiry
};

} // namespace orvanta::service
