#pragma once

#include "http_test_server.h"

#include <mutex>
#include <string>
#include <vector>

namespace orvanta {

// A hostile or odd upload service for the client's roads: its start page and its answer to
// every post are what the test says (a forged marker, a proxy's 502, a page of many MiB). For
// the real protocol use the reference service's TestServer; for bytes no HTTP library would
// send, ScriptedServer.
class StandInService {
public:
    // The upload form of the reference service's page, as a browser receives it.
    static const std::string kForm;
    // A page carrying the form, and an answer page carrying these markers' payloads.
    static std::string FormPage();
    static std::string AnswerPage(const std::vector<std::string>& payloads);

    explicit StandInService(std::string startPage = FormPage());

    std::string host() const { return "127.0.0.1:" + std::to_string(http_.port()); }
    void setStartPage(ServedAnswer page);
    void setAnswer(std::string page); // a 200 HTML page
    void setAnswer(ServedAnswer answer);
    int posts() const;

private:
    ServedAnswer answer(const ServedRequest& request);

    mutable std::mutex mutex_;
    ServedAnswer startPage_;
    ServedAnswer answer_;
    HttpTestServer http_;
};

} // namespace orvanta
