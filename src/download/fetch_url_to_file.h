#pragma once

#include "fetch_options.h"

#include <string>

class TGauge;
class TLabel;

// Fetches url (http or https) with a GET into the file target, reporting in label and gauge
// (each may be absent), and handling the window's events after every read of at most 1025
// bytes: any handler may run inside the call. Only a whole answer with a 2xx status yields data;
// its body streams into a file beside the target that replaces the target once complete. True
// when a body was received and written; false, with no file created or changed, for anything
// else: a link that cannot be opened, an error status, a cut or timed-out transfer, an empty body.
// Raises the gauge's range error for an unreadable Content-Length (before any read), "Cannot
// create file" when the target cannot be made, and "Cannot write file" when it cannot be written.
bool FetchUrlToFile(const std::string& url, const std::string& target, TLabel* label, TGauge* gauge,
                    const FetchOptions& options = {});
