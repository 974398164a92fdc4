#pragma once

#include "fetch_to_file.h"

#include <string>

namespace orvanta {

class TGauge;
class TLabel;

// The fetch as the window shows it: "Connecting...", "0 of 0 bytes" with the gauge's range set
// from the answer's total, "RECEIVED of TOTAL bytes" and the gauge's progress after every read
// of at most 1025 bytes (painted at most once a frame), and an empty caption at the end. Label
// and gauge may each be absent; with neither, the answer's length is not looked at. The window's
// events are handled while it runs: any handler may run inside the call.
// Raises the gauge's range error for an unreadable or negative Content-Length (before any read;
// the label keeps "0 of 0 bytes"), and the file errors of FetchToFile.
std::optional<DownloadFailure> FetchUrlToFile(const std::string& url, const std::string& target,
                                              TLabel* label, TGauge* gauge, TransferClient& client);

// The same through a client of the built-in settings, made for this call.
std::optional<DownloadFailure> FetchUrlToFile(const std::string& url, const std::string& target,
                                              TLabel* label, TGauge* gauge);

} // namespace orvanta
