/*
 * Writes one line to stderr for each request. Method and target are escaped first, so that nothing
 * in them can split the line or add a field to it.
 */
#include "request_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

namespace orvanta::service {

namespace {

std::string Printable(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string printable;
    for (unsigned char c : text) {
        // Space and backslash are escaped too: a space would look like a field separator, and a
        // raw backslash like an escape. A line feed becomes \x0A.
        if (c > 0x20 && c < 0x7F && c != '\\') {
            printable.push_back(char(c));
        } else {
            printable += "\\x";
            printable.push_back(kHex[c >> 4]);
            printable.push_back(kHex[c & 0x0F]);
        }
    }
    return printable;
}

std::string UtcNow() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

} // namespace

void LogRequest(std::string_view peer, std::string_view method, std::string_view target,
                int status) {
    static std::mutex mutex;
    const std::string line = UtcNow() + " " + std::string(peer) + " " + Printable(method) + " " +
                             Printable(target) + " " + std::to_string(status) + "\n";
    // The line is already built, so the lock covers only the single write.
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace orvanta::service
