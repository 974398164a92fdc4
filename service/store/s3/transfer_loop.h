#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

typedef void CURL;
typedef void CURLM;

namespace orvanta::service {

// A transfer the loop drives: its handle is set up by its owner, and its callbacks (the handle's
// own and finished()) run on the loop's thread.
class LoopTransfer {
public:
    virtual ~LoopTransfer() = default;
    virtual CURL* handle() = 0;
    // The transfer is over, with libcurl's result; the loop lets go of it then.
    virtual void finished(int result) = 0;
};

// One thread that drives a node's transfers to the object store together on libcurl's multi
// interface: a request waiting on the store holds neither a worker nor a thread of its own.
class TransferLoop {
public:
    TransferLoop();
    ~TransferLoop();
    TransferLoop(const TransferLoop&) = delete;
    TransferLoop& operator=(const TransferLoop&) = delete;

    // From any thread: the loop holds the transfer until it has finished or is cancelled. It
    // starts once `after` has passed.
    void start(std::shared_ptr<LoopTransfer> transfer,
               std::chrono::milliseconds after = std::chrono::milliseconds(0));
    // From any thread: a transfer its write callback paused goes on.
    void unpause(std::shared_ptr<LoopTransfer> transfer);
    // From any thread: the transfer stops where it is, and finished() is not called.
    void cancel(std::shared_ptr<LoopTransfer> transfer);

private:
    using Clock = std::chrono::steady_clock;
    enum class Command { Start, Unpause, Cancel };
    struct Posted {
        Command command;
        std::shared_ptr<LoopTransfer> transfer;
        Clock::time_point due;
    };
    void run();
    void apply(Command command, const std::shared_ptr<LoopTransfer>& transfer);
    void post(Posted posted);
    int untilNextDue() const;

    struct MultiCleanup {
        void operator()(CURLM* multi) const;
    };
    std::unique_ptr<CURLM, MultiCleanup> multi_;
    std::mutex mutex_;
    std::vector<Posted> commands_;
    bool stopping_ = false;
    std::multimap<Clock::time_point, std::shared_ptr<LoopTransfer>> due_; // the loop's own
    std::unordered_map<CURL*, std::shared_ptr<LoopTransfer>> running_;    // the loop's own
    std::thread thread_;
};

} // namespace orvanta::service
