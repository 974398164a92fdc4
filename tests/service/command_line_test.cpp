#include "command_line.h"

#include <gtest/gtest.h>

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
    const CommandLine line = ParseCommandLine(
        {"--listen", "0.0.0.0:9000", "--data-dir", "/srv/d", "--max-upload", "1048576", "--quiet",
         "--threads", "3", "--max-connections", "100", "--max-per-address", "7"},
        WithNothing);
    EXPECT_EQ(line.options.threads, 3u);
    EXPECT_EQ(line.options.maxConnections, 100u);
    EXPECT_EQ(line.options.maxPerAddress, 7u);
    EXPECT_EQ(line.options.host, "0.0.0.0");
    EXPECT_EQ(line.options.port, 9000);
    EXPECT_EQ(line.options.dataDir, "/srv/d");
    EXPECT_EQ(line.options.maxUpload, 1048576u);
    EXPECT_TRUE(line.options.quiet);

    const CommandLine defaults = ParseCommandLine({}, WithHome);
    EXPECT_EQ(defaults.options.host, "127.0.0.1");
    EXPECT_EQ(defaults.options.port, 8642);
    EXPECT_EQ(defaults.options.maxUpload, std::uint64_t(2) << 30);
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
        {"--data-dir", ""},
        {"--threads", "0"},
        {"--max-connections", "-3"},
        {"--max-per-address", "many"},
        {"--verbose"},
        {} /* no HOME to put the default data folder in */};
    for (const auto& arguments : wrong)
        EXPECT_THROW(ParseCommandLine(arguments, WithNothing), std::invalid_argument)
            << (arguments.empty() ? "(none)" : arguments[0]);
}
