// The post through the engine, against the reference service on loopback.
#include "action_path.h"
#include "eight_bit_text.h"
#include "error.h"
#include "event_pump.h"
#include "link_harvest.h"
#include "service_addresses.h"
#include "test_files.h"
#include "test_server.h"
#include "twebbrowser.h"
#include "upload_files_http_post.h"
#include "upload_texts.h"

#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

namespace {

using orvanta::service::TestServer;

const QString kWaiting = QStringLiteral("waiting for the answer");

std::string PageText(const TWebBrowser& browser) {
    return browser.Document() ? ToEightBit(browser.Document()->documentElement()->outerHTML())
                              : std::string();
}

class UploadPost : public ::testing::Test {
protected:
    // The post address of a fresh upload page.
    std::string loadUploadForm(const std::string& host) {
        browser.Navigate(FromEightBit(StartPageAddress(host)));
        WaitForInteractive(browser);
        const std::string page = PageText(browser);
        EXPECT_TRUE(HasUploadForm(page)) << page;
        return PostAddress(host, ScrapeActionPath(page));
    }

    void post(const std::string& url, const QString& path) {
        UploadFilesHttpPost(&browser, url, {}, {}, {std::string(UploadFieldName)},
                            {ToEightBit(path)}, window, kWaiting);
    }

    QTemporaryDir folder;
    QWidget window;
    TWebBrowser browser{&window, {std::chrono::seconds(5), std::chrono::seconds(5)}};
};

TEST_F(UploadPost, SendsTheFileWholeEvenWhenItHoldsTheBoundary) {
    TestServer server;
    const std::string bytes = "--" + std::string(MultipartBoundary) + "\r\n" +
                              AllByteValues(300000) + "\r\n--" + std::string(MultipartBoundary) +
                              "--\r\n";
    const QString path = WriteTestFile(QDir(folder.path()), "trap \"boundary\".bin", bytes);

    post(loadUploadForm(server.host()), path);

    EXPECT_EQ(window.windowTitle(), kWaiting);
    const std::string answer = PageText(browser);
    ASSERT_TRUE(HasAnswerMarker(answer)) << answer;
    EXPECT_EQ(Fetch(server.host(), HarvestAnswer(answer, server.host()).link), bytes);
}

TEST_F(UploadPost, UnequalListsNavigateNowhere) {
    EXPECT_THROW(
        UploadFilesHttpPost(&browser, "http://127.0.0.1:1/x", {"a"}, {}, {}, {}, window, kWaiting),
        Error);
    EXPECT_THROW(
        UploadFilesHttpPost(&browser, "http://127.0.0.1:1/x", {}, {}, {"a"}, {}, window, kWaiting),
        Error);
    EXPECT_EQ(browser.ReadyState(), 0);
    EXPECT_EQ(browser.Document(), nullptr);
}

TEST_F(UploadPost, AMissingFileFailsOnTheBlankPageAndPostsNothing) {
    TestServer server;
    const std::string url = loadUploadForm(server.host());
    const QString missing = QDir(folder.path()).filePath("gone.txt");

    try {
        post(url, missing);
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Cannot open file \"" + ToEightBit(missing) + "\". No such file or directory");
    }
    EXPECT_EQ(browser.LocationURL(), QStringLiteral("about:blank"));
    EXPECT_NE(window.windowTitle(), kWaiting);
    EXPECT_EQ(server.storedCount(), 0u);
}

TEST_F(UploadPost, APostTheServiceRefusesIsAnErrorNamingTheAddress) {
    auto server = std::make_unique<TestServer>();
    const std::string url = loadUploadForm(server->host());
    server.reset(); // the port now refuses connections
    const QString path = WriteTestFile(QDir(folder.path()), "a.txt", "abc");

    try {
        post(url, path);
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find(url), std::string::npos) << message;
        EXPECT_NE(message.find("refused"), std::string::npos) << message;
    }
}

} // namespace
