// The engine against real peers on loopback: ready states and events, documents, failures.
#include "twebbrowser.h"

#include "browser_probe.h"
#include "http_test_server.h"
#include "loopback_ports.h"
#include "qt_printers.h"
#include "scripted_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace orvanta;
using namespace std::chrono_literals;

constexpr int kNoCacheFlags = 30;
const char kPage[] = "<html><head><title>Page</title></head><body><p>hello</p></body></html>";

ServedAnswer Html(std::string body, int status = 200) {
    return {status, {{"Content-Type", "text/html"}}, std::move(body)};
}

// A handler that holds its answer until the test lets go (or the test ends).
struct Gate {
    std::atomic<int> entered{0};
    std::atomic<bool> open{false};
    void pass() {
        ++entered;
        for (int i = 0; i < 2000 && !open; ++i)
            std::this_thread::sleep_for(5ms);
    }
    ~Gate() { open = true; }
};

class BrowserTest : public ::testing::Test {
protected:
    QString address(const std::string& path) const {
        return QString::fromStdString(server.url(path));
    }

    ServedAnswer answer(const ServedRequest& request) {
        if (request.path == "/page")
            return Html(kPage);
        if (request.path == "/set-cookie") {
            ServedAnswer answer = Html(kPage);
            answer.headers.emplace_back("Set-Cookie", "session=abc123; Path=/");
            return answer;
        }
        if (request.path == "/show-cookie")
            return Html("<p>" + request.header("Cookie").value_or("") + "</p>");
        if (request.path == "/missing")
            return Html("<html><body><h1>Not here</h1></body></html>", 404);
        if (request.path == "/redirect")
            return {302, {{"Location", "/page"}}, ""};
        if (request.path == "/loop")
            return {302, {{"Location", "/loop"}}, ""};
        if (request.path == "/to-ftp")
            return {302, {{"Location", "ftp://127.0.0.1/x"}}, ""};
        if (request.path == "/huge")
            return Html(std::string(16 * 1024 * 1024 + 1, 'x'));
        if (request.path == "/slow") {
            gate.pass();
            return Html("<p>slow</p>");
        }
        if (request.path == "/binary") {
            std::string bytes(256 * 1024, '\0');
            for (size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = char((i * 7919) >> 3);
            return {200, {{"Content-Type", "application/octet-stream"}}, bytes};
        }
        if (request.path == "/nested") {
            std::string nested;
            for (int i = 0; i < 300'000; ++i)
                nested += "<div>";
            return Html(nested);
        }
        if (request.path == "/empty")
            return Html("");
        if (request.path == "/unknown-charset")
            return {200,
                    {{"Content-Type", "text/html; charset=x-no-such-charset"}},
                    "<p>caf\xC3\xA9</p>"};
        return Html("<p>no such page</p>", 404);
    }

    Gate gate;
    HttpTestServer server{[this](const ServedRequest& request) { return answer(request); }};
};

TEST_F(BrowserTest, NavigationGoesThroughTheReadyStatesInOrder) {
    TWebBrowser browser(BrowsingSettings());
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
    EXPECT_FALSE(browser.LastFailure().has_value());
    EXPECT_EQ(browser.LastStatus(), 200);
    EXPECT_EQ(browser.LastReasonPhrase(), "OK");

    PumpFor(100ms);
    EXPECT_EQ(probe.completions.size(), 1u);
    const QString host = QStringLiteral("127.0.0.1:%1").arg(server.port());
    EXPECT_EQ(probe.statuses, QStringList({"Connecting to " + host + "...",
                                           "Opening page " + url + "...", "Done"}));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("User-Agent"), "OrvantaUploader/1.0");
}

TEST_F(BrowserTest, AboutBlankLoadsAnEmptyDocumentAsynchronously) {
    TWebBrowser browser(BrowsingSettings());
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
    EXPECT_EQ(browser.LastStatus(), 0);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(BrowserTest, CookiesAreKeptAcrossNavigationsAndRedirectsAreFollowed) {
    TWebBrowser browser(BrowsingSettings());
    Probe probe(browser);
    ASSERT_TRUE(Load(browser, probe, address("/set-cookie")));
    ASSERT_TRUE(Load(browser, probe, address("/show-cookie")));
    EXPECT_EQ(Body(browser), "<BODY><P>session=abc123</P></BODY>");

    ASSERT_TRUE(Load(browser, probe, address("/redirect")));
    EXPECT_EQ(browser.LocationURL(), address("/page"));
    EXPECT_EQ(Body(browser), "<BODY><P>hello</P></BODY>");
    // One engine, one User-Agent: every request carries the same.
    for (const ServedRequest& request : server.requests())
        EXPECT_EQ(request.header("User-Agent"), "OrvantaUploader/1.0") << request.path;
}

TEST_F(BrowserTest, ErrorStatusPagesAreDocuments) {
    TWebBrowser browser(BrowsingSettings());
    Probe probe(browser);
    ASSERT_TRUE(Load(browser, probe, address("/missing")));
    EXPECT_EQ(Body(browser), "<BODY><H1>Not here</H1></BODY>");
    EXPECT_FALSE(browser.LastFailure().has_value());
    EXPECT_EQ(browser.LastStatus(), 404);
    EXPECT_EQ(browser.LastReasonPhrase(), "Not Found");
}

TEST_F(BrowserTest, NewNavigationCancelsTheOneLoading) {
    TWebBrowser browser(BrowsingSettings());
    Probe probe(browser);
    browser.Navigate(address("/slow"));
    ASSERT_TRUE(PumpUntil([&] { return gate.entered > 0; }));
    ASSERT_TRUE(Load(browser, probe, address("/page")));
    const QStringList statusesBefore = probe.statuses;

    // The server answers the cancelled request after all: nothing of it arrives.
    gate.open = true;
    PumpFor(200ms);
    ASSERT_EQ(probe.completions.size(), 1u);
    EXPECT_EQ(probe.completions[0].url, address("/page"));
    EXPECT_EQ(browser.ReadyState(), 4);
    EXPECT_EQ(browser.LocationURL(), address("/page"));
    EXPECT_EQ(Body(browser), "<BODY><P>hello</P></BODY>");
    EXPECT_EQ(probe.statuses, statusesBefore);
}

TEST_F(BrowserTest, NavigationFromTheCompletionHandlerOwnsTheState) {
    TWebBrowser browser(BrowsingSettings());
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

// Each failure ends its navigation in our error document, once, with a reason that names the
// address; the next navigation starts afresh.
TEST_F(BrowserTest, FailuresEndInTheErrorDocumentNamingTheAddress) {
    const RefusingPort nobody;
    const UnansweredPort unanswered;
    ScriptedServer silent({{"", {}}}, ScriptedServer::Ending::Hold);
    ScriptedServer cut("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100000\r\n"
                       "\r\n<html><body><p>first part");
    std::string flood = "HTTP/1.1 200 OK\r\n";
    while (flood.size() < 2 * 1024 * 1024)
        flood += "X-Flood: " + std::string(100, 'f') + "\r\n";
    ScriptedServer flooding(flood + "Content-Length: 0\r\n\r\n");
    const auto at = [](int port) { return QStringLiteral("http://127.0.0.1:%1/page").arg(port); };
    const struct {
        const char* name;
        QString url;
        FailureKind kind;
        QString cause; // the reason's end
    } cases[] = {
        {"refused", at(nobody.port()), FailureKind::Refused, "the server refused the connection"},
        {"never accepted", at(unanswered.port()), FailureKind::ConnectTimeout,
         "no connection within 300 milliseconds"},
        {"never answered", QString::fromStdString(silent.url("/page")), FailureKind::IdleTimeout,
         "300 milliseconds"},
        {"cut short", QString::fromStdString(cut.url("/page")), FailureKind::Closed,
         "the server closed the connection before the page was complete"},
        {"a flood of header lines", QString::fromStdString(flooding.url("/page")),
         FailureKind::HeadTooLarge, "KiB"},
        {"a redirect to another scheme", address("/to-ftp"), FailureKind::RedirectNotWeb,
         "it redirects to an address that is not http or https"},
        {"a redirect loop", address("/loop"), FailureKind::TooManyRedirects,
         "it redirects too many times"},
        {"a page over 16 MiB", address("/huge"), FailureKind::PageTooLarge,
         "the page is larger than 16 MiB"},
        {"not a web address", "file:///etc/hostname", FailureKind::NotWebAddress,
         "it is not an http or https address"},
        {"no host", "http://", FailureKind::NotWebAddress, "it is not an http or https address"},
    };
    TWebBrowser browser(BrowsingSettings(300ms, 300ms));
    Probe probe(browser);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const size_t before = probe.completions.size();
        ASSERT_TRUE(Load(browser, probe, test.url));
        PumpFor(50ms);
        EXPECT_EQ(probe.completions.size(), before + 1);
        ASSERT_TRUE(browser.LastFailure().has_value());
        EXPECT_EQ(browser.LastFailure()->kind, test.kind);
        EXPECT_TRUE(browser.LastFailure()->reason.startsWith("The page " + test.url +
                                                             " could not be loaded: "))
            << browser.LastFailure()->reason.toStdString();
        EXPECT_TRUE(browser.LastFailure()->reason.endsWith(test.cause))
            << browser.LastFailure()->reason.toStdString();
        EXPECT_TRUE(Body(browser).contains(browser.LastFailure()->reason.toHtmlEscaped()))
            << Body(browser).toStdString();
        EXPECT_EQ(browser.LastStatus(), 0);
    }
    ASSERT_TRUE(Load(browser, probe, address("/page")));
    EXPECT_FALSE(browser.LastFailure().has_value());
}

TEST_F(BrowserTest, BadPagesStillGiveOneDocument) {
    TWebBrowser browser(BrowsingSettings());
    Probe probe(browser);
    for (const char* path : {"/binary", "/nested", "/empty", "/unknown-charset"}) {
        SCOPED_TRACE(path);
        const size_t before = probe.completions.size();
        ASSERT_TRUE(Load(browser, probe, address(path)));
        PumpFor(50ms);
        EXPECT_EQ(probe.completions.size(), before + 1);
        ASSERT_NE(browser.Document()->body(), nullptr);
        EXPECT_FALSE(browser.LastFailure().has_value());
    }
}

} // namespace
