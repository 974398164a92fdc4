// A POST to a plain http address goes out on the engine's own connection: these tests hold it to
// what the manager's road gives (documents, events, cookies, redirects, failures).
#include "browser_probe.h"
#include "qstring_print.h"
#include "raw_capture_server.h"
#include "loopback_ports.h"
#include "test_server.h"

#include <gtest/gtest.h>

namespace {

constexpr int kNoCacheFlags = 30;
const QString kMultipartHeader =
    QStringLiteral("Content-Type: multipart/form-data; "
                   "boundary=---------------------------123456789plornplornvask77772212gasvza\r\n");
// For the full HTTP server, which would read a multipart body as form fields.
const QString kOctetHeader = QStringLiteral("Content-Type: application/octet-stream\r\n");
const char kPage[] = "<html><body><p>hello</p></body></html>";

// The remainder operators bind before ^, so each byte is its place in a 256-byte block mixed with
// the block's number modulo 251. Byte 0 is 0 and byte 256 is 0 ^ 1 = 1. The pattern repeats after
// 256 * 251 = 64256 bytes, which is no power of two, so a slice of such a size that is lost,
// doubled or swapped does not match its neighbour.
QByteArray PostData(qsizetype size) {
    QByteArray data(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char(i % 256 ^ (i / 256) % 251);
    return data;
}

// Shared between the server's handlers and the test thread, hence the atomics.
struct ServerRecord {
    std::atomic<int> slowPosts{0};
    std::atomic<bool> releaseSlow{false};
    std::atomic<int> pageRequests{0};
};

// Registers handlers that keep references to the server and the record, so both have to outlive
// the serving. Most routes exist for one method only, which lets the redirect tests catch a
// request repeated with the wrong method.
void Routes(httplib::Server& http, TestServer& server, ServerRecord& record) {
    // The handlers take this lambda by copy, because the local one is gone once Routes() returns.
    const auto page = [](const std::string& text) { return "<p>" + text + "</p>"; };
    http.Get("/page", [&record](const httplib::Request&, httplib::Response& response) {
        ++record.pageRequests;
        response.set_content(kPage, "text/html");
    });
    http.Get("/set-cookie", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Set-Cookie", "session=abc123; Path=/");
        response.set_content(kPage, "text/html");
    });
    http.Get("/show-cookie", [page](const httplib::Request& request, httplib::Response& response) {
        response.set_content(page(request.get_header_value("Cookie")), "text/html");
    });
    http.Post("/show-cookie", [page](const httplib::Request& request, httplib::Response& response) {
        response.set_content(page(request.get_header_value("Cookie")), "text/html");
    });
    http.Post("/set-cookie", [page](const httplib::Request&, httplib::Response& response) {
        response.set_header("Set-Cookie", "posted=yes; Path=/");
        response.set_content(page("stored"), "text/html");
    });
    http.Post("/echo", [page](const httplib::Request& request, httplib::Response& response) {
        // Names the method, length and content type, so a repeated POST shows whether its body and
        // its fields came along.
        response.set_content(page(request.method + " " + std::to_string(request.body.size()) + " " +
                                  request.get_header_value("Content-Type")),
                             "text/html");
    });
    for (const int status : {301, 302, 303, 307, 308}) {
        http.Post("/redirect-" + std::to_string(status),
                  [status](const httplib::Request&, httplib::Response& response) {
                      // /page has only a GET route and /echo only a POST route. A client that kept
                      // POST after 302, or changed to GET after 307, would find no route and get
                      // no expected page.
                      response.set_redirect(status >= 307 ? "/echo" : "/page", status);
                  });
    }
    http.Post("/loop", [](const httplib::Request&, httplib::Response& response) {
        // 307 keeps the method, so each repeat is a POST that meets this same route again; only
        // the client's own limit ends it.
        response.set_redirect("/loop", 307);
    });
    http.Post("/to-file", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("file:///etc/hostname", 303);
    });
    http.Post("/slow",
              [&server, &record, page](const httplib::Request&, httplib::Response& response) {
                  ++record.slowPosts;
                  // Watching stopping() as well lets the server shut down when a test ends without
                  // releasing the handler.
                  while (!record.releaseSlow && !server.stopping())
                      std::this_thread::sleep_for(std::chrono::milliseconds(5));
                  response.set_content(page("slow"), "text/html");
              });
    // Takes the request and holds back any answer until shutdown, which leaves the client's idle
    // period to end the wait.
    http.Post("/silent", [&server](const httplib::Request&, httplib::Response&) {
        while (!server.stopping())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
}

class FastPostTest : public ::testing::Test {
protected:
    QString address(const std::string& path) const { return server.url(path); }

    // Posts and waits until the navigation has completed.
    void post(TWebBrowser& browser, Probe& probe, const QString& url,
              const QByteArray& data = PostData(1025), const QString& headers = kOctetHeader) {
        // Counted before the navigation starts, so an earlier completion is not taken for this
        // one. The state is checked too because the completion handler still sees 3; the move to 4
        // comes after it.
        const size_t before = probe.completions.size();
        browser.Navigate2(url, kNoCacheFlags, data, headers);
        ASSERT_TRUE(PumpUntil(
            [&] { return probe.completions.size() > before && browser.ReadyState() == 4; }));
    }

    // The same wait for a plain page load, which goes by GET and so takes the other road through
    // the engine.
    void load(TWebBrowser& browser, Probe& probe, const QString& url) {
        const size_t before = probe.completions.size();
        browser.Navigate(url);
        ASSERT_TRUE(PumpUntil(
            [&] { return probe.completions.size() > before && browser.ReadyState() == 4; }));
    }

    // Declared before the server, so it is still alive while the server shuts down and its
    // handlers finish.
    ServerRecord record;
    TestServer server{
        [this](httplib::Server& http, TestServer& self) { Routes(http, self, record); }};
};

} // namespace

TEST_F(FastPostTest, RequestGoesOutAsWrittenAndTheAnswerCompletesOnce) {
    RawCaptureServer capture;
    TWebBrowser browser;
    Probe probe(browser);
    // More than two of the slices the body goes out in.
    const QByteArray data = PostData(9 * 1024 * 1024 + 1);
    const QString url = capture.url("/upload.php?sid=AbCd123456&action=upload");
    // The caller's framing fields would contradict ours: they are left out.
    browser.Navigate2(url, kNoCacheFlags, data,
                      kMultipartHeader + "X-Extra: one two\r\nConnection: keep-alive\r\n"
                                         "Content-Length: 5\r\nX-Split: a\rInjected: b\r\n");
    EXPECT_EQ(browser.ReadyState(), 1);
    // The upload code waits in such a loop, so state 3 with a readable document has to come before
    // the completion handler runs.
    ASSERT_TRUE(WaitForInteractive(browser));
    EXPECT_TRUE(probe.completions.empty()) << "the handler ran before the wait loop returned";
    EXPECT_EQ(Body(browser), "<BODY><P>posted</P></BODY>");
    ASSERT_TRUE(PumpUntil([&] { return browser.ReadyState() == 4; }));
    // Leaves time for a second, mistaken completion to turn up before they are counted.
    PumpBriefly();
    ASSERT_EQ(probe.completions.size(), 1u);
    EXPECT_EQ(probe.completions[0].url, url);
    EXPECT_EQ(probe.completions[0].readyStateInHandler, 3);
    EXPECT_EQ(browser.LocationURL(), url);
    EXPECT_FALSE(browser.LastNavigationFailed());
    const QString host = QStringLiteral("127.0.0.1:%1").arg(capture.port());
    // Compares the whole list, so an additional or repeated status text fails as well as a missing
    // one.
    EXPECT_EQ(probe.statuses, QStringList({"Connecting to " + host + "...",
                                           "Opening page " + url + "...", "Done"}));

    capture.finish();
    // The head is compared as one string, which fixes the order of the fields too: Host, then the
    // caller's lines, then the engine's own. The length is that of the data, not the 5 the caller
    // gave.
    EXPECT_EQ(capture.head(), "POST /upload.php?sid=AbCd123456&action=upload HTTP/1.1\r\n"
                              "Host: " +
                                  host.toStdString() + "\r\n" + kMultipartHeader.toStdString() +
                                  "X-Extra: one two\r\n"
                                  "Accept: text/html,*/*;q=0.8\r\n"
                                  "Content-Length: " +
                                  std::to_string(data.size()) +
                                  "\r\n"
                                  "Connection: close");
    // Sizes first, and then a plain true or false, so that a mismatch does not print megabytes.
    ASSERT_EQ(capture.body().size(), size_t(data.size()));
    EXPECT_TRUE(capture.body() == std::string(data.constData(), size_t(data.size())));
}

TEST_F(FastPostTest, AnswersEndInTheirDocument) {
    const std::string chunkedHead =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Exactly one of body and failure is set in a row. The lengths are meant literally: "7;x=y"
    // announces the seven bytes of "<p>caf\xE9", whose last byte is é in windows-1252 and C3 A9 in
    // the expected UTF-8. In the row cut inside a chunk, 20 is hexadecimal, so 32 bytes are
    // promised and 7 come.
    const struct {
        const char* name;
        std::string answer;
        const char* body;    // the document's body, when the answer is the server's page
        const char* failure; // the end of the failure reason otherwise
    } cases[] = {
        {"chunked, with an extension and a trailer, in the charset it names",
         "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=windows-1252\r\n"
         "Transfer-Encoding: chunked\r\n\r\n7;x=y\r\n<p>caf\xE9\r\n4\r\n</p>\r\n0\r\nX-T: "
         "1\r\n\r\n",
         "<BODY><P>caf\xC3\xA9</P></BODY>", nullptr},
        {"delimited by the close", "HTTP/1.0 200 OK\r\n\r\n<p>until the close</p>",
         "<BODY><P>until the close</P></BODY>", nullptr},
        {"after an interim answer",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n<p>ok</p>",
         "<BODY><P>ok</P></BODY>", nullptr},
        {"an error status", "HTTP/1.1 404 Not Found\r\nContent-Length: 13\r\n\r\n<p>absent</p>",
         "<BODY><P>absent</P></BODY>", nullptr},
        {"cut short of its length", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n<p>part",
         nullptr, "the server closed the connection before the page was complete"},
        {"cut inside a chunk", chunkedHead + "20\r\n<p>part", nullptr,
         "the server closed the connection before the page was complete"},
        {"cut inside the head", "HTTP/1.1 200 OK\r\nContent-Le", nullptr,
         "the server closed the connection before the page was complete"},
        {"no answer at all", "", nullptr,
         "the server closed the connection before the page was complete"},
        {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", nullptr,
         "the server's answer is not valid HTTP"},
        {"a broken chunk", chunkedHead + "zz\r\n", nullptr,
         "the server's answer is not valid HTTP"},
        {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
         nullptr, "the server's answer is not valid HTTP"},
    };
    // Each row gets a fresh server and browser, so no connection, document or failure is carried
    // over from the row before.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        RawCaptureServer capture(test.answer);
        TWebBrowser browser;
        Probe probe(browser);
        const QString url = capture.url("/upload.php");
        post(browser, probe, url);
        PumpBriefly();
        EXPECT_EQ(probe.completions.size(), 1u);
        // Holds for failures as well, since the engine then puts an error document in place of the
        // page. Body() below would otherwise follow a null pointer.
        ASSERT_NE(browser.Document()->body(), nullptr);
        // A 404 that brings a complete page counts as loaded: failure here means that no whole,
        // valid answer arrived, not that the status was an error.
        EXPECT_EQ(browser.LastNavigationFailed(), test.failure != nullptr);
        if (test.failure) {
            EXPECT_EQ(browser.LastFailureReason(),
                      "The page " + url + " could not be loaded: " + test.failure);
            EXPECT_TRUE(Body(browser).contains(browser.LastFailureReason()));
        } else {
            EXPECT_EQ(Body(browser), QString::fromUtf8(test.body));
        }
    }
}

TEST_F(FastPostTest, AnswerBeforeTheBodyIsSentEndsThePost) {
    // HeadOnly leaves the body unread, so the engine's writes get stuck while the answer is
    // already there. An engine that looked for the answer only after sending everything would
    // never get to it.
    RawCaptureServer refusing("HTTP/1.1 413 Content Too Large\r\nContent-Length: 16\r\n\r\n"
                              "<p>too large</p>",
                              RawCaptureServer::Reading::HeadOnly);
    TWebBrowser browser;
    Probe probe(browser);
    // Far more than the socket buffers hold, so most of it is still unsent when the answer comes.
    const QByteArray data = PostData(48 * 1024 * 1024);
    post(browser, probe, refusing.url("/upload.php"), data);
    EXPECT_FALSE(browser.LastNavigationFailed()) << browser.LastFailureReason().toStdString();
    EXPECT_EQ(Body(browser), "<BODY><P>too large</P></BODY>");
    refusing.release();
    refusing.finish();
    // Fewer bytes than were posted prove that the engine gave up sending once it had the answer,
    // and did not push out the rest afterwards.
    EXPECT_LT(refusing.body().size(), size_t(data.size()));
}

// Page loads and posts travel on different connections but must share one cookie store. The first
// half stores by GET and reads by POST, the second stores by POST and reads by GET, where both
// cookies have to appear together.
TEST_F(FastPostTest, CookiesGoBothWays) {
    TWebBrowser browser;
    Probe probe(browser);
    load(browser, probe, address("/set-cookie"));
    post(browser, probe, address("/show-cookie"));
    EXPECT_EQ(Body(browser), "<BODY><P>session=abc123</P></BODY>");

    post(browser, probe, address("/set-cookie"));
    load(browser, probe, address("/show-cookie"));
    EXPECT_EQ(Body(browser), "<BODY><P>session=abc123; posted=yes</P></BODY>");
}

// After 301, 302 and 303 the engine turns to GET and reaches /page. After 307 and 308 it repeats
// the POST, and the echo confirms the 1025 bytes and the content type.
TEST_F(FastPostTest, RedirectsAreFollowedAsBrowsersDo) {
    const struct {
        int status;
        const char* target;
        const char* body;
    } cases[] = {
        {301, "/page", "<BODY><P>hello</P></BODY>"},
        {302, "/page", "<BODY><P>hello</P></BODY>"},
        {303, "/page", "<BODY><P>hello</P></BODY>"},
        // The POST again, body and fields and all.
        {307, "/echo", "<BODY><P>POST 1025 application/octet-stream</P></BODY>"},
        {308, "/echo", "<BODY><P>POST 1025 application/octet-stream</P></BODY>"},
    };
    // One browser serves all the rows, so each redirect also has to clear away the state left by
    // the one before.
    TWebBrowser browser;
    Probe probe(browser);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.status);
        const size_t before = probe.completions.size();
        post(browser, probe, address("/redirect-" + std::to_string(test.status)));
        PumpBriefly();
        // Two requests are made but the caller sees one navigation, so the redirect itself must
        // not raise a completion.
        EXPECT_EQ(probe.completions.size(), before + 1);
        EXPECT_FALSE(browser.LastNavigationFailed()) << browser.LastFailureReason().toStdString();
        EXPECT_EQ(browser.LocationURL(), address(test.target));
        EXPECT_EQ(Body(browser), test.body);
    }
    // One GET for each of 301, 302 and 303. A higher count would mean that a page was fetched
    // twice.
    EXPECT_EQ(record.pageRequests, 3);
}

TEST_F(FastPostTest, RedirectsThatCannotBeFollowedFail) {
    const struct {
        const char* path;
        const char* failure;
    } cases[] = {
        {"/loop", "it redirects too many times"},
        {"/to-file", "it redirects to an address that is not http or https"},
    };
    TWebBrowser browser;
    Probe probe(browser);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.path);
        post(browser, probe, address(test.path));
        EXPECT_TRUE(browser.LastNavigationFailed());
        // The reason names the address that was posted to, not the one the redirect pointed at.
        EXPECT_EQ(browser.LastFailureReason(),
                  "The page " + address(test.path) + " could not be loaded: " + test.failure);
    }
}

TEST_F(FastPostTest, FailuresOnTheWayShowTheErrorDocument) {
    // These two hold their ports for the length of the test, one refusing connections and one
    // leaving them unanswered.
    const RefusingPort nobody;
    const UnansweredPort unanswered;
    const auto at = [](int port) {
        return QStringLiteral("http://127.0.0.1:%1/upload.php").arg(port);
    };
    const struct {
        const char* name;
        QString url;
        const char* failure;
    } cases[] = {
        {"refused", at(nobody.port()), "the server refused the connection"},
        {"never accepted", at(unanswered.port()), "no connection within 300 milliseconds"},
        {"never answered", address("/silent"), "no data arrived for 300 milliseconds"},
    };
    // The first period limits connecting and the second the silence after it. Both are 300
    // milliseconds, so it is the wording of the reason that tells which of them ran out.
    TWebBrowser browser(nullptr, {std::chrono::milliseconds(300), std::chrono::milliseconds(300)});
    Probe probe(browser);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const size_t before = probe.completions.size();
        post(browser, probe, test.url);
        PumpBriefly();
        // A failure completes the navigation once, just like a page, so code waiting for the
        // completion does not hang.
        EXPECT_EQ(probe.completions.size(), before + 1);
        EXPECT_TRUE(browser.LastNavigationFailed());
        EXPECT_EQ(browser.LastFailureReason(),
                  "The page " + test.url + " could not be loaded: " + test.failure);
        EXPECT_TRUE(Body(browser).contains(browser.LastFailureReason()));
    }
}

TEST_F(FastPostTest, NewNavigationCancelsTheRunningPost) {
    TWebBrowser browser;
    Probe probe(browser);
    browser.Navigate2(address("/slow"), kNoCacheFlags, PostData(1025), kOctetHeader);
    // The post must have reached the server before it is cancelled, or there would be no late
    // answer to ignore.
    ASSERT_TRUE(PumpUntil([&] { return record.slowPosts > 0; }));
    load(browser, probe, address("/page"));
    // Taken once the new page is complete, so any status text the old post adds later shows up as
    // a difference.
    const QStringList statusesBefore = probe.statuses;

    // The server answers the cancelled post after all: nothing of it arrives.
    record.releaseSlow = true;
    PumpBriefly();
    // Neither the cancelling nor the late answer raises a completion: the single one recorded is
    // that of /page.
    ASSERT_EQ(probe.completions.size(), 1u);
    EXPECT_EQ(probe.completions[0].url, address("/page"));
    EXPECT_EQ(browser.ReadyState(), 4);
    EXPECT_EQ(Body(browser), "<BODY><P>hello</P></BODY>");
    EXPECT_EQ(probe.statuses, statusesBefore);
}
