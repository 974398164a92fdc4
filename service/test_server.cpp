#include "test_server.h"

#include "file_name.h"
#include "pages.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orvanta::service {

namespace {

constexpr const char* PreemptMessage = "The test server was told to answer so.";
constexpr auto Slice = std::chrono::milliseconds(5);

std::filesystem::path FreshTemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvanta-service-XXXXXX");
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("Cannot create a temporary folder in " +
                                 std::filesystem::temp_directory_path().string());
    return pattern;
}

} // namespace

class TestServer::Shaper : public AnswerShaper {
public:
    void set(Route route, const Misbehaviour& m) {
        std::lock_guard lock(mutex_);
        routes_[route] = m;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        routes_.clear();
    }
    void stop() { stopping_ = true; }

    bool preempt(Route route, httplib::Response& response) override {
        const auto m = lookup(route);
        if (!m || m->status == 0)
            return false;
        Answer page;
        page.status = m->status;
        page.contentType = "text/html; charset=utf-8";
        page.page = RefusalPageHtml(m->status, PreemptMessage);
        shape(route, page, *m, response);
        return true;
    }

    void deliver(Route route, const Answer& answer, httplib::Response& response) override {
        if (const auto m = lookup(route))
            shape(route, answer, *m, response);
        else
            WriteAnswer(answer, response, stopping_);
    }

private:
    std::optional<Misbehaviour> lookup(Route route) {
        std::lock_guard lock(mutex_);
        const auto found = routes_.find(route);
        return found == routes_.end() ? std::nullopt : std::optional(found->second);
    }

    // Sleeps in short slices so that stopping is never held up; false once stopping.
    bool pause(std::chrono::milliseconds period) const {
        const auto until = std::chrono::steady_clock::now() + period;
        while (!stopping_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(Slice);
        return !stopping_;
    }

    bool stillStalls(Route route) {
        const std::optional<Misbehaviour> m = lookup(route);
        return m && m->stall;
    }

    void shape(Route route, const Answer& answer, const Misbehaviour& m,
               httplib::Response& response) {
        pause(m.delay);
        response.status = answer.status;
        const std::uint64_t size = answer.size();
        const std::uint64_t sent =
            m.cutAfterBytes ? std::min(*m.cutAfterBytes, size) : (m.stall ? 0 : size);
        const std::size_t piece = m.dripBytes > 0 ? m.dripBytes : SendChunk;
        auto buffer = std::make_shared<std::vector<char>>(piece);

        // Sends the body up to `sent`; then stalls, breaks the connection off, or ends it.
        auto provide = [this, route, answer, m, size, sent, buffer](std::size_t offset,
                                                                    httplib::DataSink& sink) {
            if (offset < sent) {
                if (offset > 0 && m.dripBytes > 0 && !pause(m.dripInterval))
                    return false;
                const std::size_t length =
                    std::size_t(std::min<std::uint64_t>(buffer->size(), sent - offset));
                try {
                    const std::size_t got = answer.read(offset, buffer->data(), length);
                    return got > 0 && sink.write(buffer->data(), got);
                } catch (const std::exception&) {
                    return false;
                }
            }
            // A stall lasts until the server stops or the route stops stalling, so that it does
            // not hold a worker for good.
            if (m.stall) {
                while (pause(std::chrono::milliseconds(50)) && stillStalls(route)) {
                }
                return false;
            }
            if (sent < size)
                return false;
            sink.done();
            return true;
        };

        // The headers are ours to choose: httplib adds no Content-Length to a provider without
        // one, and every connection closes after its answer.
        if (m.contentLength)
            response.set_header("Content-Length", *m.contentLength);
        else if (!m.omitContentLength)
            response.set_header("Content-Length", std::to_string(size));
        response.set_content_provider(answer.contentType, provide);
    }

    std::mutex mutex_;
    std::map<Route, Misbehaviour> routes_;
    std::atomic<bool> stopping_{false};
};

TestServer::TestServer() : TestServer(ServiceOptions{}) {}

TestServer::TestServer(const std::filesystem::path& dataDir)
    : TestServer([&] {
          ServiceOptions options;
          options.dataDir = dataDir;
          return options;
      }()) {}

TestServer::TestServer(ServiceOptions options) : shaper_(std::make_unique<Shaper>()) {
    ownsDataDir_ = options.dataDir.empty();
    dataDir_ = ownsDataDir_ ? FreshTemporaryFolder() : options.dataDir;
    options.host = "127.0.0.1";
    options.port = 0;
    options.dataDir = dataDir_;
    options.quiet = true;
    options.shaper = shaper_.get();
    try {
        service_ = std::make_unique<Service>(std::move(options));
    } catch (...) {
        if (ownsDataDir_)
            std::filesystem::remove_all(dataDir_);
        throw;
    }
}

TestServer::~TestServer() {
    shaper_->stop();
    service_->stop();
    service_.reset();
    if (ownsDataDir_) {
        std::error_code ignored;
        std::filesystem::remove_all(dataDir_, ignored);
    }
}

int TestServer::port() const {
    return service_->port();
}

std::string TestServer::host() const {
    return "127.0.0.1:" + std::to_string(port());
}

std::filesystem::path TestServer::dataDir() const {
    return dataDir_;
}

void TestServer::misbehave(Route route, Misbehaviour m) {
    shaper_->set(route, m);
}

void TestServer::behave() {
    shaper_->clear();
}

std::string TestServer::storeFile(const std::string& name, const std::filesystem::path& contents) {
    std::ifstream in(contents, std::ios::binary);
    if (!in)
        throw std::runtime_error("Cannot open " + contents.string());
    auto file = service_->store().receive();
    std::vector<char> buffer(SendChunk * 4);
    while (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0)
        file->write(std::string_view(buffer.data(), std::size_t(in.gcount())));
    if (in.bad())
        throw std::runtime_error("Cannot read " + contents.string());
    const StoredFile stored = service_->store().commit(std::move(file), StoredFileName(name));
    return DownloadPath(stored.id, stored.name);
}

std::string TestServer::storeBytes(const std::string& name, const std::string& bytes) {
    auto file = service_->store().receive();
    file->write(bytes);
    const StoredFile stored = service_->store().commit(std::move(file), StoredFileName(name));
    return DownloadPath(stored.id, stored.name);
}

size_t TestServer::storedCount() const {
    return service_->store().count();
}

} // namespace orvanta::service
