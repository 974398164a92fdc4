/*
 * Reads the command line as pairs of option and value over the defaults of SoakOptions. When an
 * option is repeated, the last one wins, and a bad pair raises an error that ends with the usage.
 */
#include "soak_options.h"

#include <random>
#include <stdexcept>

namespace {

uint64_t Number(const std::string& option, const std::string& text, uint64_t largest) {
    size_t used = 0;
    uint64_t value = 0;
    try {
        value = std::stoull(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // std::stoull stops at the first character that is no digit, so "12x" shows as fewer
    // characters used than given. It also takes "-1" and wraps it to a huge number, hence the test
    // for the sign.
    if (used == 0 || used != text.size() || text[0] == '-' || value > largest)
        throw std::invalid_argument(option + " takes a number up to " + std::to_string(largest) +
                                    ", not \"" + text + "\"\n" + kSoakUsage);
    return value;
}

} // namespace

SoakOptions ParseSoakOptions(const std::vector<std::string>& arguments) {
    SoakOptions options;
    options.seed = std::random_device{}();
    for (size_t i = 0; i < arguments.size(); i += 2) {
        const std::string& option = arguments[i];
        if (i + 1 == arguments.size())
            throw std::invalid_argument(option + " needs a value\n" + kSoakUsage);
        const std::string& value = arguments[i + 1];
        if (option == "--files")
            options.files = int(Number(option, value, 1000000));
        else if (option == "--minutes")
            options.minutes = int(Number(option, value, 10000));
        else if (option == "--seed")
            options.seed = Number(option, value, UINT64_MAX);
        else
            throw std::invalid_argument("unknown option " + option + "\n" + kSoakUsage);
    }
    return options;
}
