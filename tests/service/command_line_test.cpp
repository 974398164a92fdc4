#include "command_line.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

using namespace orvanta::service;

namespace {

std::string WithHome(const char* name) {
    return std::string(name) == "HOME" ? "/home/u" : "";
}
std::string WithDataHome(const char* name) {
    return std::string(name) == "XDG_DATA_HOME" ? "/data" : WithHome(name);
}
std::string WithRelativeDataHome(const char* name) {
    return std::string(name) == "XDG_DATA_HOME" ? "relative" : WithHome(name);
}
std::string WithNothing(const char*) {
    return "";
}

} // namespace

TEST(CommandLine, ReadsTheOptions) {
    const CommandLine line = ParseCommandLine({"--listen",
                                               "0.0.0.0:9000",
                                               "--data-dir",
                                               "/srv/d",
                                               "--max-upload",
                                               "1048576",
                                               "--quiet",
                                               "--threads",
                                               "3",
                                               "--max-connections",
                                               "100",
                                               "--max-per-address",
                                               "7",
                                               "--max-files",
                                               "20",
                                               "--no-bbr",
                                               "--database-connections",
                                               "4",
                                               "--trusted-proxy",
                                               "10.0.0.0/24",
                                               "--trusted-proxy",
                                               "fd00::1"},
                                              WithNothing);
    EXPECT_EQ(line.options.maxFiles, 20u);
    EXPECT_EQ(line.options.databaseConnections, 4u);
    EXPECT_EQ(line.options.server.trustedProxies.size(), 2u);
    EXPECT_FALSE(line.options.server.bbr);
    EXPECT_EQ(line.options.server.threads, 3u);
    EXPECT_EQ(line.options.server.maxConnections, 100u);
    EXPECT_EQ(line.options.server.maxPerAddress, 7u);
    EXPECT_EQ(line.options.server.host, "0.0.0.0");
    EXPECT_EQ(line.options.server.port, 9000);
    EXPECT_EQ(line.options.dataDir, "/srv/d");
    EXPECT_EQ(line.options.maxUpload, 1048576u);
    EXPECT_TRUE(line.options.server.quiet);

    const CommandLine defaults = ParseCommandLine({}, WithHome);
    EXPECT_EQ(defaults.options.server.host, "127.0.0.1");
    EXPECT_EQ(defaults.options.server.port, 8642);
    EXPECT_EQ(defaults.options.maxUpload, std::uint64_t(2) << 30);
    EXPECT_EQ(defaults.options.maxFiles, 1000u);
    EXPECT_EQ(defaults.options.databaseConnections, 16u);
    EXPECT_TRUE(defaults.options.server.trustedProxies.empty());
    EXPECT_TRUE(defaults.options.server.bbr);
    EXPECT_EQ(defaults.options.dataDir, "/home/u/.local/share/orvanta-service");
    EXPECT_EQ(ParseCommandLine({}, WithDataHome).options.dataDir, "/data/orvanta-service");
    EXPECT_EQ(ParseCommandLine({}, WithRelativeDataHome).options.dataDir,
              "/home/u/.local/share/orvanta-service");
    EXPECT_TRUE(ParseCommandLine({"--help"}, WithNothing).help);
}

TEST(CommandLine, RefusesWhatMakesNoSense) {
    const std::vector<std::vector<std::string>> wrong{
        {"--listen", "8642"},
        {"--listen", "host:"},
        {"--listen", "host:70000"},
        {"--listen", "host:80x"},
        {"--listen"},
        {"--max-upload", "-1"},
        {"--max-upload", "2GiB"},
        {"--max-files", "0"},
        {"--max-files", "100001"},
        {"--max-files", "many"},
        {"--data-dir", ""},
        {"--threads", "0"},
        {"--max-connections", "-3"},
        {"--max-per-address", "many"},
        {"--database-connections", "0"},
        {"--database-connections", "all"},
        {"--trusted-proxy", "balancer.example"},
        {"--trusted-proxy", "10.0.0.0/40"},
        {"--verbose"},
        {} /* no HOME to put the default data folder in */};
    for (const auto& arguments : wrong)
        EXPECT_THROW(ParseCommandLine(arguments, WithNothing), std::invalid_argument)
            << (arguments.empty() ? "(none)" : arguments[0]);
}

namespace {

std::string WithKeys(const char* name) {
    const std::string wanted(name);
    if (wanted == "AWS_ACCESS_KEY_ID")
        return "AKID";
    if (wanted == "AWS_SECRET_ACCESS_KEY")
        return "se:cret/+";
    return WithHome(name);
}

// A credentials file of the given text and mode, removed when it goes.
class KeyFile {
public:
    KeyFile(const std::string& text, std::filesystem::perms mode)
        : path_(std::filesystem::temp_directory_path() /
                ("orvanta-keys-" + std::to_string(::getpid()) + "-" + std::to_string(count_++))) {
        std::ofstream(path_) << text;
        std::filesystem::permissions(path_, mode);
    }
    ~KeyFile() { std::filesystem::remove(path_); }
    std::string path() const { return path_.string(); }

private:
    static inline int count_ = 0;
    std::filesystem::path path_;
};

constexpr auto kOwnerOnly =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

} // namespace

TEST(CommandLine, ReadsTheOptionsOfManyNodes) {
    const CommandLine line =
        ParseCommandLine({"--s3-endpoint", "http://127.0.0.1:7480", "--s3-bucket", "files",
                          "--s3-region", "eu", "--database", "postgresql://orvanta@db/orvanta",
                          "--sweep-period", "5", "--orphan-grace", "60", "--sweep-batch", "250"},
                         WithKeys);
    ASSERT_TRUE(line.options.s3);
    EXPECT_EQ(line.options.s3->endpoint, "http://127.0.0.1:7480");
    EXPECT_EQ(line.options.s3->bucket, "files");
    EXPECT_EQ(line.options.s3->region, "eu");
    EXPECT_EQ(line.options.s3->accessKey, "AKID");
    EXPECT_EQ(line.options.s3->secretKey, "se:cret/+");
    EXPECT_EQ(line.options.database, "postgresql://orvanta@db/orvanta");
    EXPECT_EQ(line.options.sweepPeriod, std::chrono::seconds(5));
    EXPECT_EQ(line.options.unindexedGrace, std::chrono::seconds(60));
    EXPECT_EQ(line.options.sweepBatch, 250u);
    EXPECT_TRUE(line.options.dataDir.empty()) << "nothing lives in a data folder";

    const KeyFile keys("# the gateway's user\nAWS_ACCESS_KEY_ID = FILEKEY\n\n"
                       "AWS_SECRET_ACCESS_KEY=file:secret\n",
                       kOwnerOnly);
    const CommandLine fromFile =
        ParseCommandLine({"--s3-endpoint", "https://s3.example", "--s3-bucket", "b",
                          "--s3-credentials", keys.path()},
                         WithKeys);
    EXPECT_EQ(fromFile.options.s3->accessKey, "FILEKEY");
    EXPECT_EQ(fromFile.options.s3->secretKey, "file:secret");
    EXPECT_EQ(fromFile.options.dataDir, "/home/u/.local/share/orvanta-service")
        << "the index stays in SQLite, in the data folder";
}

TEST(CommandLine, KeepsSecretsOffTheCommandLineAndNamesWhatIsMissing) {
    const KeyFile shared("AWS_ACCESS_KEY_ID=K\nAWS_SECRET_ACCESS_KEY=S\n",
                         kOwnerOnly | std::filesystem::perms::others_read);
    const KeyFile half("AWS_ACCESS_KEY_ID=K\n", kOwnerOnly);
    const KeyFile garbled("AWS_ACCESS_KEY_ID K\n", kOwnerOnly);
    const std::vector<std::string> store{"--s3-endpoint", "http://s3", "--s3-bucket", "b"};
    auto with = [&store](std::vector<std::string> more) {
        more.insert(more.begin(), store.begin(), store.end());
        return more;
    };
    const struct {
        std::vector<std::string> arguments;
        std::string (*environment)(const char*);
        const char* why;
    } wrong[] = {
        {{"--database", "postgresql://orvanta:hunter2@db/orvanta"}, WithHome, "password in URI"},
        {{"--database", "host=db password=hunter2"}, WithHome, "password keyword"},
        {{"--database", "host=db port"}, WithHome, "not a connection string"},
        {store, WithHome, "no credentials anywhere"},
        {with({"--s3-credentials", shared.path()}), WithKeys, "file others can read"},
        {with({"--s3-credentials", half.path()}), WithKeys, "file without the secret"},
        {with({"--s3-credentials", garbled.path()}), WithKeys, "file line without ="},
        {with({"--s3-credentials", "/nonexistent/keys"}), WithKeys, "no such file"},
        {{"--s3-endpoint", "http://s3"}, WithKeys, "no bucket"},
        {{"--s3-bucket", "b"}, WithKeys, "no endpoint"},
        {{"--s3-endpoint", "ftp://s3", "--s3-bucket", "b"}, WithKeys, "not http"},
        {{"--s3-credentials", half.path()}, WithKeys, "credentials without a store"},
        {{"--sweep-period", "0"}, WithHome, "no sweep period"},
        {{"--orphan-grace", "-5"}, WithHome, "negative grace"},
        {{"--sweep-batch", "0"}, WithHome, "empty sweep batch"},
        {{"--sweep-batch", "1001"}, WithHome, "sweep batch past one S3 request"},
    };
    for (const auto& [arguments, environment, why] : wrong)
        EXPECT_THROW(ParseCommandLine(arguments, environment), std::invalid_argument) << why;
    try {
        ParseCommandLine({"--database", "postgresql://orvanta:hunter2@db/orvanta"}, WithHome);
    } catch (const std::invalid_argument& refusal) {
        EXPECT_EQ(std::string(refusal.what()).find("hunter2"), std::string::npos);
    }
}

TEST(CommandLine, ReadsTheTlsKeyPairAndRefusesAKeyOthersCanRead) {
    const KeyFile certificate("-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n",
                              kOwnerOnly | std::filesystem::perms::group_read |
                                  std::filesystem::perms::others_read);
    const KeyFile key("-----BEGIN PRIVATE KEY-----\nMIGH\n-----END PRIVATE KEY-----\n", kOwnerOnly);
    const CommandLine line =
        ParseCommandLine({"--tls-cert", certificate.path(), "--tls-key", key.path()}, WithHome);
    ASSERT_TRUE(line.options.server.tls);
    EXPECT_NE(line.options.server.tls->certificate.find("BEGIN CERTIFICATE"), std::string::npos);
    EXPECT_NE(line.options.server.tls->key.find("BEGIN PRIVATE KEY"), std::string::npos);
    EXPECT_FALSE(ParseCommandLine({}, WithHome).options.server.tls);

    const KeyFile shared("-----BEGIN PRIVATE KEY-----\n",
                         kOwnerOnly | std::filesystem::perms::group_read);
    const KeyFile empty("", kOwnerOnly);
    const struct {
        std::vector<std::string> arguments;
        const char* says;
    } wrong[] = {
        {{"--tls-cert", certificate.path(), "--tls-key", shared.path()},
         "can be read by other users: make it mode 0600"},
        {{"--tls-cert", certificate.path()}, "--tls-cert and --tls-key go together"},
        {{"--tls-key", key.path()}, "--tls-cert and --tls-key go together"},
        {{"--tls-cert", certificate.path(), "--tls-key", "/nonexistent/key.pem"},
         "cannot read the TLS key file /nonexistent/key.pem"},
        {{"--tls-cert", "/nonexistent/cert.pem", "--tls-key", key.path()},
         "cannot read the TLS certificate file /nonexistent/cert.pem"},
        {{"--tls-cert", certificate.path(), "--tls-key", empty.path()}, "is empty"},
    };
    for (const auto& c : wrong) {
        try {
            ParseCommandLine(c.arguments, WithHome);
            ADD_FAILURE() << c.says << " was accepted";
        } catch (const std::invalid_argument& refused) {
            EXPECT_NE(std::string(refused.what()).find(c.says), std::string::npos)
                << refused.what();
        }
    }
}
