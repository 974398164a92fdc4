// Posts through the engine: the body made of bytes and file regions goes out exactly, with the
// caller's header lines; the answer is a page like any other.
#include "twebbrowser.h"

#include "browser_probe.h"
#include "http_test_server.h"
#include "qt_printers.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace orvanta;
using namespace std::chrono_literals;

constexpr int kNoCacheFlags = 30;
const QString kOctetHeader = QStringLiteral("Content-Type: application/octet-stream\r\n");

// Makes data in which a lost or shifted block shows. The first term repeats every 256 bytes, and
// the shifted index changes the pattern every 512. With seed 1, byte 0 is 1, but byte 512, where
// the first term is 1 again, becomes 1 ^ 1 = 0.
std::string Bytes(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + seed) ^ (i >> 9));
    return bytes;
}

class BrowserPost : public ::testing::Test {
protected:
    QString address(const std::string& path) const {
        return QString::fromStdString(server.url(path));
    }

    // The running number gives each call its own file, so one test can hold several. The QFile is
    // closed as it goes out of scope, which puts the bytes on disk before the caller hands the
    // path to the engine.
    QString writeFile(const std::string& bytes) {
        const QString path = folder.filePath(QStringLiteral("f%1.bin").arg(++files));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.data(), qint64(bytes.size()));
        return path;
    }

    // Decides by path alone, so a GET and a POST to the same address get the same treatment, and
    // /echo then tells which method really arrived.
    ServedAnswer answer(const ServedRequest& request) {
        const auto html = [](std::string body) {
            return ServedAnswer{200, {{"Content-Type", "text/html"}}, std::move(body)};
        };
        if (request.path == "/echo")
            return html("<p>" + request.method + " " + std::to_string(request.body.size()) +
                        "</p>");
        if (request.path == "/set-cookie") {
            ServedAnswer answer = html("<p>set</p>");
            answer.headers.emplace_back("Set-Cookie", "posted=yes; Path=/");
            return answer;
        }
        if (request.path == "/show-cookie")
            return html("<p>" + request.header("Cookie").value_or("") + "</p>");
        // rfind() with position 0 is a prefix test. The prefix has ten characters, so for
        // "/redirect-307" the rest from 10 on is "307".
        if (request.path.rfind("/redirect-", 0) == 0)
            return {std::stoi(request.path.substr(10)), {{"Location", "/echo"}}, ""};
        if (request.path == "/slow") {
            ++slowPosts;
            // The wait is bounded at 2000 steps of 5 ms, about 10 seconds, so a test that fails
            // before setting releaseSlow does not leave the handler waiting for good.
            for (int i = 0; i < 2000 && !releaseSlow; ++i)
                std::this_thread::sleep_for(5ms);
            return html("<p>slow</p>");
        }
        return html("<p>posted</p>");
    }

    void post(TWebBrowser& browser, Probe& probe, const QString& url, RequestBody body,
              const QString& headers = kOctetHeader) {
        // Complete() calls the lambda once, which is why the body may be moved out of it. A failed
        // assertion here leaves only this helper; the calling test goes on.
        ASSERT_TRUE(Complete(browser, probe, [&] {
            browser.Navigate2(url, kNoCacheFlags, std::move(body), headers);
        }));
    }

    QTemporaryDir folder;
    int files = 0;
    // Atomic because the handler counts and waits here while the test thread is busy pumping
    // events.
    std::atomic<int> slowPosts{0};
    std::atomic<bool> releaseSlow{false};
    // Declared last, so it is destroyed first: its handler uses the members above through this.
    HttpTestServer server{[this](const ServedRequest& request) { return answer(request); }};
};

TEST_F(BrowserPost, TheBodyGoesOutExactlyWithTheCallersHeaders) {
    const std::string first = Bytes(3 << 20, 1);
    const std::string second = Bytes(70000, 2);
    const QString firstFile = writeFile(first);
    // The padding on both sides shows a wrong offset or length: the region starts at 4, just past
    // the first "skip", and stops before the second.
    const QString secondFile = writeFile("skip" + second + "skip");
    // Bytes, a whole file, bytes, a region from the middle of another file, bytes.
    RequestBody body{{QByteArray("--head\r\n"), FileRegion{firstFile, 0, first.size()},
                      QByteArray("\r\n--middle\r\n"), FileRegion{secondFile, 4, second.size()},
                      QByteArray("\r\n--end--\r\n")}};
    const std::string expected =
        "--head\r\n" + first + "\r\n--middle\r\n" + second + "\r\n--end--\r\n";
    // Compared before the body is moved into Navigate2(). The size must already count the file
    // regions, since Content-Length is checked against the same total further down.
    ASSERT_EQ(body.size(), expected.size());

    TWebBrowser browser(BrowsingSettings());
    Probe probe(browser);
    const QString url = address("/upload.php?sid=AbCd123456&action=upload");
    // The last line has no colon. It must not stop the post or disturb the fields before it.
    browser.Navigate2(url, kNoCacheFlags, std::move(body),
                      "Content-Type: multipart/form-data; boundary=x\r\nX-Extra: one two\r\n"
                      "Referer: http://127.0.0.1/form\r\nnot a header line\r\n");
    // The state falls back to 1 inside the call itself, so a wait loop started right afterwards
    // cannot mistake an earlier page for the new one.
    EXPECT_EQ(browser.ReadyState(), 1);
    // The document can be read from state 3 on, while the completion handler runs later, on a
    // further turn of the event loop.
    ASSERT_TRUE(WaitForInteractive(browser));
    EXPECT_TRUE(probe.completions.empty()) << "the handler ran before the wait loop returned";
    EXPECT_EQ(Body(browser), "<BODY><P>posted</P></BODY>");
    ASSERT_TRUE(PumpUntil([&] { return browser.ReadyState() == 4; }));
    ASSERT_EQ(probe.completions.size(), 1u);
    EXPECT_EQ(probe.completions[0].url, url);
    EXPECT_EQ(browser.LocationURL(), url);
    EXPECT_FALSE(browser.LastFailure().has_value());

    ASSERT_EQ(server.requests().size(), 1u);
    const ServedRequest request = server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/upload.php");
    ASSERT_EQ(request.body.size(), expected.size());
    // EXPECT_EQ would print both bodies, some three megabytes each, on a mismatch.
    EXPECT_TRUE(request.body == expected) << "the body differs from what was given";
    EXPECT_EQ(request.header("Content-Length"), std::to_string(expected.size()));
    EXPECT_EQ(request.header("Content-Type"), "multipart/form-data; boundary=x");
    EXPECT_EQ(request.header("X-Extra"), "one two");
    EXPECT_EQ(request.header("Referer"), "http://127.0.0.1/form");
    // Not among the caller's lines: it comes from the settings that BrowsingSettings() makes.
    EXPECT_EQ(request.header("User-Agent"), "OrvantaUploader/1.0");
}

TEST_F(BrowserPost, CookiesGoBothWays) {
    TWebBrowser browser(BrowsingSettings());
    Probe probe(browser);
    // The cookie arrives in the answer to a POST, and then has to go out with a page load as well
    // as with another POST.
    post(browser, probe, address("/set-cookie"), RequestBody{{QByteArray("x")}});
    ASSERT_TRUE(Load(browser, probe, address("/show-cookie")));
    EXPECT_EQ(Body(browser), "<BODY><P>posted=yes</P></BODY>");
    post(browser, probe, address("/show-cookie"), RequestBody{{QByteArray("x")}});
    EXPECT_EQ(Body(browser), "<BODY><P>posted=yes</P></BODY>");
}

// The echoed text tells both the method and the body length that reached the target. After 301,
// 302 and 303 it must be a GET with no body; after 307 and 308 the same POST with 4 + 100000 =
// 100004 bytes.
TEST_F(BrowserPost, RedirectsAreFollowedAsBrowsersDo) {
    const struct {
        int status;
        const char* body;
    } cases[] = {
        {301, "<BODY><P>GET 0</P></BODY>"},
        {302, "<BODY><P>GET 0</P></BODY>"},
        {303, "<BODY><P>GET 0</P></BODY>"},
        // The POST again, the file read once more.
        {307, "<BODY><P>POST 100004</P></BODY>"},
        {308, "<BODY><P>POST 100004</P></BODY>"},
    };
    const QString file = writeFile(Bytes(100000, 3));
    TWebBrowser browser(BrowsingSettings());
    Probe probe(browser);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.status);
        post(browser, probe, address("/redirect-" + std::to_string(test.status)),
             RequestBody{{QByteArray("head"), FileRegion{file, 0, 100000}}});
        // The reason is read only when the expectation fails, which is exactly when LastFailure()
        // holds a value.
        EXPECT_FALSE(browser.LastFailure().has_value())
            << browser.LastFailure()->reason.toStdString();
        EXPECT_EQ(browser.LocationURL(), address("/echo"));
        EXPECT_EQ(Body(browser), test.body);
    }
}

TEST_F(BrowserPost, AFileThatShrankFailsThePostNamingTheAddress) {
    const QString file = writeFile("short");
    TWebBrowser browser(BrowsingSettings());
    Probe probe(browser);
    // The file holds 5 bytes and the region promises 100000. The navigation still completes, as
    // post() requires, and the shortfall is reported as a failure of the page.
    post(browser, probe, address("/echo"), RequestBody{{FileRegion{file, 0, 100000}}});
    ASSERT_TRUE(browser.LastFailure().has_value());
    EXPECT_TRUE(browser.LastFailure()->reason.startsWith("The page " + address("/echo") +
                                                         " could not be loaded: "))
        << browser.LastFailure()->reason.toStdString();
}

TEST_F(BrowserPost, NewNavigationCancelsTheRunningPost) {
    TWebBrowser browser(BrowsingSettings());
    Probe probe(browser);
    browser.Navigate2(address("/slow"), kNoCacheFlags, RequestBody{{QByteArray(1025, 'p')}},
                      kOctetHeader);
    // Navigating away earlier could cancel the post before the server had seen it, and the late
    // answer would never be put to the test.
    ASSERT_TRUE(PumpUntil([&] { return slowPosts > 0; }));
    ASSERT_TRUE(Load(browser, probe, address("/echo")));
    const QStringList statusesBefore = probe.statuses;

    // The server answers the cancelled post after all: nothing of it arrives.
    releaseSlow = true;
    PumpFor(200ms);
    // The one completion belongs to /echo: the cancelled post reports none, neither when it is
    // dropped nor when its answer comes.
    ASSERT_EQ(probe.completions.size(), 1u);
    EXPECT_EQ(browser.ReadyState(), 4);
    EXPECT_EQ(Body(browser), "<BODY><P>GET 0</P></BODY>");
    EXPECT_EQ(probe.statuses, statusesBefore);
}

} // namespace
