#pragma once

#include "load_ledger.h"
#include "restart_window.h"

#include <atomic>
#include <chrono>
#include <filesystem>

namespace orvanta::load {

struct ClientSetup {
    int index = 0;
    int port = 0;
    std::filesystem::path scratch; // this client's own folder for the file it posts
    std::chrono::steady_clock::time_point deadline;
    const RestartWindow* restart = nullptr;
    LoadLedger* ledger = nullptr;
    const std::atomic<bool>* abandon = nullptr; // set when the service could not be restarted
};

// One client until the deadline: the upload page, a post of a random file in the client's body
// layout, the answer's links, the download checked byte for byte. Failed connections are retried.
void RunClient(const ClientSetup& setup);

} // namespace orvanta::load
