#include "command_line.h"

#include <charconv>
#include <stdexcept>

namespace orvanta::service {

namespace {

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
    options.host = text.substr(0, colon);
    options.port = port;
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

} // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments,
                             std::string (*environment)(const char* name)) {
    CommandLine line;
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
            line.options.quiet = true;
        } else if (argument == "--listen") {
            SetListen(value(), line.options);
        } else if (argument == "--data-dir") {
            line.options.dataDir = value();
            if (line.options.dataDir.empty())
                throw std::invalid_argument("--data-dir needs a folder");
        } else if (argument == "--max-upload") {
            if (!ParsedNumber(value(), line.options.maxUpload))
                throw std::invalid_argument("--max-upload takes a number of bytes");
        } else if (argument == "--threads" || argument == "--max-connections" ||
                   argument == "--max-per-address") {
            unsigned count = 0;
            if (!ParsedNumber(value(), count) || count == 0)
                throw std::invalid_argument(argument + " takes a number above 0");
            (argument == "--threads"           ? line.options.threads
             : argument == "--max-connections" ? line.options.maxConnections
                                               : line.options.maxPerAddress) = count;
        } else {
            throw std::invalid_argument("Unknown option " + argument);
        }
    }
    if (line.options.dataDir.empty() && !line.help)
        line.options.dataDir = DefaultDataDir(environment);
    return line;
}

} // namespace orvanta::service
