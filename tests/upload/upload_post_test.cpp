// The post through the engine, against the reference service on loopback, and against a
// recording server for what goes out on the wire.
#include "action_path.h"
#include "eight_bit_text.h"
#include "error.h"
#include "event_pump.h"
#include "http_test_server.h"
#include "link_harvest.h"
#include "service_addresses.h"
#include "test_files.h"
#include "test_server.h"
#include "twebbrowser.h"
#include "upload_driver.h"
#include "upload_files_http_post.h"
#include "upload_texts.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {

using namespace orvanta;
using orvanta::service::TestServer;

// Gives the document as the browser now holds it, written out as HTML, or an empty text before
// anything has been loaded.
std::string PageText(const TWebBrowser& browser) {
    return browser.Document() ? ToEightBit(browser.Document()->documentElement()->outerHTML())
                              : std::string();
}

// The short timeouts let a test against a silent server fail within seconds. The wire test looks
// for this user agent in both requests.
TransferSettings Browsing() {
    TransferSettings settings;
    settings.userAgent = "OrvantaUploader/1.0";
    settings.connectTimeout = std::chrono::seconds(5);
    settings.idleTimeout = std::chrono::seconds(5);
    return settings;
}

// Loads the upload page and posts one file through the same browser, in that order: the post needs
// the address scraped from the page, and its Referer names that page. Members are destroyed in
// reverse order, so the browser goes before the folder with the files it may have posted.
class UploadPost : public ::testing::Test {
protected:
    // The post address of a fresh upload page.
    std::string loadUploadForm(const std::string& host) {
        browser.Navigate(FromEightBit(StartPageAddress(host)));
        // The page is read only after this wait, since the form has to be in the document before
        // its path can be scraped.
        WaitForInteractive(browser);
        const std::string page = PageText(browser);
        EXPECT_TRUE(HasUploadForm(page)) << page;
        return PostAddress(host, ScrapeActionPath(page));
    }

    // Posts a single file with no other fields. It returns once the answer page can be read and
    // throws Error when the post fails; the callback counts the passes made while waiting.
    void post(const std::string& url, const QString& path) {
        UploadFilesHttpPost(&browser, url, {}, {}, {std::string(UploadFieldName)},
                            {ToEightBit(path)}, [this] { ++waitingPasses; });
    }

    QTemporaryDir folder;
    int waitingPasses = 0;
    TWebBrowser browser{Browsing()};
};

TEST_F(UploadPost, SendsTheFileWholeEvenWhenItHoldsTheBoundary) {
    TestServer server;
    // The file opens with a part delimiter and ends with a close delimiter, both made from the
    // usual boundary. If the post kept that boundary, the service would split the file there and
    // the bytes fetched back would differ.
    const std::string bytes = "--" + std::string(MultipartBoundary) + "\r\n" +
                              AllByteValues(300000) + "\r\n--" + std::string(MultipartBoundary) +
                              "--\r\n";
    // The quotes in the name also take it through the escaping of names, on the way out and when
    // the link is matched.
    const QString path = WriteTestFile(QDir(folder.path()), "trap \"boundary\".bin", bytes);

    post(loadUploadForm(server.host()), path);

    EXPECT_GT(waitingPasses, 0);
    const std::string answer = PageText(browser);
    // Both ASSERTs stop the test before a missing link is dereferenced.
    ASSERT_TRUE(HasAnswerMarker(answer)) << answer;
    const std::optional<HarvestedLink> harvested =
        LinkForPostedFile(answer, ToEightBit(path), server.host());
    ASSERT_TRUE(harvested) << answer;
    EXPECT_EQ(Fetch(server.host(), harvested->link), bytes);
}

// What a browser's form submission carries, and nothing after the close delimiter: the body is
// exactly as long as Content-Length says.
TEST_F(UploadPost, GoesOutAsAFormSubmissionOfThePageThatHeldTheForm) {
    // A GET gets the form and any other request a plain page. That page holds no answer marker, so
    // this test looks at what was sent and not at a link.
    HttpTestServer recorder([](const ServedRequest& request) {
        const std::string form = "<form id=ulform enctype=multipart/form-data method=post "
                                 "action=/upload.php?sid=AbCd123456><input type=file></form>";
        return ServedAnswer{
            200, {{"Content-Type", "text/html"}}, request.method == "GET" ? form : "<p>thanks</p>"};
    });
    const std::string bytes = AllByteValues(200000);
    const QString path = WriteTestFile(QDir(folder.path()), "photo.JPG", bytes);
    const std::string host = "127.0.0.1:" + std::to_string(recorder.port());
    const std::string url = loadUploadForm(host);

    post(url, path);

    // gtest evaluates the text after << only when the check fails, so the failure is dereferenced
    // only when there is one.
    ASSERT_FALSE(browser.LastFailure().has_value()) << browser.LastFailure()->reason.toStdString();
    const std::vector<ServedRequest> requests = recorder.requests();
    // One GET for the form and one POST, with no repeat and nothing in between; the indexes below
    // rely on it.
    ASSERT_EQ(requests.size(), 2u);
    const ServedRequest& sent = requests[1];
    const std::string boundary(MultipartBoundary);
    const std::string expected = "--" + boundary +
                                 "\r\nContent-Disposition: form-data; name=\"upload[]\"; "
                                 "filename=\"photo.JPG\"\r\nContent-Type: image/pjpeg\r\n\r\n" +
                                 bytes + "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.body.size(), expected.size());
    // Compared as a bool to keep 200000 raw bytes out of the failure message.
    EXPECT_TRUE(sent.body == expected) << "the body differs";
    EXPECT_EQ(sent.header("Content-Length"), std::to_string(expected.size()));
    EXPECT_EQ(sent.header("Content-Type"), "multipart/form-data; boundary=" + boundary);
    // The Referer is the page that held the form, not the address posted to, and the Origin is
    // that page's scheme and host with no path.
    EXPECT_EQ(sent.header("Referer"), "http://" + host + "/upload_page.php");
    EXPECT_EQ(sent.header("Origin"), "http://" + host);
    EXPECT_EQ(sent.header("User-Agent"), "OrvantaUploader/1.0");
    EXPECT_EQ(requests[0].header("User-Agent"), "OrvantaUploader/1.0");
}

TEST_F(UploadPost, UnequalListsNavigateNowhere) {
    // The lists are compared before the browser is touched: a ready state of 0 and no document
    // show that not even a blank page was opened.
    const auto nothing = [] {};
    EXPECT_THROW(UploadFilesHttpPost(&browser, "http://127.0.0.1:1/x", {"a"}, {}, {}, {}, nothing),
                 Error);
    EXPECT_THROW(UploadFilesHttpPost(&browser, "http://127.0.0.1:1/x", {}, {}, {"a"}, {}, nothing),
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
    // The browser has already left the upload page when the file fails to open, so another try has
    // to load the form again. No waiting pass has run, as the error comes before anything is sent.
    EXPECT_EQ(browser.LocationURL(), QStringLiteral("about:blank"));
    EXPECT_EQ(waitingPasses, 0);
    EXPECT_EQ(server.storedCount(), 0u);
}

TEST_F(UploadPost, APostThatCannotReachTheServiceNamesTheFileAndTheAddress) {
    // Held by pointer so that the server can be stopped in mid-test, after it has served the form.
    auto server = std::make_unique<TestServer>();
    const std::string url = loadUploadForm(server->host());
    server.reset(); // the port now refuses connections
    const QString path = WriteTestFile(QDir(folder.path()), "a.txt", "abc");

    try {
        post(url, path);
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        const std::string message = error.what();
        // The message gives the file by name only, without its folder, but the address in full. Of
        // the network's own reason only the word "refused" is checked.
        EXPECT_EQ(message.rfind("The file \"a.txt\" was not uploaded. The page " + url +
                                    " could not be loaded: ",
                                0),
                  0u)
            << message;
        EXPECT_NE(message.find("refused"), std::string::npos) << message;
    }
}

} // namespace
