#pragma once

#include "exchange.h"
#include "file_store.h"
#include "http_request.h"
#include "service_options.h"
#include "upload_sessions.h"

#include <cstdint>
#include <memory>

namespace orvanta::service {

// The service's side of each exchange, apart from how the server is run.
class Routes {
public:
    Routes(FileStore& store, UploadSessions& sessions, const ServiceOptions& options);

    // Takes a request whose header block has arrived.
    std::unique_ptr<Exchange> begin(const HttpRequest& request);

    // Largest upload body: the files plus room for the multipart framing around them.
    std::uint64_t bodyLimit() const;

private:
    Answer uploadPage();
    Answer download(const HttpRequest& request, std::string_view id, std::string_view name);

    FileStore& store_;
    const ServiceOptions& options_;
    UploadSessions& sessions_;
};

// A small page saying why, for a request the service turns down.
Answer RefusalAnswer(int status, std::string_view message);

} // namespace orvanta::service
