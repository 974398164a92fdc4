#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace orvanta::service {

class AnswerShaper;

struct ServiceOptions {
    std::string host = "127.0.0.1";
    int port = 8642; // 0 takes a free port; Service::port() tells which
    std::filesystem::path dataDir;
    std::uint64_t maxUpload = std::uint64_t(2) << 30; // largest file accepted, in bytes
    bool quiet = false;                               // no request log
    std::chrono::milliseconds sweepPeriod = std::chrono::hours(1);
    std::chrono::milliseconds expiryAge = std::chrono::hours(24 * 30);
    AnswerShaper* shaper = nullptr; // the test server's; must outlive the service
};

} // namespace orvanta::service
