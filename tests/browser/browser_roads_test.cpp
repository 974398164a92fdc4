// One road for every way to the server: plain http, https with a certificate the test makes, and
// a real forwarding proxy (tinyproxy) for both; pages and posts alike.
#include "twebbrowser.h"

#include "browser_probe.h"
#include "http_test_server.h"
#include "qt_printers.h"
#include "test_certificate.h"
#include "tinyproxy_process.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace orvanta;

constexpr int kNoCacheFlags = 30;

// Echoes what it was asked: the method, the body's length and its last bytes.
ServedAnswer Echo(const ServedRequest& request) {
    const std::string tail =
        request.body.substr(request.body.size() - std::min<size_t>(4, request.body.size()));
    return {200,
            {{"Content-Type", "text/html"}},
            "<p>" + request.method + " " + std::to_string(request.body.size()) + " " + tail +
                "</p>"};
}

class BrowserRoads : public ::testing::Test {
protected:
    // A post of a few bytes and a file's region, as the upload road sends one.
    RequestBody body() {
        const QString path = folder.filePath("file.bin");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(300000, 'f') + "tail");
        file.close();
        return RequestBody{{QByteArray("head:"), FileRegion{path, 0, 300004}}};
    }

    // Loads the page, then posts to it; both must arrive through the same road.
    void loadAndPost(TWebBrowser& browser, const QString& url) {
        Probe probe(browser);
        ASSERT_TRUE(Load(browser, probe, url));
        EXPECT_FALSE(browser.LastFailure().has_value())
            << browser.LastFailure()->reason.toStdString();
        EXPECT_EQ(Body(browser), "<BODY><P>GET 0 </P></BODY>");
        ASSERT_TRUE(Complete(browser, probe, [&] {
            browser.Navigate2(url, kNoCacheFlags, body(),
                              QStringLiteral("Content-Type: application/octet-stream\r\n"));
        }));
        EXPECT_FALSE(browser.LastFailure().has_value())
            << browser.LastFailure()->reason.toStdString();
        EXPECT_EQ(Body(browser), "<BODY><P>POST 300009 tail</P></BODY>");
    }

    QTemporaryDir folder;
    TestCertificate certificate;
    HttpTestServer plain{Echo};
    HttpTestServer secure{Echo, certificate.identity()};
};

TEST_F(BrowserRoads, PlainHttp) {
    TWebBrowser browser(BrowsingSettings());
    loadAndPost(browser, QString::fromStdString(plain.url("/page")));
}

TEST_F(BrowserRoads, HttpsWithTheServersCertificateTrusted) {
    TWebBrowser browser(BrowsingSettings(std::chrono::seconds(10), std::chrono::seconds(10),
                                         certificate.certificateFile()));
    loadAndPost(browser, QString::fromStdString(secure.url("/page")));
}

TEST_F(BrowserRoads, HttpsWithAnUntrustedCertificateFailsNamingTheAddress) {
    TWebBrowser browser(BrowsingSettings());
    Probe probe(browser);
    const QString url = QString::fromStdString(secure.url("/page"));
    ASSERT_TRUE(Load(browser, probe, url));
    ASSERT_TRUE(browser.LastFailure().has_value());
    EXPECT_EQ(browser.LastFailure()->kind, FailureKind::Certificate);
    EXPECT_TRUE(
        browser.LastFailure()->reason.startsWith("The page " + url + " could not be loaded: "))
        << browser.LastFailure()->reason.toStdString();
    EXPECT_TRUE(browser.LastFailure()->reason.contains("certificate"))
        << browser.LastFailure()->reason.toStdString();
    EXPECT_TRUE(secure.requests().empty());
}

TEST_F(BrowserRoads, ThroughAProxyFromTheEnvironment) {
    TinyproxyProcess proxy;
    const ScopedEnvironment httpProxy("http_proxy", proxy.address().toUtf8());
    const ScopedEnvironment httpsProxy("https_proxy", proxy.address().toUtf8());
    const ScopedEnvironment noProxy("no_proxy", "");
    {
        TWebBrowser browser(BrowsingSettings());
        loadAndPost(browser, QString::fromStdString(plain.url("/page")));
    }
    {
        TWebBrowser browser(BrowsingSettings(std::chrono::seconds(10), std::chrono::seconds(10),
                                             certificate.certificateFile()));
        loadAndPost(browser, QString::fromStdString(secure.url("/page")));
    }
    // The proxy forwarded the plain requests and tunnelled the secure ones.
    const QString log = proxy.log();
    EXPECT_TRUE(log.contains(QStringLiteral("127.0.0.1:%1").arg(plain.port())))
        << log.toStdString();
    EXPECT_TRUE(log.contains("CONNECT")) << log.toStdString();
    EXPECT_EQ(plain.requests().size(), 2u);
    EXPECT_EQ(secure.requests().size(), 2u);
}

} // namespace
