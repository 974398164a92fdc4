#include "twebbrowser.h"

#include "browser_probe.h"
#include "qstring_print.h"
#include "raw_capture_server.h"
#include "loopback_ports.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

namespace {

constexpr int kNoCacheFlags = 30;
const char kPage[] = "<html><head><title>Page</title></head><body><p>hello</p></body></html>";
const char kMultipartHeader[] =
    "Content-Type: multipart/form-data; "
    "boundary=---------------------------123456789plornplornvask77772212gasvza\r\n";

// A page with multi-byte characters, entities and tags for the slow server to cut anywhere.
QByteArray DripPage() {
    QByteArray page = "<html><head><title>Dripped \xC3\xA9t\xC3\xA9</title></head><body>";
    for (int i = 0; i < 200; ++i)
        page += "<div class=\"row r" + QByteArray::number(i) +
                "\">caf\xC3\xA9 &amp; cr\xC3\xA8me \xE2\x98\xBA <b>bold</b><!-- c --></div>\n";
    return page + "</body></html>";
}

struct ServerRecord {
    std::atomic<int> slowRequests{0};
    std::atomic<bool> releaseSlow{false};
};

// Waits in the server thread until the test lets go or the server stops.
void WaitInHandler(const TestServer& server, const std::atomic<bool>& release) {
    while (!release && !server.stopping())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void Routes(httplib::Server& http, TestServer& server, ServerRecord& record) {
    http.Get("/page", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(kPage, "text/html");
    });
    http.Get("/set-cookie", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Set-Cookie", "session=abc123; Path=/");
        response.set_content(kPage, "text/html");
    });
    http.Get("/show-cookie", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content("<p>" + request.get_header_value("Cookie") + "</p>", "text/html");
    });
    http.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
        response.status = 404;
        response.set_content("<html><body><h1>Not here</h1></body></html>", "text/html");
    });
    http.Get("/redirect", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/page");
    });
    http.Get("/loop", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/loop");
    });
    http.Get("/slow", [&server, &record](const httplib::Request&, httplib::Response& response) {
        ++record.slowRequests;
        WaitInHandler(server, record.releaseSlow);
        response.set_content("<p>slow</p>", "text/html");
    });
    http.Get("/silent", [&server](const httplib::Request&, httplib::Response& response) {
        const std::atomic<bool> never{false};
        WaitInHandler(server, never);
        response.set_content("<p>too late</p>", "text/html");
    });
    http.Get("/drip", [&server](const httplib::Request&, httplib::Response& response) {
        const QByteArray page = DripPage();
        response.set_chunked_content_provider(
            "text/html; charset=utf-8", [page, &server](size_t, httplib::DataSink& sink) {
                qsizetype sent = 0;
                while (sent < page.size() && !server.stopping()) {
                    const qsizetype piece = std::min<qsizetype>(
                        page.size() - sent, QRandomGenerator::global()->bounded(1, 40));
                    sink.write(page.constData() + sent, size_t(piece));
                    sent += piece;
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
                }
                sink.done();
                return true;
            });
    });
    http.Get("/cut", [](const httplib::Request&, httplib::Response& response) {
        // Promises 100,000 bytes, sends a few and hangs up.
        response.set_content_provider(100000, "text/html",
                                      [](size_t, size_t, httplib::DataSink& sink) {
                                          sink.write("<html><body><p>first part", 25);
                                          return false;
                                      });
    });
}

// Bad pages the server sends as they are.
const std::map<std::string, std::pair<QByteArray, const char*>>& BadPages() {
    static const auto pages = [] {
        std::map<std::string, std::pair<QByteArray, const char*>> table;
        QByteArray binary(256 * 1024, '\0');
        for (char& byte : binary)
            byte = char(QRandomGenerator::global()->bounded(256));
        QByteArray nested;
        for (int i = 0; i < 300'000; ++i)
            nested += "<div>";
        QByteArray huge = "<html><body>";
        while (huge.size() < 20 * 1024 * 1024)
            huge += "<p>one row of a long page</p>\n";
        table["/truncated"] = {"<html><body><form action=\"/up", "text/html"};
        table["/binary"] = {binary, "application/octet-stream"};
        table["/png"] = {QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), "image/png"};
        table["/empty"] = {"", "text/html"};
        table["/nested"] = {nested, "text/html"};
        table["/huge"] = {huge, "text/html"};
        table["/unknown-charset"] = {"<p>caf\xC3\xA9</p>", "text/html; charset=x-no-such-charset"};
        return table;
    }();
    return pages;
}

void BadPageRoutes(httplib::Server& http) {
    for (const auto& [path, page] : BadPages()) {
        http.Get(path, [content = page](const httplib::Request&, httplib::Response& response) {
            response.set_content(content.first.constData(), size_t(content.first.size()),
                                 content.second);
        });
    }
}

class BrowserTest : public ::testing::Test {
protected:
    QString address(const std::string& path) const { return server.url(path); }

    // Navigates and waits until the navigation has completed.
    void load(TWebBrowser& browser, Probe& probe, const QString& url) {
        const size_t before = probe.completions.size();
        browser.Navigate(url);
        ASSERT_TRUE(PumpUntil(
            [&] { return probe.completions.size() > before && browser.ReadyState() == 4; }));
    }

    ServerRecord record;
    TestServer server{[this](httplib::Server& http, TestServer& self) {
        Routes(http, self, record);
        BadPageRoutes(http);
    }};
};

} // namespace

TEST_F(BrowserTest, NavigationGoesThroughTheReadyStatesInOrder) {
    TWebBrowser browser;
    Probe probe(browser);
    EXPECT_EQ(browser.ReadyState(), 0);
    EXPECT_EQ(browser.Document(), nullptr);

    // As the upload road passes it: host and path, no scheme.
    const QString url = address("/page");
    browser.Navigate(url.mid(int(strlen("http://"))));
    EXPECT_EQ(browser.ReadyState(), 1);
    EXPECT_EQ(browser.Document(), nullptr);

    ASSERT_TRUE(WaitForInteractive(browser));
    EXPECT_EQ(browser.ReadyState(), 3);
    EXPECT_TRUE(probe.completions.empty()) << "the handler ran before the wait loop returned";
    ASSERT_NE(browser.Document(), nullptr);
    EXPECT_EQ(browser.LocationURL(), url);

    ASSERT_TRUE(PumpUntil([&] { return !probe.completions.empty(); }));
    EXPECT_EQ(probe.completions[0].url, url);
    EXPECT_EQ(probe.completions[0].readyStateInHandler, 3);
    EXPECT_EQ(browser.ReadyState(), 4);
    EXPECT_EQ(browser.Document()->documentElement()->outerHTML(),
              "<HTML><HEAD><TITLE>Page</TITLE></HEAD><BODY><P>hello</P></BODY></HTML>");
    EXPECT_FALSE(browser.LastNavigationFailed());

    PumpBriefly();
    EXPECT_EQ(probe.completions.size(), 1u);
    const QString host = QStringLiteral("127.0.0.1:%1").arg(server.port());
    EXPECT_EQ(probe.statuses, QStringList({"Connecting to " + host + "...",
                                           "Opening page " + url + "...", "Done"}));
}

TEST_F(BrowserTest, AboutBlankLoadsAnEmptyDocumentAsynchronously) {
    TWebBrowser browser;
    Probe probe(browser);
    // Many times over: the wait loop must return before the handler on every pass.
    for (int i = 0; i < 50; ++i) {
        browser.Navigate2(QStringLiteral("about:blank"), kNoCacheFlags);
        EXPECT_EQ(browser.ReadyState(), 1);
        ASSERT_TRUE(WaitForInteractive(browser));
        ASSERT_EQ(probe.completions.size(), size_t(i));
        ASSERT_TRUE(PumpUntil([&] { return browser.ReadyState() == 4; }));
        ASSERT_EQ(probe.completions.size(), size_t(i + 1));
        EXPECT_EQ(probe.completions[i].readyStateInHandler, 3);
    }
    EXPECT_EQ(browser.Document()->documentElement()->outerHTML(),
              "<HTML><HEAD></HEAD><BODY></BODY></HTML>");
    EXPECT_EQ(browser.LocationURL(), "about:blank");
    EXPECT_EQ(probe.completions.back().url, "about:blank");
}

TEST_F(BrowserTest, PostSendsTheBytesAndHeadersAsGiven) {
    RawCaptureServer capture;
    TWebBrowser browser;
    Probe probe(browser);
    QByteArray postData(1024 * 1024, '\0');
    for (qsizetype i = 0; i < postData.size(); ++i)
        postData[i] = char(i % 256 ^ (i / 256) % 251);
    postData.append('\0'); // as the upload road sends it

    // The upload road's sequence: blank the browser, wait, post, wait.
    browser.Navigate2(QStringLiteral("about:blank"), kNoCacheFlags);
    ASSERT_TRUE(WaitForInteractive(browser));
    const QString url = capture.url("/upload.php?sid=AbCd123456&action=upload");
    browser.Navigate2(url, kNoCacheFlags, postData,
                      QString::fromLatin1(kMultipartHeader) + "X-Extra: one two\r\n");
    EXPECT_EQ(browser.ReadyState(), 1);
    ASSERT_TRUE(WaitForInteractive(browser));
    EXPECT_EQ(Body(browser), "<BODY><P>posted</P></BODY>");

    // The blank page, parsed before the post began, still completed: during the post.
    ASSERT_EQ(probe.completions.size(), 1u);
    EXPECT_EQ(probe.completions[0].url, "about:blank");
    EXPECT_EQ(probe.completions[0].readyStateInHandler, 1);
    EXPECT_EQ(probe.completions[0].bodyInHandler, "<BODY></BODY>");

    ASSERT_TRUE(PumpUntil([&] { return browser.ReadyState() == 4; }));
    ASSERT_EQ(probe.completions.size(), 2u);
    EXPECT_EQ(probe.completions[1].url, url);

    capture.finish();
    ASSERT_EQ(capture.body().size(), size_t(postData.size()));
    EXPECT_TRUE(capture.body() == std::string(postData.constData(), size_t(postData.size())));
    const std::string& head = capture.head();
    EXPECT_EQ(head.substr(0, head.find("\r\n")),
              "POST /upload.php?sid=AbCd123456&action=upload HTTP/1.1");
    EXPECT_NE(head.find("\r\n" + std::string(kMultipartHeader)), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nX-Extra: one two\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(postData.size())),
              std::string::npos)
        << head;
}

TEST_F(BrowserTest, CookiesAreKeptAcrossNavigations) {
    TWebBrowser browser;
    Probe probe(browser);
    load(browser, probe, address("/set-cookie"));
    load(browser, probe, address("/show-cookie"));
    EXPECT_EQ(Body(browser), "<BODY><P>session=abc123</P></BODY>");
}

TEST_F(BrowserTest, RedirectsAreFollowed) {
    TWebBrowser browser;
    Probe probe(browser);
    load(browser, probe, address("/redirect"));
    EXPECT_EQ(browser.LocationURL(), address("/page"));
    EXPECT_EQ(Body(browser), "<BODY><P>hello</P></BODY>");
}

TEST_F(BrowserTest, ErrorStatusPagesAreDocuments) {
    TWebBrowser browser;
    Probe probe(browser);
    load(browser, probe, address("/missing"));
    EXPECT_EQ(Body(browser), "<BODY><H1>Not here</H1></BODY>");
    EXPECT_FALSE(browser.LastNavigationFailed());
}

TEST_F(BrowserTest, NewNavigationCancelsTheOneLoading) {
    TWebBrowser browser;
    Probe probe(browser);
    browser.Navigate(address("/slow"));
    ASSERT_TRUE(PumpUntil([&] { return record.slowRequests > 0; }));
    load(browser, probe, address("/page"));
    const QStringList statusesBefore = probe.statuses;

    // The server answers the cancelled request after all: nothing of it arrives.
    record.releaseSlow = true;
    PumpBriefly();
    ASSERT_EQ(probe.completions.size(), 1u);
    EXPECT_EQ(probe.completions[0].url, address("/page"));
    EXPECT_EQ(browser.ReadyState(), 4);
    EXPECT_EQ(browser.LocationURL(), address("/page"));
    EXPECT_EQ(Body(browser), "<BODY><P>hello</P></BODY>");
    EXPECT_EQ(probe.statuses, statusesBefore);
}

TEST_F(BrowserTest, NavigationFromTheCompletionHandlerOwnsTheState) {
    TWebBrowser browser;
    Probe probe(browser);
    bool navigatedAgain = false;
    QObject::connect(&browser, &TWebBrowser::OnDocumentComplete, [&] {
        if (!std::exchange(navigatedAgain, true))
            browser.Navigate(address("/page"));
    });
    browser.Navigate2(QStringLiteral("about:blank"), kNoCacheFlags);
    ASSERT_TRUE(PumpUntil([&] { return navigatedAgain; }));
    EXPECT_EQ(browser.ReadyState(), 1);
    ASSERT_TRUE(PumpUntil([&] { return browser.ReadyState() == 4; }));
    ASSERT_EQ(probe.completions.size(), 2u);
    EXPECT_EQ(probe.completions[1].url, address("/page"));
}

TEST_F(BrowserTest, RefusedConnectionShowsAnErrorDocument) {
    const RefusingPort nobody;
    TWebBrowser browser;
    Probe probe(browser);
    const QString url = QStringLiteral("http://127.0.0.1:%1/upload.php").arg(nobody.port());
    load(browser, probe, url);
    EXPECT_TRUE(browser.LastNavigationFailed());
    EXPECT_EQ(browser.LastFailureReason(),
              "The page " + url + " could not be loaded: the server refused the connection");
    EXPECT_TRUE(Body(browser).contains(browser.LastFailureReason())) << Body(browser).toStdString();
    EXPECT_EQ(probe.completions.size(), 1u);

    load(browser, probe, address("/page"));
    EXPECT_FALSE(browser.LastNavigationFailed());
    EXPECT_EQ(browser.LastFailureReason(), "");
}

TEST_F(BrowserTest, ServerThatNeverAnswersTimesOut) {
    TWebBrowser browser(nullptr, {std::chrono::seconds(30), std::chrono::milliseconds(300)});
    Probe probe(browser);
    load(browser, probe, address("/silent"));
    EXPECT_TRUE(browser.LastNavigationFailed());
    EXPECT_EQ(browser.LastFailureReason(), "The page " + address("/silent") +
                                               " could not be loaded: no data arrived for "
                                               "300 milliseconds");
    PumpBriefly();
    EXPECT_EQ(probe.completions.size(), 1u);
}

TEST_F(BrowserTest, ConnectionThatIsNeverAcceptedTimesOut) {
    const UnansweredPort unanswered;
    TWebBrowser browser(nullptr, {std::chrono::milliseconds(300), std::chrono::seconds(30)});
    Probe probe(browser);
    const QString url = QStringLiteral("http://127.0.0.1:%1/page").arg(unanswered.port());
    load(browser, probe, url);
    EXPECT_TRUE(browser.LastNavigationFailed());
    EXPECT_EQ(browser.LastFailureReason(),
              "The page " + url + " could not be loaded: no connection within 300 milliseconds");
    PumpBriefly();
    EXPECT_EQ(probe.completions.size(), 1u);
}

TEST_F(BrowserTest, PageDrippedInRandomPiecesGivesTheSameDocument) {
    const QString expected = ParseHtml(DripPage(), QStringLiteral("text/html; charset=utf-8"))
                                 ->documentElement()
                                 ->outerHTML();
    TWebBrowser browser;
    Probe probe(browser);
    for (int round = 0; round < 3; ++round) {
        load(browser, probe, address("/drip"));
        EXPECT_EQ(browser.Document()->documentElement()->outerHTML(), expected);
    }
    EXPECT_TRUE(
        expected.contains(QString::fromUtf8("caf\xC3\xA9 &amp; cr\xC3\xA8me \xE2\x98\xBA")));
}

TEST_F(BrowserTest, BadInputEndsInOneCompletedDocument) {
    const struct {
        const char* path;
        const char* failure; // part of the failure reason, or none for the server's own page
    } cases[] = {
        {"/truncated", nullptr},
        {"/binary", nullptr},
        {"/png", nullptr},
        {"/empty", nullptr},
        {"/nested", nullptr},
        {"/huge", nullptr},
        {"/unknown-charset", nullptr},
        {"/loop", "it redirects too many times"},
        {"/cut", "the server closed the connection before the page was complete"},
    };
    TWebBrowser browser;
    Probe probe(browser);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.path);
        const size_t before = probe.completions.size();
        load(browser, probe, address(test.path));
        PumpBriefly();
        EXPECT_EQ(probe.completions.size(), before + 1);
        ASSERT_NE(browser.Document()->body(), nullptr);
        EXPECT_EQ(browser.LastNavigationFailed(), test.failure != nullptr);
        if (test.failure != nullptr) {
            EXPECT_TRUE(browser.LastFailureReason().endsWith(QString::fromLatin1(test.failure)))
                << browser.LastFailureReason().toStdString();
        }
    }
}

TEST_F(BrowserTest, OnlyWebAddressesAreLoaded) {
    TWebBrowser browser;
    Probe probe(browser);
    for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/x", "http://"}) {
        SCOPED_TRACE(url);
        const size_t before = probe.completions.size();
        load(browser, probe, QString::fromLatin1(url));
        PumpBriefly();
        EXPECT_EQ(probe.completions.size(), before + 1);
        EXPECT_TRUE(browser.LastNavigationFailed());
        EXPECT_EQ(browser.LastFailureReason(), "The page " + QString::fromLatin1(url) +
                                                   " could not be loaded: it is not an http or "
                                                   "https address");
    }
}
