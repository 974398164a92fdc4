// Hostile and broken requests on a raw connection: each gets a clear 4xx or is cut off, nothing is
// stored or leaked, and the service goes on serving everyone else.
#include "raw_connection.h"
#include "service_client.h"
#include "temporary_folder.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <thread>

using namespace orvanta::service;

namespace {

using Connection = RawConnection;

std::string StatusLine(const std::string& reply) {
    return reply.substr(0, reply.find("\r\n"));
}

// A legitimate client still gets its page and its upload through.
void ExpectServing(TestServer& server) {
    TestClient client("127.0.0.1", server.port());
    EXPECT_FALSE(Upload(client, "legit.txt", "served").empty());
}

std::string UploadHead(const std::string& path, std::size_t length, const std::string& extra = {}) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + ClientContentType() +
           "\r\nContent-Length: " + std::to_string(length) + "\r\n" + extra + "\r\n";
}

} // namespace

TEST(BadInput, OversizedHeaderBlocksAndTargetsAreRefused) {
    TestServer server;
    std::string flood = "GET /upload_page.php HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 200000; ++i)
        flood += "X-" + std::to_string(i) + ": y\r\n";
    const struct {
        const char* what;
        std::string request;
        const char* status;
    } cases[] = {
        {"200,000 small headers", flood + "\r\n", "HTTP/1.1 431 "},
        {"one header of 1 MiB",
         "GET /upload_page.php HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1 << 20, 'b') +
             "\r\n\r\n",
         "HTTP/1.1 431 "},
        {"a target of 10 MiB",
         "GET /" + std::string(10 << 20, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 414 "},
    };
    for (const auto& c : cases) {
        Connection connection(server.port());
        ASSERT_TRUE(connection.connected());
        connection.send(c.request); // may be cut short: the service answers and closes early
        const std::string reply = connection.head();
        EXPECT_TRUE(reply.starts_with(c.status)) << c.what << ": " << StatusLine(reply);
    }
    ExpectServing(server);
}

TEST(BadInput, MalformedLengthsAndTargetsGet400) {
    TestServer server;
    TestClient client("127.0.0.1", server.port());
    const std::string path = FreshUploadPath(client);
    const std::string body = ClientBody("a.txt", "abc");
    const struct {
        const char* what;
        std::string request;
        const char* status;
    } cases[] = {
        {"Content-Length: -5",
         "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: " + ClientContentType() +
             "\r\nContent-Length: -5\r\n\r\n" + body,
         "HTTP/1.1 400 "},
        {"Content-Length: abc",
         "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n", "HTTP/1.1 400 "},
        {"Content-Length past 64 bits",
         "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999999\r\n\r\n",
         "HTTP/1.1 4"},
        {"two lengths that differ",
         "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
         "HTTP/1.1 400 "},
        {"a length beside chunks",
         "POST " + path +
             " HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"
             "5\r\nabcde\r\n0\r\n\r\n",
         "HTTP/1.1 400 "},
        {"a bad percent sign", "GET /upload_page.php%zz HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 400 "},
        {"a target without a slash", "GET upload_page.php HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 400 "},
        {"no version", "GET /upload_page.php\r\nHost: x\r\n\r\n", "HTTP/1.1 4"},
        {"a version from the future", "GET /upload_page.php HTTP/7.0\r\nHost: x\r\n\r\n",
         "HTTP/1.1 505 "},
    };
    for (const auto& c : cases) {
        Connection connection(server.port());
        connection.send(c.request);
        const std::string reply = connection.head();
        EXPECT_TRUE(reply.starts_with(c.status)) << c.what << ": " << StatusLine(reply);
        EXPECT_EQ(reply.find(kMarker), std::string::npos) << c.what;
    }
    EXPECT_EQ(server.storedCount(), 0u);
    EXPECT_EQ(FilesIn(server.dataDir() / "store"), 0u);
    ExpectServing(server);
}

TEST(BadInput, TraversalInAnyPartOfTheAddressReachesNothing) {
    TestServer server;
    const std::string stored = server.storeBytes("kept.txt", "kept bytes");
    const std::string id = stored.substr(1, stored.find('/', 1) - 1);
    TestClient client("127.0.0.1", server.port());
    for (const std::string& target : std::vector<std::string>{
             "/../../../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/index.sqlite3", "/lock",
             "/store/" + id, "/" + id + "/download/..%2F..%2Findex.sqlite3",
             "/" + id + "/download/../../index.sqlite3",
             "/..%2Fstore%2F" + id + "/download/kept.txt", "/%2E%2E%2Fstore/download/" + id,
             "/upload_page.php/../index.sqlite3", "/" + id + "%00/download/kept.txt",
             "/" + id + "/download/kept.txt%00.png", "/" + id + "/download/kept.txt/..",
             "/" + id + "/download/%2e%2e"}) {
        const auto answer = client.get(target);
        ASSERT_TRUE(answer) << target;
        EXPECT_GE(answer->status, 400) << target;
        EXPECT_LT(answer->status, 500) << target;
        EXPECT_EQ(answer->body.find("SQLite format"), std::string::npos) << target;
        EXPECT_EQ(answer->body.find("kept bytes"), std::string::npos) << target;
    }
    // In the query and in the sent file name: the session is unknown, the name loses its folders.
    const auto badSession = client.post("/upload.php?sid=../../index.sqlite3&action=upload",
                                        ClientBody("a.txt", "x"), ClientContentType());
    ASSERT_TRUE(badSession);
    EXPECT_EQ(badSession->status, 403);
    const std::string page = Upload(client, "../../../../tmp/evil.txt", "evil");
    EXPECT_EQ(HarvestLikeTheClient(page).name, "evil.txt");
    EXPECT_FALSE(std::filesystem::exists(server.dataDir() / ".." / "evil.txt"));
    EXPECT_EQ(FilesIn(server.dataDir() / "store"), 2u);
}

TEST(BadInput, AnUploadCutAnywhereStoresNothing) {
    // The server can miss an end of stream that arrives with the last bytes; its idle time-out
    // closes such a connection all the same.
    ServiceOptions options;
    options.server.idleTimeout = std::chrono::seconds(1);
    TestServer server(options);
    TestClient client("127.0.0.1", server.port());
    const std::string body = ClientBody("cut.bin", std::string(200000, 'c'));
    const std::string head = UploadHead(FreshUploadPath(client), body.size());
    const std::string whole = head + body;
    // In the request line, the header block, a part's headers, the file, the close delimiter.
    for (const std::size_t cut :
         {std::size_t(10), head.size() - 3, head.size(), head.size() + 40, head.size() + 150,
          head.size() + 100000, whole.size() - 70, whole.size() - 3}) {
        const std::string request = UploadHead(FreshUploadPath(client), body.size()) + body;
        auto connection = std::make_unique<Connection>(server.port());
        connection->send(request.substr(0, cut));
        connection.reset(); // the sender goes away mid-request
    }
    // Every cut connection is gone within the idle time-out; none left a file behind.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (FilesIn(server.dataDir() / "store") > 0 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(FilesIn(server.dataDir() / "store"), 0u);
    EXPECT_EQ(server.storedCount(), 0u);
    ExpectServing(server);
}

TEST(BadInput, ContinueIsTheServicesToGive) {
    ServiceOptions options;
    options.maxUpload = 1000;
    TestServer server(options);
    TestClient client("127.0.0.1", server.port());
    const std::string expect = "Expect: 100-continue\r\n";
    {
        // Over the limit: refused before the body, with no 100 Continue.
        Connection connection(server.port());
        connection.send(UploadHead(FreshUploadPath(client), 5000000, expect));
        const std::string reply = connection.head();
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 413 ")) << StatusLine(reply);
    }
    {
        // A stale session: the same.
        Connection connection(server.port());
        connection.send(UploadHead("/upload.php?sid=AAAAAAAAAA&action=upload", 500, expect));
        const std::string reply = connection.head();
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 403 ")) << StatusLine(reply);
    }
    {
        // A good one is told to go on, and stored once its body came.
        const std::string body = ClientBody("go.txt", "go on");
        Connection connection(server.port());
        connection.send(UploadHead(FreshUploadPath(client), body.size(), expect));
        const std::string interim = connection.head();
        EXPECT_TRUE(interim.starts_with("HTTP/1.1 100 Continue\r\n")) << StatusLine(interim);
        connection.send(body);
        const std::string reply = connection.head();
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 ")) << StatusLine(reply);
    }
    EXPECT_EQ(server.storedCount(), 1u);
}

TEST(BadInput, SlowHeaderBlocksAreCutOffWhileOthersAreServed) {
    ServiceOptions options;
    options.server.headerDeadline = std::chrono::milliseconds(500);
    TestServer server(options);
    constexpr int kSlow = 50;
    std::vector<std::unique_ptr<Connection>> slow;
    for (int i = 0; i < kSlow; ++i)
        slow.push_back(std::make_unique<Connection>(server.port()));
    const std::string request = "GET /upload_page.php HTTP/1.1\r\nHost: x\r\n\r\n";
    // One byte a tenth of a second each, for far longer than the deadline.
    int cutOff = 0;
    for (std::size_t at = 0; at < request.size() && cutOff < kSlow; ++at) {
        cutOff = 0;
        for (auto& connection : slow)
            cutOff += connection->send(request.substr(at, 1)) && !connection->closed() ? 0 : 1;
        ExpectServing(server);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (auto& connection : slow)
            if (!connection->closed())
                connection->receive(std::chrono::milliseconds(0));
    }
    for (auto& connection : slow) {
        connection->receive(std::chrono::seconds(5));
        EXPECT_TRUE(connection->closed()) << "a slow header block was cut off";
    }
}
