#pragma once

#include "answer.h"
#include "file_store.h"
#include "refused.h"
#include "service_options.h"
#include "session_book.h"

#include <atomic>
#include <cstdint>

namespace httplib {
struct Request;
struct Response;
class ContentReader;
} // namespace httplib

namespace orvanta::service {

class UploadBody;

// The service's side of each exchange, apart from how the server is run.
class Routes {
public:
    Routes(FileStore& store, const ServiceOptions& options, const std::atomic<bool>& stopping);

    void uploadPage(const httplib::Request& request, httplib::Response& response);
    void upload(const httplib::Request& request, httplib::Response& response,
                const httplib::ContentReader& reader);
    // httplib parses a body itself whenever its Content-Type says multipart, and hands the route
    // no raw bytes then. The upload reads the stream with a reader of its own, so before routing
    // the type of an upload is set aside under a header name of ours.
    static void SetAsideUploadType(httplib::Request& request);
    // GET (and HEAD) of /ID/download/NAME; false for every other request.
    bool download(const httplib::Request& request, httplib::Response& response);
    // Turns an upload away before its body is sent, when it is too large or its page is stale.
    int expectContinue(const httplib::Request& request, httplib::Response& response);
    // Gives a page to every refusal that has none of its own (unknown addresses and the like).
    bool errorPage(const httplib::Request& request, httplib::Response& response);
    void faultPage(httplib::Response& response);

    // Largest upload body: the file plus room for the multipart framing around it.
    std::uint64_t bodyLimit() const;

private:
    StoredFile receive(const httplib::Request& request, UploadBody& body,
                       const httplib::Response& response);
    void checkUploadRequest(const httplib::Request& request, bool takeSession);
    void deliver(Route route, const Answer& answer, httplib::Response& response);
    void refuse(Route route, const Refused& refusal, httplib::Response& response);

    FileStore& store_;
    const ServiceOptions& options_;
    const std::atomic<bool>& stopping_;
    SessionBook sessions_;
};

} // namespace orvanta::service
