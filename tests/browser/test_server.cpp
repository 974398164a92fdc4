#include "test_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace {
constexpr qint64 kGiveUpAfterMs = 60000;
constexpr qint64 kBrieflyMs = 200;
} // namespace

TestServer::TestServer(const std::function<void(httplib::Server&, TestServer&)>& routes) {
    routes(server_, *this);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() is only heard once the server runs.
    while (!server_.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestServer::~TestServer() {
    stopping_ = true;
    server_.stop();
    thread_.join();
}

QString TestServer::url(const std::string& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(QString::fromStdString(path));
}

namespace {

// Waits for events without spinning; the ticker makes sure a wait always ends soon.
bool PumpWhile(const std::function<bool()>& going, qint64 limitMs) {
    QTimer ticker;
    ticker.start(5);
    QElapsedTimer clock;
    clock.start();
    while (going()) {
        if (clock.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace

bool PumpUntil(const std::function<bool()>& done) {
    return PumpWhile([&] { return !done(); }, kGiveUpAfterMs);
}

void PumpBriefly() {
    QElapsedTimer clock;
    clock.start();
    PumpWhile([&] { return clock.elapsed() < kBrieflyMs; }, kGiveUpAfterMs);
}
