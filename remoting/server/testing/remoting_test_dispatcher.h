// Test helper: a dispatcher thread that runs the server's calls one after another, as a sequential
// queue of the application would. Only tests include this header.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "remoting/server/remoting_server.h"

namespace Vesk::Testing {

class RemotingTestDispatcher {
public:
    RemotingTestDispatcher() : worker([this] { Run(); }) {}
    ~RemotingTestDispatcher() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        worker.join();  // runs what is queued, then ends
    }
    RemotingTestDispatcher(const RemotingTestDispatcher&) = delete;
    RemotingTestDispatcher& operator=(const RemotingTestDispatcher&) = delete;

    void Post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex);
            jobs.push_back(std::move(job));
        }
        wake.notify_all();
    }
    std::thread::id Id() const { return worker.get_id(); }

    // The request callback: ExecuteCall, then CompleteCall, on the dispatcher.
    RemotingServer::RequestCallback Callback() {
        return [this](RemotingServer& server, RemotingFunctionCall* call) {
            if (call == nullptr) {
                return;
            }
            Post([&server, call] {
                server.ExecuteCall(call);
                server.CompleteCall(call);
            });
        };
    }

private:
    void Run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || !jobs.empty(); });
                if (jobs.empty()) {
                    return;
                }
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    std::thread worker;
};

}  // namespace Vesk::Testing
