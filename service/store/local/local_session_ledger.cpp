/*
 * Loads the secret for a node's sessions from the data folder, making it when opening the file
 * gives no descriptor, and remembers used tokens. A secret file that fails a check raises
 * StoreError out of the constructor. The secret is fixed from then on, so only the token map needs
 * the mutex.
 */
#include "local_session_ledger.h"

#include "file_descriptor.h"
#include "filled_text.h"
#include "random_text.h"
#include "store_error.h"
#include "store_texts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace orvanta::service {

namespace {

constexpr std::size_t kSecretLength = 32;
constexpr const char* kSecretFile = "session-secret";

// Written whole under another name and renamed, so that a crash never leaves half a secret.
std::string MadeSecret(const std::filesystem::path& file) {
    const std::string secret = RandomBytes(kSecretLength);
    const std::filesystem::path temporary = file.string() + ".new-" + RandomAlphanumeric(8);
    {
        // Synced and closed before the rename, so that the final name never stands for bytes not
        // yet on disk.
        FileDescriptor out = FileDescriptor::CreateNew(temporary);
        out.writeAll(secret);
        out.sync();
    }
    std::error_code error;
    std::filesystem::rename(temporary, file, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        throw StoreError(StoreFailureKind::Failed,
                         Filled(store_texts::CannotMakeSecret, file.string()));
    }
    SyncFolder(file.parent_path());
    return secret;
}

std::string ReadSecret(const std::filesystem::path& file) {
    const FileDescriptor in = FileDescriptor::OpenForReading(file);
    if (!in)
        return MadeSecret(file);
    struct stat status {};
    // Checked through the open descriptor, not the path: the file examined is the one read below,
    // even if the path is replaced meanwhile.
    if (::fstat(in.fd(), &status) != 0 || !S_ISREG(status.st_mode))
        throw StoreError(StoreFailureKind::Failed,
                         Filled(store_texts::SecretNotAFile, file.string()));
    if (status.st_uid != ::geteuid())
        throw StoreError(StoreFailureKind::Failed,
                         Filled(store_texts::SecretOfAnotherUser, file.string()));
    // One group or other bit is enough to refuse: mode 0600 passes, 0640 does not.
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        throw StoreError(StoreFailureKind::Failed,
                         Filled(store_texts::SecretReadable, file.string()));
    std::string secret(kSecretLength, '\0');
    if (in.size() != kSecretLength || in.readAt(0, secret.data(), kSecretLength) != kSecretLength)
        throw StoreError(StoreFailureKind::Failed,
                         Filled(store_texts::SecretDamaged, file.string()));
    return secret;
}

} // namespace

LocalSessionLedger::LocalSessionLedger(const std::filesystem::path& dataDir)
    : secret_(ReadSecret(dataDir / kSecretFile)) {}

bool LocalSessionLedger::markUsed(const std::string& token, std::int64_t expiresAt) {
    std::lock_guard lock(mutex_);
    // An entry already there is left as it is and gives false, so of two requests with one token
    // just one gets true.
    return used_.emplace(token, expiresAt).second;
}

void LocalSessionLedger::forgetExpired(std::int64_t now) {
    std::lock_guard lock(mutex_);
    // At now = 100 an expiry of 100 goes and 101 stays. A forgotten token would count as unused
    // again in markUsed.
    std::erase_if(used_, [now](const auto& entry) { return entry.second <= now; });
}

} // namespace orvanta::service
