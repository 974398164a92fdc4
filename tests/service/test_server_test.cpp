// The test server's misbehaviour knobs, seen from a raw connection.
#include "service_client.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

using namespace orvanta::service;

namespace {

// "Connection: close" asks the server to close once it has answered, so a finished answer ends
// with a close while a stalled one shows up as silence.
std::string Get(const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

// Passing each knob through a function keeps GCC 12 from a false maybe-uninitialized warning on
// tables of them.
Misbehaviour Knob(Misbehaviour m) {
    return m;
}

// The leading "\r\n" ties the match to the start of a line and the trailing one to its end, so
// "Content-Length: 100000" doesn't match "Content-Length: 1000001". The second test covers the
// last header, when the head carries no line break after it. The comparison is case-sensitive.
bool HasHeader(const RawReply& reply, const std::string& line) {
    return reply.head().find("\r\n" + line + "\r\n") != std::string::npos ||
           reply.head().ends_with("\r\n" + line);
}

} // namespace

TEST(TestServer, EachKnobDoesWhatItSays) {
    // The size puts the 1000-byte cut inside the file and the 200000-byte cut beyond its end, and
    // makes the drip five pieces of 20000 bytes.
    const std::string file(100000, 'f');
    const auto quiet = std::chrono::seconds(1); // far beyond any pause of a knob that behaves
    Misbehaviour drip;
    drip.dripBytes = 20000;
    drip.dripInterval = std::chrono::milliseconds(30);
    const struct {
        const char* what;
        Misbehaviour knob;
        // Compared as a prefix, so the empty string of the long delay accepts whatever head there
        // is; that row rests on its empty body and on wentQuiet.
        std::string statusLine;
        std::string header; // a header line the answer must have, or empty
        std::string body;   // what arrives before the connection closes or goes quiet
        bool wentQuiet;
    } cases[] = {
        {"behaving", Knob({}), "HTTP/1.1 200 OK", "Content-Length: 100000", file, false},
        {"a short delay", Knob({.delay = std::chrono::milliseconds(50)}), "HTTP/1.1 200 OK",
         "Content-Length: 100000", file, false},
        {"a delay longer than the client waits", Knob({.delay = std::chrono::hours(1)}), "", "", "",
         true},
        {"a status", Knob({.status = 503}), "HTTP/1.1 503 Service Unavailable", "", "", false},
        {"a cut", Knob({.cutAfterBytes = 1000}), "HTTP/1.1 200 OK", "Content-Length: 100000",
         file.substr(0, 1000), false},
        {"a cut past the end", Knob({.cutAfterBytes = 200000}), "HTTP/1.1 200 OK",
         "Content-Length: 100000", file, false},
        {"a longer Content-Length", Knob({.contentLength = "200000"}), "HTTP/1.1 200 OK",
         "Content-Length: 200000", file, false},
        {"a Content-Length that is no number", Knob({.contentLength = "lots"}), "HTTP/1.1 200 OK",
         "Content-Length: lots", file, false},
        {"no Content-Length", Knob({.omitContentLength = true}), "HTTP/1.1 200 OK", "", file,
         false},
        {"a drip", drip, "HTTP/1.1 200 OK", "Content-Length: 100000", file, false},
        {"a stall", Knob({.stall = true}), "HTTP/1.1 200 OK", "Content-Length: 100000", "", true},
        {"a stall after some bytes", Knob({.cutAfterBytes = 1000, .stall = true}),
         "HTTP/1.1 200 OK", "Content-Length: 100000", file.substr(0, 1000), true},
    };
    for (const auto& c : cases) {
        // A new server for each row keeps one row's knob from reaching the next.
        TestServer server;
        const std::string path = server.storeBytes("f.bin", file);
        server.misbehave(Route::Download, c.knob);
        const RawReply reply = RawExchange(server.port(), Get(path), quiet);
        EXPECT_TRUE(reply.head().starts_with(c.statusLine)) << c.what << ": " << reply.head();
        if (!c.header.empty()) {
            EXPECT_TRUE(HasHeader(reply, c.header)) << c.what << ": " << reply.head();
        }
        // A status of 0 leaves the normal answer in place. With another status the row's body is
        // not compared, because the error answer may bring its own text; it just must not contain
        // kMarker.
        if (c.knob.status == 0)
            EXPECT_TRUE(reply.body() == c.body)
                << c.what << ": " << reply.body().size() << " bytes";
        else
            EXPECT_EQ(reply.body().find(kMarker), std::string::npos) << c.what;
        EXPECT_EQ(reply.wentQuiet, c.wentQuiet) << c.what;
        // With neither a length nor chunked coding, the closing of the connection is what marks
        // the end of the body.
        if (c.knob.omitContentLength) {
            EXPECT_EQ(reply.head().find("Content-Length"), std::string::npos);
            EXPECT_EQ(reply.head().find("chunked"), std::string::npos);
        }
        // Two reads are enough to show a pause; asking for all five pieces would fail whenever TCP
        // delivers some of them together.
        if (c.knob.dripBytes > 0) {
            EXPECT_GE(reply.reads, 2) << "the pieces arrive apart";
        }
        // Leaving the scope stops the server, stalled or delayed answers included.
    }
}

TEST(TestServer, KnobsReachEveryRouteAndCanBeCleared) {
    TestServer server;
    TestClient client("127.0.0.1", server.port());
    server.misbehave(Route::UploadPage, {.status = 500});
    EXPECT_EQ(client.get("/upload_page.php")->status, 500);
    EXPECT_THROW(FreshUploadPath(client), std::runtime_error);
    // The upload page has to work again before the next line, since FreshUploadPath throws while
    // that route answers 500.
    server.behave();
    const std::string path = FreshUploadPath(client);

    server.misbehave(Route::UploadPost, {.status = 503});
    const auto refused = client.post(path, ClientBody("a.txt", "abc"), ClientContentType());
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(server.storedCount(), 0u) << "a status in place of the answer stores nothing";

    // This takes the place of the 503 set on the same route, so the upload is now stored and just
    // its answer is cut short.
    server.misbehave(Route::UploadPost, {.cutAfterBytes = 20});
    const auto cut =
        client.post(FreshUploadPath(client), ClientBody("a.txt", "abc"), ClientContentType());
    EXPECT_FALSE(cut) << "the answer breaks off";
    EXPECT_EQ(server.storedCount(), 1u) << "the upload itself went through";

    server.behave();
    EXPECT_FALSE(Upload(client, "b.txt", "abc").empty());
}

TEST(TestServer, AStallEndsWhenTheRouteBehavesAgain) {
    TestServer server;
    const std::string path = server.storeBytes("f.bin", "stalled");
    server.misbehave(Route::Download, Knob({.stall = true}));
    // The pause lets the request reach the stall first. If behave() ran before it, the test would
    // still pass without having seen a stall.
    std::thread behaveSoon([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        server.behave();
    });
    // The hang guard is far beyond the moment the route behaves again.
    const RawReply reply = RawExchange(server.port(), Get(path), std::chrono::seconds(20));
    // The thread uses the server by reference, so it must end before the server goes; destroying
    // an unjoined std::thread would also terminate the program.
    behaveSoon.join();
    EXPECT_TRUE(reply.head().starts_with("HTTP/1.1 200 OK")) << reply.head();
    EXPECT_FALSE(reply.wentQuiet) << "the stalled connection was closed";
}

TEST(TestServer, StoresFilesDirectly) {
    TestServer server;
    TestClient client("127.0.0.1", server.port());
    const std::filesystem::path source = server.dataDir() / "source.bin";
    // The temporary stream is flushed and closed at the end of this statement, so storeFile finds
    // the whole content on disk.
    std::ofstream(source, std::ios::binary) << AllByteValues(1000);
    const std::string path = server.storeFile("big file.bin", source);
    EXPECT_TRUE(path.ends_with("/download/big%20file.bin")) << path;
    EXPECT_TRUE(client.get(path)->body == AllByteValues(1000));
    // The source file also lies under dataDir(), yet it doesn't count as stored.
    EXPECT_EQ(server.storedCount(), 1u);
}
