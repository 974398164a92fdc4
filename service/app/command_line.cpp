#include "command_line.h"

#include "s3_credentials.h"
#include "s3_upload.h"
#include "tls_key_pair.h"

#include <libpq-fe.h>

#include <charconv>
#include <memory>
#include <stdexcept>

namespace orvanta::service {

namespace {

// Each file of an upload costs a row in one transaction and its name in the answer page.
constexpr std::size_t kMostFilesPerUpload = 100000;
// One upload's buffers: a part on its way and the lead of the next.
constexpr std::uint64_t kLeastUploadBufferBudget = kS3PartSize + kS3PartLead;

template <typename Number> bool ParsedNumber(const std::string& text, Number& number) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc() && end == text.data() + text.size();
}

void SetListen(const std::string& text, ServiceOptions& options) {
    const std::size_t colon = text.rfind(':');
    int port = 0;
    if (colon == std::string::npos || colon == 0 || !ParsedNumber(text.substr(colon + 1), port) ||
        port < 1 || port > 65535)
        throw std::invalid_argument("--listen takes HOST:PORT, such as 127.0.0.1:8642");
    options.server.host = text.substr(0, colon);
    options.server.port = port;
}

std::filesystem::path DefaultDataDir(std::string (*environment)(const char*)) {
    const std::filesystem::path dataHome = environment("XDG_DATA_HOME");
    if (dataHome.is_absolute())
        return dataHome / "orvanta-service";
    const std::filesystem::path home = environment("HOME");
    if (home.empty())
        throw std::invalid_argument("HOME is not set: give the data folder with --data-dir");
    return home / ".local" / "share" / "orvanta-service";
}

std::chrono::milliseconds Seconds(const std::string& option, const std::string& text) {
    std::int64_t seconds = 0;
    if (!ParsedNumber(text, seconds) || seconds < 0 || seconds > std::int64_t(1) << 40)
        throw std::invalid_argument(option + " takes a number of seconds");
    return std::chrono::seconds(seconds);
}

// A password in the connection string would show in the process list: it belongs in a password
// file (libpq reads ~/.pgpass or PGPASSFILE) or PGPASSWORD.
void CheckDatabase(const std::string& address) {
    char* error = nullptr;
    std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(
        PQconninfoParse(address.c_str(), &error), PQconninfoFree);
    if (!options) {
        const std::string reason = error ? error : "not a connection string";
        PQfreemem(error);
        throw std::invalid_argument("--database: " + reason);
    }
    for (const PQconninfoOption* option = options.get(); option->keyword; ++option) {
        if (std::string_view(option->keyword) == "password" && option->val && *option->val)
            throw std::invalid_argument(
                "--database holds a password, which every user of this machine could read: "
                "put it in ~/.pgpass or the file PGPASSFILE names");
    }
}

void FinishStore(ServiceOptions& options, const std::optional<std::filesystem::path>& credentials,
                 std::string (*environment)(const char*)) {
    if (!options.s3) {
        if (credentials)
            throw std::invalid_argument("--s3-credentials needs --s3-endpoint and --s3-bucket");
        return;
    }
    S3Settings& s3 = *options.s3;
    if (s3.endpoint.empty() || s3.bucket.empty())
        throw std::invalid_argument("the S3 store needs both --s3-endpoint and --s3-bucket");
    if (!s3.endpoint.starts_with("http://") && !s3.endpoint.starts_with("https://"))
        throw std::invalid_argument("--s3-endpoint takes an http:// or https:// address");
    const S3Credentials keys = ReadS3Credentials(credentials, environment);
    s3.accessKey = keys.accessKey;
    s3.secretKey = keys.secretKey;
}

} // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments,
                             std::string (*environment)(const char* name)) {
    CommandLine line;
    std::optional<std::filesystem::path> credentials;
    std::optional<std::filesystem::path> tlsCertificate;
    std::optional<std::filesystem::path> tlsKey;
    auto s3 = [&line]() -> S3Settings& {
        if (!line.options.s3)
            line.options.s3.emplace();
        return *line.options.s3;
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 == arguments.size())
                throw std::invalid_argument(argument + " needs a value");
            return arguments[++i];
        };
        if (argument == "--help" || argument == "-h") {
            line.help = true;
        } else if (argument == "--quiet") {
            line.options.server.quiet = true;
        } else if (argument == "--no-bbr") {
            line.options.server.bbr = false;
        } else if (argument == "--listen") {
            SetListen(value(), line.options);
        } else if (argument == "--data-dir") {
            line.options.dataDir = value();
            if (line.options.dataDir.empty())
                throw std::invalid_argument("--data-dir needs a folder");
        } else if (argument == "--max-upload") {
            if (!ParsedNumber(value(), line.options.maxUpload))
                throw std::invalid_argument("--max-upload takes a number of bytes");
        } else if (argument == "--max-files") {
            if (!ParsedNumber(value(), line.options.maxFiles) || line.options.maxFiles == 0 ||
                line.options.maxFiles > kMostFilesPerUpload)
                throw std::invalid_argument("--max-files takes a number from 1 to " +
                                            std::to_string(kMostFilesPerUpload));
        } else if (argument == "--threads" || argument == "--max-connections" ||
                   argument == "--max-per-address") {
            unsigned count = 0;
            if (!ParsedNumber(value(), count) || count == 0)
                throw std::invalid_argument(argument + " takes a number above 0");
            (argument == "--threads"           ? line.options.server.threads
             : argument == "--max-connections" ? line.options.server.maxConnections
                                               : line.options.server.maxPerAddress) = count;
        } else if (argument == "--tls-cert") {
            tlsCertificate = value();
        } else if (argument == "--tls-key") {
            tlsKey = value();
        } else if (argument == "--trusted-proxy") {
            const auto range = AddressRange::Parse(value());
            if (!range)
                throw std::invalid_argument(
                    "--trusted-proxy takes an address or a block of them, such as 10.0.0.5 or "
                    "10.0.0.0/24");
            line.options.server.trustedProxies.push_back(*range);
        } else if (argument == "--s3-endpoint") {
            s3().endpoint = value();
        } else if (argument == "--s3-bucket") {
            s3().bucket = value();
        } else if (argument == "--s3-region") {
            s3().region = value();
        } else if (argument == "--s3-credentials") {
            credentials = value();
        } else if (argument == "--database") {
            line.options.database = value();
            CheckDatabase(line.options.database);
        } else if (argument == "--sweep-period") {
            line.options.sweepPeriod = Seconds(argument, value());
            if (line.options.sweepPeriod.count() == 0)
                throw std::invalid_argument("--sweep-period takes at least one second");
        } else if (argument == "--database-connections") {
            if (!ParsedNumber(value(), line.options.databaseConnections) ||
                line.options.databaseConnections == 0)
                throw std::invalid_argument("--database-connections takes a number above 0");
        } else if (argument == "--upload-buffer-budget") {
            if (!ParsedNumber(value(), line.options.uploadBufferBudget) ||
                line.options.uploadBufferBudget < kLeastUploadBufferBudget)
                throw std::invalid_argument(
                    "--upload-buffer-budget takes a number of bytes, at least " +
                    std::to_string(kLeastUploadBufferBudget) +
                    " (a part on its way to the store and the first MiB of the next)");
        } else if (argument == "--orphan-grace") {
            line.options.unindexedGrace = Seconds(argument, value());
        } else if (argument == "--sweep-batch") {
            if (!ParsedNumber(value(), line.options.sweepBatch) || line.options.sweepBatch == 0 ||
                line.options.sweepBatch > kS3MostKeysPerRequest)
                throw std::invalid_argument("--sweep-batch takes a number from 1 to " +
                                            std::to_string(kS3MostKeysPerRequest));
        } else {
            throw std::invalid_argument("Unknown option " + argument);
        }
    }
    if (line.help)
        return line;
    FinishStore(line.options, credentials, environment);
    if (tlsCertificate.has_value() != tlsKey.has_value())
        throw std::invalid_argument("--tls-cert and --tls-key go together");
    if (tlsCertificate)
        line.options.server.tls = ReadTlsKeyPair(*tlsCertificate, *tlsKey);
    if (line.options.dataDir.empty() && line.options.usesDataDir())
        line.options.dataDir = DefaultDataDir(environment);
    return line;
}

} // namespace orvanta::service
