// What a transfer makes of peers that misbehave: decoding asked for or not, caps on the head and
// on a page, time-outs (shortened by the test) and the words of every failure.
#include "early_refusal_origin.h"
#include "http_test_server.h"
#include "loopback_ports.h"
#include "scripted_server.h"
#include "tinyproxy_process.h"
#include "transfer_fixture.h"

#include <optional>
#include <vector>

namespace orvanta {
namespace {

using namespace std::chrono_literals;

std::string DecodedText() {
    std::string text;
    for (int i = 0; i < 3; ++i)
        text += "decoded text, as the server meant it\n";
    return text;
}

// DecodedText() compressed as gzip and as zlib ("deflate").
const std::string kGzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x4b\x49\x4d\xce\x4f\x49\x4d\x51"
                        "\x28\x49\xad\x28\xd1\x51\x48\x2c\x56\x28\xc9\x48\x55\x28\x4e\x2d\x2a\x4b"
                        "\x2d\x52\xc8\x4d\x4d\xcc\x2b\x51\xc8\x2c\xe1\x4a\xa1\x9a\x22\x00\x7d\x3c"
                        "\x9a\x09\x6f\x00\x00\x00",
                        60);
const std::string kDeflate("\x78\x9c\x4b\x49\x4d\xce\x4f\x49\x4d\x51\x28\x49\xad\x28\xd1\x51\x48"
                           "\x2c\x56\x28\xc9\x48\x55\x28\x4e\x2d\x2a\x4b\x2d\x52\xc8\x4d\x4d\xcc"
                           "\x2b\x51\xc8\x2c\xe1\x4a\xa1\x9a\x22\x00\xae\xb8\x27\x64",
                           48);

std::string Answer(const std::string& fields, const std::string& body) {
    return "HTTP/1.1 200 OK\r\n" + fields + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

TransferSettings Short() {
    TransferSettings settings;
    settings.connectTimeout = 300ms;
    settings.idleTimeout = 1s;
    return settings;
}

TEST(Decoding, EveryAnnouncedEncodingIsDecodedAskedForOrNot) {
    struct Case {
        const char* name;
        std::string answer;
        std::vector<std::pair<QByteArray, QByteArray>> requestFields;
    };
    const std::vector<Case> cases = {
        {"gzip", Answer("Content-Encoding: gzip\r\n", kGzip), {}},
        {"deflate", Answer("Content-Encoding: deflate\r\n", kDeflate), {}},
        // As a server that sends its stored .gz whatever the request said.
        {"gzip unasked",
         Answer("Content-Encoding: gzip\r\n", kGzip),
         {{"Accept-Encoding", "identity"}}},
        {"gzip in chunks",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" +
             std::string("1e\r\n") + kGzip.substr(0, 30) + "\r\n1e\r\n" + kGzip.substr(30) +
             "\r\n0\r\n\r\n",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.answer);
        TransferClient client;
        TransferRequest request = Get(server.url("/file.txt"));
        request.headers = c.requestFields;
        const auto transfer = RunToEnd(client, request);
        ASSERT_FALSE(transfer->failure()) << Cause(*transfer);
        EXPECT_EQ(Text(transfer->takeBody()), DecodedText());
    }
}

TEST(Caps, AHeadOrAPageTooLargeFailsWithItsReason) {
    std::string flood = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 200000; ++i)
        flood += "X-Flood: " + std::to_string(i) + "\r\n";
    flood += "Content-Length: 2\r\n\r\nhi";
    const std::string longLine =
        "HTTP/1.1 200 OK\r\nX-Long: " + std::string(1024 * 1024, 'a') + "\r\n\r\nhi";
    const std::string bigPage = std::string(16 * 1024 * 1024 + 1, 'p');
    struct Case {
        const char* name;
        std::string answer;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {"200,000 header lines", flood, "the server's answer has a header larger than 300 KiB"},
        {"one header line of 1 MiB", longLine, "the server's answer is not valid HTTP"},
        {"a page over 16 MiB with its length", Answer("", bigPage),
         "the page is larger than 16 MiB"},
        {"a page over 16 MiB ended by closing",
         "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + bigPage,
         "the page is larger than 16 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.answer);
        TransferClient client;
        const auto transfer = RunToEnd(client, Get(server.url("/")));
        EXPECT_EQ(Cause(*transfer), c.cause);
        EXPECT_TRUE(transfer->takeBody().isEmpty());
    }
}

TEST(Caps, AStreamHasNoPageCap) {
    const std::string big(17 * 1024 * 1024, 's');
    ScriptedServer server(Answer("", big));
    TransferClient client;
    const auto transfer = client.start(Get(server.url("/")), BodyDelivery::Stream);
    uint64_t got = 0;
    char buffer[65536];
    while (!transfer->atEnd()) {
        transfer->waitForBytes();
        got += transfer->read(buffer, sizeof buffer);
    }
    EXPECT_FALSE(transfer->failure()) << Cause(*transfer);
    EXPECT_EQ(got, big.size());
}

TEST(Failures, EachEndsWithItsReasonInWords) {
    const RefusingPort refusing;
    const UnansweredPort unanswered;
    ScriptedServer silent({{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", {}}},
                          ScriptedServer::Ending::Hold);
    ScriptedServer never({}, ScriptedServer::Ending::Hold);
    ScriptedServer drip(ScriptedServer::Drip("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n",
                                             std::string(100, 'd'), 200ms),
                        ScriptedServer::Ending::Hold);
    ScriptedServer badChunk("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                            "10\r\n0123456789abcdef\r\nzz\r\nmore\r\n0\r\n\r\n");
    ScriptedServer cut("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this");
    ScriptedServer digitsThenText("HTTP/1.1 200 OK\r\nContent-Length: 4abc\r\n\r\n<p>a page</p>");
    ScriptedServer garbage("this is not HTTP at all\r\n\r\n");
    ScriptedServer nothing(std::vector<ScriptStep>{});
    ScriptedServer toFtp("HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/file\r\n"
                         "Content-Length: 0\r\n\r\n");
    HttpTestServer loop([](const ServedRequest& request) {
        return ServedAnswer{302, {{"Location", request.path + "x"}}, ""};
    });
    // Only the connection that is never accepted waits out a short connect limit: a loaded
    // machine's name lookup may take longer than that and is not what the others show.
    struct Case {
        const char* name;
        std::string url;
        FailureKind kind;
        std::string cause;
        std::chrono::milliseconds connectTimeout = 10s;
    };
    const std::string origin = "http://127.0.0.1:";
    const std::vector<Case> cases = {
        {"another scheme", "ftp://127.0.0.1/file", FailureKind::NotWebAddress,
         "it is not an http or https address"},
        {"a local file", "file:///etc/hostname", FailureKind::NotWebAddress,
         "it is not an http or https address"},
        {"a refused connection", origin + std::to_string(refusing.port()) + "/",
         FailureKind::Refused, "the server refused the connection"},
        {"a name that does not resolve", "http://no-such-host.invalid/", FailureKind::HostNotFound,
         "the server's name was not found"},
        {"a connection never accepted", origin + std::to_string(unanswered.port()) + "/",
         FailureKind::ConnectTimeout, "no connection within 300 milliseconds", 300ms},
        {"no answer at all", never.url("/"), FailureKind::IdleTimeout,
         "no data arrived for 1 second"},
        {"a head and then nothing", silent.url("/"), FailureKind::IdleTimeout,
         "no data arrived for 1 second"},
        {"one byte every 200 ms", drip.url("/"), FailureKind::TooSlow,
         "the data arrived slower than 1,024 bytes a second for 1 second"},
        {"a bad chunk size", badChunk.url("/"), FailureKind::Malformed,
         "the server's answer is not valid HTTP"},
        {"cut short of its length", cut.url("/"), FailureKind::Closed,
         "the server closed the connection before the page was complete"},
        {"a length with text after its digits", digitsThenText.url("/"), FailureKind::Malformed,
         "the server's answer gives a length that cannot be read"},
        {"not HTTP", garbage.url("/"), FailureKind::Malformed,
         "the server's answer is not valid HTTP"},
        {"closed without a word", nothing.url("/"), FailureKind::Closed,
         "the server closed the connection before the page was complete"},
        {"a redirect to ftp", toFtp.url("/"), FailureKind::RedirectNotWeb,
         "it redirects to an address that is not http or https"},
        {"a redirect loop", loop.url("/a"), FailureKind::TooManyRedirects,
         "it redirects too many times"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransferSettings settings = Short();
        settings.connectTimeout = c.connectTimeout;
        TransferClient client(settings);
        const auto transfer = RunToEnd(client, Get(c.url));
        ASSERT_TRUE(transfer->failure());
        EXPECT_EQ(Cause(*transfer), c.cause);
        EXPECT_EQ(transfer->failure()->kind, c.kind);
        EXPECT_TRUE(transfer->takeBody().isEmpty());
    }
}

RequestBody BytesOf(size_t size) {
    return RequestBody{{QByteArray(qsizetype(size), 'b')}};
}

// A body over 1 MiB waits for the server's go-ahead; a smaller one goes at once, and a server
// that is asked sends the go-ahead and gets the body whole.
TEST(EarlyRefusal, OnlyABodyOverOneMebibyteAsksToContinue) {
    HttpTestServer recorder([](const ServedRequest& request) {
        return ServedAnswer{200, {}, std::to_string(request.body.size())};
    });
    TransferClient client(Short());
    for (const size_t size : {size_t(1) << 20, (size_t(1) << 20) + 1}) {
        SCOPED_TRACE(size);
        const auto transfer = RunToEnd(client, Post(recorder.url("/up"), BytesOf(size)));
        ASSERT_FALSE(transfer->failure()) << Cause(*transfer);
        EXPECT_EQ(Text(transfer->takeBody()), std::to_string(size));
        const std::optional<std::string> expect = recorder.requests().back().header("Expect");
        if (size > (1u << 20)) {
            EXPECT_EQ(expect, "100-continue");
        } else {
            EXPECT_FALSE(expect);
        }
    }
}

// The refusal is the answer, whether it comes before the body (asked to continue) or while the
// body is being sent and the connection is then reset.
TEST(EarlyRefusal, ARefusalBeforeAResetIsTheAnswer) {
    EarlyRefusalOrigin origin;
    TransferClient client(Short());
    for (const size_t size : {size_t(200) << 10, size_t(8) << 20}) {
        SCOPED_TRACE(size);
        const auto transfer = RunToEnd(client, Post(origin.url("/upload.php"), BytesOf(size)));
        EXPECT_FALSE(transfer->failure()) << Cause(*transfer);
        ASSERT_TRUE(transfer->headReady());
        EXPECT_EQ(transfer->head().status, 413);
        EXPECT_EQ(transfer->head().reason, "Content Too Large");
        if (size > (1u << 20)) {
            EXPECT_EQ(transfer->sent(), 0u) << "the body waits for the go-ahead";
        }
    }
    const std::vector<std::string> heads = origin.postHeads();
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(heads[0].find("Expect:"), std::string::npos);
    EXPECT_NE(heads[1].find("Expect: 100-continue"), std::string::npos);
}

// A success cut short stays a failure: its body is the data.
TEST(EarlyRefusal, ASuccessCutByAResetStaysAFailure) {
    ScriptedServer cut("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this");
    TransferClient client(Short());
    const auto transfer = RunToEnd(client, Post(cut.url("/up"), BytesOf(10)));
    ASSERT_TRUE(transfer->failure());
    EXPECT_EQ(transfer->failure()->kind, FailureKind::Closed);
}

TEST(Failures, TheLimitsOfTheSettingsEndATransferInTheirOwnWords) {
    ScriptedServer drip(ScriptedServer::Drip("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n",
                                             std::string(100, 'd'), 100ms),
                        ScriptedServer::Ending::Hold);
    struct Case {
        const char* name;
        TransferSettings settings;
        FailureKind kind;
        std::string cause;
    };
    TransferSettings slower = Short();
    slower.lowSpeedLimit = 20000;
    slower.idleTimeout = 2s;
    TransferSettings limited = Short();
    limited.idleTimeout = 10s;
    limited.maxTime = 700ms;
    const std::vector<Case> cases = {
        {"a speed limit of the settings", slower, FailureKind::TooSlow,
         "the data arrived slower than 20,000 bytes a second for 2 seconds"},
        {"a time limit for the whole transfer", limited, FailureKind::TimeLimit,
         "it took longer than 700 milliseconds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransferClient client(c.settings);
        const auto transfer = RunToEnd(client, Get(drip.url("/")));
        ASSERT_TRUE(transfer->failure());
        EXPECT_EQ(Cause(*transfer), c.cause);
        EXPECT_EQ(transfer->failure()->kind, c.kind);
    }
}

TEST(Failures, ARefusingProxyIsNamedAsTheProxy) {
    const RefusingPort refusing;
    HttpTestServer server([](const ServedRequest&) { return ServedAnswer{200, {}, "here"}; });
    const QByteArray proxy = "127.0.0.1:" + QByteArray::number(refusing.port());
    const ScopedEnvironment http("http_proxy", "http://" + proxy);
    const ScopedEnvironment none("no_proxy", "");
    TransferClient client(Short());
    const auto transfer = RunToEnd(client, Get(server.url("/")));
    ASSERT_TRUE(transfer->failure());
    EXPECT_EQ(Cause(*transfer), "the proxy " + proxy.toStdString() + " refused the connection");
    EXPECT_EQ(transfer->failure()->kind, FailureKind::ProxyRefused);
}

TEST(Addresses, AreShownWithoutTheirUserOrPassword) {
    EXPECT_EQ(ShownAddress(QUrl("http://someone:secret@example.org:8080/path?q=1")),
              "http://example.org:8080/path?q=1");
}

} // namespace
} // namespace orvanta
