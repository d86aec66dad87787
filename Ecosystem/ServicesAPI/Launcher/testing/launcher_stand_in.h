// Test helper: an in-process stand-in of the launcher API library. Methods answer from a script
// (a value streamed through the visitor, then completion, or an error) on a worker thread of its
// own, as the library does; events are pushed by the test to every live subscription of a name.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Ecosystem/ServicesAPI/Launcher/kzv_api.h"

namespace Vesk::ServicesAPI::Testing {

class LauncherStandIn {
public:
    using Stream = std::function<void(KZVValueVisitor* visitor)>;
    struct Script {
        Stream stream;  // may be empty: nothing streamed
        bool fails = false;
        int32_t code = 0;
        std::string message;
        std::string details;
    };
    struct SentRequest {
        std::string method;
        std::vector<std::pair<std::string, std::string>> arguments;
    };

    LauncherStandIn()
    {
        api.reserved[0] = api.reserved[1] = nullptr;
        api.Unsubscribe = [](KZVApi* a, void* key) { Of(a).DoUnsubscribe(key); };
        api.CreateRequest = [](KZVApi* a, const char* method) { return Of(a).DoCreateRequest(method); };
        api.Subscribe = [](KZVApi* a, const char* name, KZVEventCallback callback, void* key) {
            return Of(a).DoSubscribe(name, callback, key);
        };
        worker = std::thread([this] { Run(); });
    }
    ~LauncherStandIn()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            stopping = true;
        }
        wake.notify_all();
        worker.join();
    }

    KZVApi* Api() { return &block.api; }
    void Answer(const std::string& method, Script script)
    {
        std::lock_guard<std::mutex> guard(lock);
        scripts[method] = std::move(script);
    }
    void RefuseEvent(const std::string& name) { refusedEvents.insert(name); }
    void FailStart(const std::string& name, int32_t code, std::string message, std::string details)
    {
        startErrors[name] = Script{nullptr, true, code, std::move(message), std::move(details)};
    }
    // Streams an event to every live subscription of the name, on the worker thread.
    void Emit(const std::string& name, int32_t type, Stream stream)
    {
        Post([this, name, type, stream] {
            std::vector<std::pair<KZVEventCallback, void*>> targets;
            {
                std::lock_guard<std::mutex> guard(lock);
                for (const auto& entry : subscriptions)
                    if (entry.name == name && entry.live)
                        targets.emplace_back(entry.callback, entry.key);
            }
            for (const auto& target : targets) {
                KZVResponseHandler* handler = target.first(target.second, name.c_str(), type);
                if (handler == nullptr)
                    continue;
                if (stream)
                    stream(handler->GetVisitor(handler));
                handler->Complete(handler);
            }
        });
    }
    // Runs a step on the worker thread (between streamed events, for example).
    void Post(std::function<void()> job)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            jobs.push_back(std::move(job));
        }
        wake.notify_all();
    }
    // Waits until every posted job has run; false after the deadline.
    bool Drain(std::chrono::milliseconds deadline = std::chrono::seconds(30))
    {
        std::unique_lock<std::mutex> guard(lock);
        return idle.wait_for(guard, deadline, [this] { return jobs.empty() && !busy; });
    }
    std::vector<SentRequest> Requests()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<SentRequest> list;
        for (const auto& request : requests)
            list.push_back(SentRequest{request.method, request.arguments});
        return list;
    }
    size_t LiveSubscriptions()
    {
        std::lock_guard<std::mutex> guard(lock);
        size_t count = 0;
        for (const auto& entry : subscriptions)
            count += entry.live ? 1 : 0;
        return count;
    }

private:
    struct Argument {
        KZVArgument table;
        std::string name;
        std::string* value;
    };
    struct Request {
        KZVRequest table;
        LauncherStandIn* owner;
        std::string method;
        std::vector<std::pair<std::string, std::string>> arguments;
        std::list<Argument> argumentObjects;
    };
    struct Subscription {
        KZVSubscription table;
        LauncherStandIn* owner;
        std::string name;
        KZVEventCallback callback;
        void* key;
        bool live = true;
        std::vector<std::pair<std::string, std::string>> arguments;
        std::list<Argument> argumentObjects;
    };
    struct Block {
        KZVApi api;
        LauncherStandIn* owner;
    };

    static LauncherStandIn& Of(KZVApi* a) { return *reinterpret_cast<Block*>(a)->owner; }

    static KZVArgument* AddArgument(std::list<Argument>& objects,
                                    std::vector<std::pair<std::string, std::string>>& arguments, const char* name,
                                    uint32_t length)
    {
        arguments.emplace_back(std::string(name, length), std::string());
        objects.push_back(Argument{});
        Argument& argument = objects.back();
        argument.value = &arguments.back().second;
        for (auto& slot : argument.table.reserved)
            slot = nullptr;
        argument.table.SetString = [](KZVArgument* a, const char* text, uint32_t size) {
            *reinterpret_cast<Argument*>(a)->value = std::string(text, size);
        };
        return &argument.table;
    }

    KZVRequest* DoCreateRequest(const char* method)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (scripts.count(method) == 0)
            return nullptr;
        requests.emplace_back();
        Request& request = requests.back();
        request.owner = this;
        request.method = method;
        request.arguments.reserve(16);
        request.table.AddArgument = [](KZVRequest* r, const char* name, uint32_t length) {
            Request& self = *reinterpret_cast<Request*>(r);
            return AddArgument(self.argumentObjects, self.arguments, name, length);
        };
        request.table.Send = [](KZVRequest* r, KZVResponseHandler* handler) {
            Request& self = *reinterpret_cast<Request*>(r);
            Script script;
            {
                std::lock_guard<std::mutex> guard(self.owner->lock);
                script = self.owner->scripts[self.method];
            }
            self.owner->Post([handler, script] {
                if (script.stream)
                    script.stream(handler->GetVisitor(handler));
                if (script.fails)
                    handler->Error(handler, script.code, script.message.c_str(), script.details.c_str());
                else
                    handler->Complete(handler);
            });
        };
        return &request.table;
    }

    KZVSubscription* DoSubscribe(const char* name, KZVEventCallback callback, void* key)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (refusedEvents.count(name))
            return nullptr;
        subscriptions.emplace_back();
        Subscription& subscription = subscriptions.back();
        subscription.owner = this;
        subscription.name = name;
        subscription.callback = callback;
        subscription.key = key;
        subscription.arguments.reserve(16);
        subscription.table.AddArgument = [](KZVSubscription* s, const char* argument, uint32_t length) {
            Subscription& self = *reinterpret_cast<Subscription*>(s);
            return AddArgument(self.argumentObjects, self.arguments, argument, length);
        };
        subscription.table.Start = [](KZVSubscription* s, KZVResponseHandler* handler) {
            Subscription& self = *reinterpret_cast<Subscription*>(s);
            auto found = self.owner->startErrors.find(self.name);
            if (found != self.owner->startErrors.end()) {
                self.live = false;
                handler->Error(handler, found->second.code, found->second.message.c_str(),
                               found->second.details.c_str());
            } else {
                handler->Complete(handler);
            }
        };
        return &subscription.table;
    }

    void DoUnsubscribe(void* key)
    {
        std::lock_guard<std::mutex> guard(lock);
        for (auto& entry : subscriptions)
            if (entry.key == key)
                entry.live = false;
    }

    void Run()
    {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            wake.wait(guard, [this] { return stopping || !jobs.empty(); });
            if (jobs.empty()) {
                if (stopping)
                    return;
                continue;
            }
            std::function<void()> job = std::move(jobs.front());
            jobs.pop_front();
            busy = true;
            guard.unlock();
            job();
            guard.lock();
            busy = false;
            idle.notify_all();
        }
    }

    Block block{KZVApi{}, this};
    KZVApi& api = block.api;
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::function<void()>> jobs;
    bool busy = false;
    bool stopping = false;
    std::map<std::string, Script> scripts;
    std::set<std::string> refusedEvents;
    std::map<std::string, Script> startErrors;
    std::list<Request> requests;
    std::list<Subscription> subscriptions;
    std::thread worker;
};

}  // namespace Vesk::ServicesAPI::Testing
