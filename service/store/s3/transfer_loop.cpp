#include "transfer_loop.h"

#include <curl/curl.h>

#include <algorithm>
#include <iterator>
#include <new>

namespace orvanta::service {

namespace {

// The loop looks at its commands at least this often, should a wake-up be missed.
constexpr int kPollMilliseconds = 1000;

} // namespace

void TransferLoop::MultiCleanup::operator()(CURLM* multi) const {
    curl_multi_cleanup(multi);
}

TransferLoop::TransferLoop() : multi_(curl_multi_init()) {
    if (!multi_)
        throw std::bad_alloc();
    thread_ = std::thread([this] { run(); });
}

// Transfers still running are dropped unfinished: their owners are gone by then.
TransferLoop::~TransferLoop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    curl_multi_wakeup(multi_.get());
    thread_.join();
    for (const auto& [handle, transfer] : running_)
        curl_multi_remove_handle(multi_.get(), handle);
}

void TransferLoop::start(std::shared_ptr<LoopTransfer> transfer, std::chrono::milliseconds after) {
    post({Command::Start, std::move(transfer), Clock::now() + after});
}

void TransferLoop::unpause(std::shared_ptr<LoopTransfer> transfer) {
    post({Command::Unpause, std::move(transfer), {}});
}

void TransferLoop::cancel(std::shared_ptr<LoopTransfer> transfer) {
    post({Command::Cancel, std::move(transfer), {}});
}

void TransferLoop::post(Posted posted) {
    {
        std::lock_guard lock(mutex_);
        commands_.push_back(std::move(posted));
    }
    curl_multi_wakeup(multi_.get());
}

int TransferLoop::untilNextDue() const {
    if (due_.empty())
        return kPollMilliseconds;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(due_.begin()->first - Clock::now()).count();
    return int(std::clamp<long long>(left, 0, kPollMilliseconds));
}

// A command for a transfer that has finished already does nothing.
void TransferLoop::apply(Command command, const std::shared_ptr<LoopTransfer>& transfer) {
    CURL* handle = transfer->handle();
    const bool running = running_.contains(handle);
    switch (command) {
    case Command::Start:
        if (running)
            return;
        if (curl_multi_add_handle(multi_.get(), handle) == CURLM_OK)
            running_.emplace(handle, transfer);
        else
            transfer->finished(CURLE_OUT_OF_MEMORY);
        return;
    case Command::Unpause:
        if (running)
            curl_easy_pause(handle, CURLPAUSE_CONT);
        return;
    case Command::Cancel:
        if (running) {
            curl_multi_remove_handle(multi_.get(), handle);
            running_.erase(handle);
        }
        for (auto at = due_.begin(); at != due_.end();)
            at = at->second == transfer ? due_.erase(at) : std::next(at);
        return;
    }
}

void TransferLoop::run() {
    std::vector<Posted> commands;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
            commands.swap(commands_);
        }
        for (Posted& posted : commands) {
            if (posted.command == Command::Start && posted.due > Clock::now())
                due_.emplace(posted.due, std::move(posted.transfer));
            else
                apply(posted.command, posted.transfer);
        }
        commands.clear();
        while (!due_.empty() && due_.begin()->first <= Clock::now()) {
            const std::shared_ptr<LoopTransfer> transfer = std::move(due_.begin()->second);
            due_.erase(due_.begin());
            apply(Command::Start, transfer);
        }
        int active = 0;
        curl_multi_perform(multi_.get(), &active);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            const auto at = running_.find(message->easy_handle);
            if (at == running_.end())
                continue;
            const std::shared_ptr<LoopTransfer> done = std::move(at->second);
            running_.erase(at);
            const int result = message->data.result;
            curl_multi_remove_handle(multi_.get(), done->handle());
            done->finished(result);
        }
        curl_multi_poll(multi_.get(), nullptr, 0, untilNextDue(), nullptr);
    }
}

} // namespace orvanta::service
