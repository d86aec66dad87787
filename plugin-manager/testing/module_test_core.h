// Test support: the process side of plug-ins for the module-service tests, in place of the
// plug-in manager. Each plug-in gets a CoreApi table of its own (the table is the first member of
// its context, so an entry knows its caller), a sequential queue of the real AppScheduler, and its
// declarations and routes copied into a RemotingServer. Local requests are checked against the
// caller's declared dependencies and run as jobs of the target's queue; fired events go to the
// server (its WebSocket subscribers) and to the subscribed plug-ins as jobs of their queues.
// Only tests include this header.
#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app_scheduler.h"
#include "app/job_queue.h"
#include "app/main_thread_jobs.h"
#include "foundation/binding/c_binding_property.h"
#include "plugin-manager/plugin_app_module.h"
#include "remoting/bindings/remoting_names.h"
#include "remoting/http/in_process_requests.h"
#include "remoting/http/route_table.h"
#include "remoting/server/plugin_binding_module.h"
#include "remoting/server/remoting_server.h"

namespace Vesk::Client::Testing {

class ModuleTestCore;

struct TestPluginContext;

// A plug-in's table with its owner beside it: an entry finds its caller from the table pointer.
struct TestCoreTable {
    CoreApiFunctionTable table;
    TestPluginContext* owner = nullptr;
};
static_assert(std::is_standard_layout_v<TestCoreTable>);

// One connected plug-in.
struct TestPluginContext {
    TestCoreTable holder;
    CoreApi api;
    ModuleTestCore* core = nullptr;
    PluginAppModule* plugin = nullptr;
    JobQueueInfo queue;
    std::vector<std::string> dependencies;  // full names
    std::unique_ptr<RemotingBindingModule> binding;
    bool initialized = false;
};

class ModuleTestCore {
public:
    struct Subscription {
        std::string eventName;
        TestPluginContext* subscriber = nullptr;
        CBindingEventCallback callback = nullptr;
        void* context = nullptr;
        bool system = false;
    };

    explicit ModuleTestCore(RemotingServer& server) : server(server)
    {
        AppSchedulerSettings settings;
        settings.stackSize = 1 << 20;
        scheduler = std::make_unique<AppScheduler>(settings);
    }
    ~ModuleTestCore() { Stop(); }

    // Adds a plug-in that its factory created and registered; its queue runs one job at a time.
    TestPluginContext& Add(PluginAppModule* plugin, std::vector<std::string> dependencies,
                           ThreadingType type = ThreadingType::kSequential)
    {
        auto context = std::make_unique<TestPluginContext>();
        context->holder.table = MakeTable();
        context->holder.owner = context.get();
        context->core = this;
        context->plugin = plugin;
        context->dependencies = std::move(dependencies);
        context->queue = MakeJobQueueInfo(plugin->GetNames().shortName, QueueKind::kBackEndPlugin, type,
                                          static_cast<uint32_t>(contexts.size() + 1));
        context->api = CoreApi{&context->holder.table, context->queue.id};
        contexts.push_back(std::move(context));
        return *contexts.back();
    }

    // Starts the dispatchers, copies every plug-in's declarations into the server and runs each
    // initialisation entry as a job of the plug-in's queue, one after the other.
    bool Start()
    {
        std::vector<JobQueueInfo> queues;
        for (auto& context : contexts)
            queues.push_back(context->queue);
        scheduler->CreateDispatchers(queues);
        for (auto& context : contexts)
            context->binding = AddPluginDeclarations(server, context->plugin->GetBindingExport().root);
        RebuildRoutes();
        for (auto& context : contexts) {
            bool result = false;
            TestPluginContext* raw = context.get();
            if (!RunOn(*raw, [raw, &result] { result = PluginAppModule::InitPluginEntry(raw->plugin, &raw->api); }))
                return false;
            raw->initialized = result;
            if (!result)
                return false;
        }
        return true;
    }

    // Runs the body as a job of the plug-in's queue and waits for it (at most 20 s).
    bool RunOn(TestPluginContext& context, std::function<void()> body)
    {
        auto done = std::make_shared<JobCompletion>();
        const bool queued = scheduler->QueueJob(
            scheduler->NextJobId(), context.queue, 0, "test job",
            [body = std::move(body), done] {
                body();
                done->Complete();
            },
            SteadyNowNanoseconds(), false, false, false, false);
        if (!queued)
            return false;
        return done->WaitUntil(SteadyNowNanoseconds() + 20'000'000'000);
    }

    // Un-initialises the plug-ins in reverse order (their routes retired first), then stops the
    // scheduler. A second call does nothing.
    void Stop()
    {
        if (stopped)
            return;
        stopped = true;
        for (auto it = contexts.rbegin(); it != contexts.rend(); ++it) {
            TestPluginContext& context = **it;
            if (context.binding)
                context.binding->Retire();
            if (!context.initialized)
                continue;
            PluginAppModule* plugin = context.plugin;
            context.plugin = nullptr;
            scheduler->StopModule(context.queue.id, [plugin] { PluginAppModule::UninitPluginEntry(plugin); }, [] {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
        }
        scheduler->Stop();
    }

    AppScheduler& Scheduler() { return *scheduler; }
    RemotingServer& Server() { return server; }
    std::atomic<int> refusedRequests{0};
    std::atomic<int> firedEvents{0};

private:
    static TestPluginContext& ContextOf(CoreApiFunctionTable::Table table)
    {
        // The table is the first member of its holder.
        return *reinterpret_cast<const TestCoreTable*>(table)->owner;
    }

    // The routes do not change while plug-ins serve.
    void RebuildRoutes()
    {
        routes.Clear();
        for (const auto& [functionName, function] : server.SnapshotFunctions()) {
            if (RemotingFunctionInfo* info = server.FindFunctionInfo(function)) {
                if (!info->path.empty())
                    routes.Insert(info->path, function, info, std::string());
            }
        }
    }

    TestPluginContext* FindByShortName(const std::string& shortName)
    {
        for (auto& context : contexts) {
            if (context->plugin != nullptr && context->plugin->GetNames().shortName == shortName)
                return context.get();
        }
        return nullptr;
    }

    static void Refuse(RemotingBindingResult* result, int32_t status, const std::string& message)
    {
        std::memset(static_cast<void*>(result), 0, sizeof(*result));
        result->release.Set(&ReleaseRemotingBindingResult);
        result->contentEncoding.Set(kRemotingBindingEmptyText);
        result->httpStatus.Set(status);
        SetErrorText(result->status, message);
    }

    // The dependency check: always made, a request without a verb included.
    static bool MayCall(const TestPluginContext& caller, const std::string& targetFullName)
    {
        if (targetFullName.empty())
            return false;
        if (targetFullName == caller.plugin->GetNames().fullName)
            return true;
        for (const std::string& dependency : caller.dependencies) {
            if (dependency == targetFullName)
                return true;
        }
        return false;
    }

    void Request(TestPluginContext& caller, RemotingBindingResult* result, const RemotingBindingRequest* request)
    {
        const char* pathText = request->path.Get();
        const std::string path = pathText != nullptr ? pathText : "";
        std::string shortName;
        if (!path.empty() && path[0] == '/')
            shortName = path.substr(1, path.find_first_of("/?", 1) - 1);
        const std::string target = shortName.empty() ? std::string()
                                                     : PluginNames::FromShortNameAndType(shortName, BackendPluginType()).fullName;
        if (request->httpMethod.Get() == 0 || !MayCall(caller, target)) {
            ++refusedRequests;
            Refuse(result, 412,
                   "Plugin \"" + caller.plugin->GetNames().fullName + "\" has not declared a dependency upon \"" + path +
                       "\".");
            return;
        }
        TestPluginContext* callee = FindByShortName(shortName);
        if (callee == nullptr) {
            Refuse(result, 404, "No such plugin");
            return;
        }
        // Completes the waiter also when the job is dropped unrun (the scheduler stopped first):
        // the last copy of the job's body releases the guard.
        struct Guard {
            RemotingBindingResult* result = nullptr;
            std::shared_ptr<JobCompletion> done;
            bool ran = false;
            ~Guard()
            {
                if (!ran) {
                    Refuse(result, 503, "Plugin backend request not queued because client shutting down");
                    done->Complete();
                }
            }
        };
        auto done = std::make_shared<JobCompletion>();
        auto guard = std::make_shared<Guard>();
        guard->result = result;
        guard->done = done;
        const bool queued = scheduler->QueueJob(
            scheduler->NextJobId(), callee->queue, caller.queue.id, "request " + path,
            [this, result, request, guard] {
                InProcessCall(&server, result, request, routes);
                guard->ran = true;
                guard->done->Complete();
            },
            SteadyNowNanoseconds(), false, true, true, false);
        if (!queued) {
            guard->ran = true;
            Refuse(result, 503, "Plugin backend request not queued");
            return;
        }
        guard.reset();
        if (scheduler->IsDispatcherThread()) {
            try {
                scheduler->WaitForCompletion(*done);
            } catch (const AppScheduler::TaskStopException&) {
                done->WaitUntil(0);
                throw;
            }
        } else {
            done->WaitUntil(0);
        }
    }

    void Fire(TestPluginContext&, const CBindingEvent* event)
    {
        const char* eventName = event->eventName.Get();
        if (eventName == nullptr)
            return;
        ++firedEvents;
        BindingProperty value;
        ConvertFromCBindingProperty(value, event->data);
        const std::string nameText = eventName;
        const BindingEvent* declared = server.FindEvent(nameText);
        if (declared == nullptr && IsJsonApiChannelEventName(nameText))
            declared = server.DeclareEvent(nameText, server.FindTypeByName("PluginResourceEvent")).event;
        if (declared != nullptr)
            server.DeliverEvent(*declared, value, 0);
        std::vector<Subscription> targets;
        {
            std::lock_guard<std::mutex> hold(subscriptionsLock);
            const uint32_t wakeWord = event->wakeWord.Get();
            for (const Subscription& subscription : subscriptions) {
                if (subscription.eventName == nameText &&
                    (wakeWord == 0 || subscription.subscriber->queue.id == wakeWord))
                    targets.push_back(subscription);
            }
        }
        if (targets.empty())
            return;
        // One immutable value shared by every delivery of this event.
        auto shared = std::make_shared<const BindingProperty>(std::move(value));
        for (const Subscription& subscription : targets)
            Deliver(subscription, shared, event->wakeWord.Get());
    }

    void Deliver(const Subscription& subscription, const std::shared_ptr<const BindingProperty>& value,
                 uint32_t wakeWord)
    {
        const BindingManager* manager = &server;
        scheduler->QueueJob(
            scheduler->NextJobId(), subscription.subscriber->queue, 0, "Event: " + subscription.eventName,
            [subscription, value, wakeWord, manager] {
                CBindingProperty packed{};
                if (ConvertToCBindingProperty(packed, *value, manager)) {
                    CBindingEvent record{};
                    record.eventName.Set(subscription.eventName.c_str());
                    record.data = packed;
                    record.wakeWord.Set(wakeWord);
                    record.context.Set(subscription.context);
                    subscription.callback(&record);
                }
                packed.Clear();
            },
            SteadyNowNanoseconds(), subscription.system, false, false, false);
    }

    void AddSubscription(TestPluginContext& subscriber, const char* eventName, CBindingEventCallback callback,
                         void* context, bool system)
    {
        std::lock_guard<std::mutex> hold(subscriptionsLock);
        for (Subscription& subscription : subscriptions) {
            if (subscription.subscriber == &subscriber && subscription.eventName == eventName) {
                subscription = Subscription{eventName, &subscriber, callback, context, system};
                return;
            }
        }
        subscriptions.push_back(Subscription{eventName, &subscriber, callback, context, system});
    }

    void RemoveSubscription(TestPluginContext& subscriber, const char* eventName)
    {
        std::lock_guard<std::mutex> hold(subscriptionsLock);
        std::erase_if(subscriptions, [&](const Subscription& subscription) {
            return subscription.subscriber == &subscriber && subscription.eventName == eventName;
        });
    }

    CoreApiFunctionTable MakeTable()
    {
        CoreApiFunctionTable table;
        table.request = [](CoreApiFunctionTable::Table self, RemotingBindingResult* result,
                           const RemotingBindingRequest* request) {
            TestPluginContext& context = ContextOf(self);
            context.core->Request(context, result, request);
        };
        table.fireEvent = [](CoreApiFunctionTable::Table self, const CBindingEvent* event) {
            TestPluginContext& context = ContextOf(self);
            context.core->Fire(context, event);
        };
        table.subscribe = [](CoreApiFunctionTable::Table self, const char* eventName, uint32_t, CBindingEventCallback callback,
                             void* data, bool system) {
            TestPluginContext& context = ContextOf(self);
            context.core->AddSubscription(context, eventName, callback, data, system);
        };
        table.unsubscribe = [](CoreApiFunctionTable::Table self, const char* eventName, uint32_t) {
            TestPluginContext& context = ContextOf(self);
            context.core->RemoveSubscription(context, eventName);
        };
        table.queueJob = [](CoreApiFunctionTable::Table self, const char* jobName, void (*function)(void*), void* data,
                            double delaySeconds, bool system) -> uint32_t {
            TestPluginContext& context = ContextOf(self);
            AppScheduler& scheduler = *context.core->scheduler;
            const uint32_t id = scheduler.NextJobId();
            const auto due = static_cast<int64_t>(static_cast<double>(SteadyNowNanoseconds()) + delaySeconds * 1e9);
            const bool queued = scheduler.QueueJob(
                id, context.queue, context.queue.id, jobName, [function, data] { function(data); }, due, system, false,
                false, false);
            return queued ? id : 0;
        };
        table.yield = [](CoreApiFunctionTable::Table self) { ContextOf(self).core->scheduler->Yield(); };
        table.currentJobId = [](CoreApiFunctionTable::Table self) -> uint32_t {
            return ContextOf(self).core->scheduler->GetCurrentJobId();
        };
        return table;
    }

    RemotingServer& server;
    std::unique_ptr<AppScheduler> scheduler;
    std::vector<std::unique_ptr<TestPluginContext>> contexts;
    RouteTable routes;
    std::mutex subscriptionsLock;
    std::vector<Subscription> subscriptions;
    bool stopped = false;
};

}  // namespace Vesk::Client::Testing
