// GET /health: 200 while the files' store and index answer, 503 once they do not, for a balancer's
// check to take the node out and back in.
#include "test_client.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

using namespace orvanta::service;

namespace {

int HealthStatus(TestClient& client, const std::string& method = "GET") {
    const auto answer = method == "HEAD" ? client.head("/health") : client.get("/health");
    return answer ? answer->status : 0;
}

TEST(Health, AnswersWhetherTheStoreAnswers) {
    TestServer server;
    TestClient client("127.0.0.1", server.port());
    EXPECT_EQ(HealthStatus(client), 200);
    EXPECT_EQ(HealthStatus(client, "HEAD"), 200);
    const auto wrongMethod = client.post("/health", "", "text/plain");
    ASSERT_TRUE(wrongMethod);
    EXPECT_EQ(wrongMethod->status, 405);

    // The store folder gone: within about a second of checks shared, the node says so.
    const auto store = server.dataDir() / "store";
    const auto away = server.dataDir() / "store-away";
    std::filesystem::rename(store, away);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const auto down = client.get("/health");
    ASSERT_TRUE(down);
    EXPECT_EQ(down->status, 503);
    EXPECT_EQ(down->header("Retry-After"), "5");

    std::filesystem::rename(away, store);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(HealthStatus(client), 200);
}

} // namespace
