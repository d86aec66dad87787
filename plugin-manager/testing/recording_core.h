// Test support: a CoreApi table that records what a plug-in asks of the process. Requests are
// answered by a replaceable function, queued jobs are kept for the test to run by hand (so that
// timers run under the test's clock), fired events are kept with their packed values read back.
// One recording core at a time. Only tests include this header.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/binding/c_binding_property.h"
#include "plugin-manager/plugin_app_module.h"
#include "remoting/server/remoting_binding_records.h"

namespace Vesk::Client::Testing {

class RecordingCore {
public:
    struct Job {
        std::string name;
        void (*function)(void*) = nullptr;
        void* data = nullptr;
        double delaySeconds = 0;
        bool system = false;
    };
    struct Fired {
        std::string eventName;
        BindingProperty value;
        uint32_t wakeWord = 0;
    };
    struct Subscribed {
        std::string eventName;
        CBindingEventCallback callback = nullptr;
        void* context = nullptr;
        bool system = false;
    };
    using RequestHandler = std::function<void(RemotingBindingResult*, const RemotingBindingRequest*)>;

    RecordingCore()
    {
        current = this;
        table.request = [](CoreApiFunctionTable::Table, RemotingBindingResult* result,
                           const RemotingBindingRequest* request) { current->HandleRequest(result, request, false); };
        table.externalPluginRequest = [](CoreApiFunctionTable::Table, RemotingBindingResult* result,
                                         const RemotingBindingRequest* request) {
            current->HandleRequest(result, request, true);
        };
        table.fireEvent = [](CoreApiFunctionTable::Table, const CBindingEvent* event) {
            Fired fired;
            fired.eventName = event->eventName.Get();
            ConvertFromCBindingProperty(fired.value, event->data);
            fired.wakeWord = event->wakeWord.Get();
            current->fired.push_back(std::move(fired));
        };
        table.subscribe = [](CoreApiFunctionTable::Table, const char* eventName, uint32_t id,
                             CBindingEventCallback callback, void* context, bool system) {
            current->calls.push_back(std::string("subscribe ") + eventName + " " + std::to_string(id));
            current->subscribed.push_back({eventName, callback, context, system});
        };
        table.unsubscribe = [](CoreApiFunctionTable::Table, const char* eventName, uint32_t id) {
            current->calls.push_back(std::string("unsubscribe ") + eventName + " " + std::to_string(id));
        };
        table.externalPluginSubscribe = [](CoreApiFunctionTable::Table, const char* eventName, uint32_t id,
                                           CBindingEventCallback callback, void* context, bool system) {
            current->calls.push_back(std::string("external subscribe ") + eventName + " " + std::to_string(id));
            current->subscribed.push_back({eventName, callback, context, system});
        };
        table.externalPluginUnsubscribe = [](CoreApiFunctionTable::Table, const char* eventName, uint32_t id) {
            current->calls.push_back(std::string("external unsubscribe ") + eventName + " " + std::to_string(id));
        };
        table.traceSubscribe = [](CoreApiFunctionTable::Table, const std::string& uri, uint32_t) {
            current->calls.push_back("trace subscribe " + uri);
        };
        table.traceEventFired = [](CoreApiFunctionTable::Table, const std::string& text, uint32_t id) {
            current->calls.push_back("fired " + text + " " + std::to_string(id));
        };
        table.queueJob = [](CoreApiFunctionTable::Table, const char* name, void (*function)(void*), void* data,
                            double delaySeconds, bool system) -> uint32_t {
            if (current->refuseJobs)
                return 0;
            current->jobs.push_back({name, function, data, delaySeconds, system});
            return static_cast<uint32_t>(current->jobs.size());
        };
        table.yield = [](CoreApiFunctionTable::Table) {
            ++current->yields;
            if (current->onYield)
                current->onYield();
        };
        table.beginSchedulerTrace = [](CoreApiFunctionTable::Table, const char* label, int32_t kind) {
            current->calls.push_back(std::string("trace ") + label + " " + std::to_string(kind));
        };
        table.endSchedulerTrace = [](CoreApiFunctionTable::Table) { current->calls.push_back("end trace"); };
    }
    ~RecordingCore() { current = nullptr; }
    RecordingCore(const RecordingCore&) = delete;
    RecordingCore& operator=(const RecordingCore&) = delete;

    // Connects the plug-in (its initialisation entry) with the given module id.
    bool Connect(PluginAppModule& plugin, uint32_t moduleId)
    {
        api = CoreApi{&table, moduleId};
        return PluginAppModule::InitPluginEntry(&plugin, &api);
    }

    // Runs and removes the first recorded job.
    bool RunNextJob()
    {
        if (jobs.empty())
            return false;
        Job job = jobs.front();
        jobs.erase(jobs.begin());
        job.function(job.data);
        return true;
    }

    // Delivers a value to the plug-in's subscription of that event name, as the manager would.
    bool Deliver(const std::string& eventName, const BindingProperty& value, uint32_t wakeWord = 0)
    {
        for (const Subscribed& subscription : subscribed) {
            if (subscription.eventName != eventName)
                continue;
            CBindingProperty packed{};
            ConvertToCBindingProperty(packed, value, nullptr);
            CBindingEvent event{};
            event.eventName.Set(subscription.eventName.c_str());
            event.data = packed;
            event.wakeWord.Set(wakeWord);
            event.context.Set(subscription.context);
            subscription.callback(&event);
            packed.Clear();
            return true;
        }
        return false;
    }

    // Answers with a value (status 200), or an error text with a status.
    static void AnswerValue(RemotingBindingResult* result, const BindingProperty& value)
    {
        std::memset(static_cast<void*>(result), 0, sizeof(*result));
        result->release.Set(&ReleaseRemotingBindingResult);
        result->contentEncoding.Set(kRemotingBindingEmptyText);
        result->httpStatus.Set(200);
        ConvertToCBindingProperty(result->status.value, value, nullptr);
    }
    static void AnswerError(RemotingBindingResult* result, int32_t status, const std::string& message)
    {
        std::memset(static_cast<void*>(result), 0, sizeof(*result));
        result->release.Set(&ReleaseRemotingBindingResult);
        result->contentEncoding.Set(kRemotingBindingEmptyText);
        result->httpStatus.Set(status);
        SetErrorText(result->status, message);
    }

    CoreApiFunctionTable table;
    CoreApi api;
    RequestHandler onRequest;
    std::function<void()> onYield;
    bool refuseJobs = false;
    int yields = 0;
    std::vector<std::string> calls;
    std::vector<std::string> requests;  // "GET /path" or "external GET /path"
    std::vector<BindingProperty> requestBodies;
    std::vector<Job> jobs;
    std::vector<Fired> fired;
    std::vector<Subscribed> subscribed;

private:
    void HandleRequest(RemotingBindingResult* result, const RemotingBindingRequest* request, bool external)
    {
        const char* path = request->path.Get();
        requests.push_back(std::string(external ? "external " : "") +
                           std::to_string(request->httpMethod.Get()) + " " + (path != nullptr ? path : ""));
        if (request->argumentCount.Get() > 0) {
            BindingProperty body;
            ConvertFromCBindingProperty(body, request->arguments.Get()[0].value);
            requestBodies.push_back(std::move(body));
        }
        if (onRequest)
            onRequest(result, request);
        else
            AnswerError(result, 404, "Not found");
    }

    static inline RecordingCore* current = nullptr;
};

}  // namespace Vesk::Client::Testing
