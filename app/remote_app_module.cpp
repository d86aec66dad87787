// RemoteAppModule: local requests, events and jobs of the built-in modules, straight to the App.
#include "app/remote_app_module.h"

#include <cstdio>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "app/app_tracing.h"
#include "foundation/binding/binding_event.h"
#include "foundation/log_message.h"
#include "plugin-manager/local_caller.h"
#include "remoting/bindings/remoting_names.h"
#include "remoting/server/remoting_binding_records.h"
#include "remoting/server/remoting_server.h"

namespace Vesk::Client {

namespace {

constexpr const char kShutdownMessage[] = "Module backend request not queued because client shutting down";
constexpr const char kNoExternalPluginsMessage[] = "External plugin requests are not available to built-in modules";

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

void FailResult(RemotingBindingResult* result, int32_t status, const char* message)
{
    *result = RemotingBindingResult{};
    result->release.Set(&ReleaseRemotingBindingResult);
    result->contentEncoding.Set(kRemotingBindingEmptyText);
    result->httpStatus.Set(status);
    SetErrorText(result->status, message);
}

// The text between the leading "/" and the next "/" (the rest when there is none).
std::string TargetQueueName(const char* path)
{
    std::string text = path != nullptr ? path : "";
    if (text.empty() || text[0] != '/')
        return std::string();
    const size_t end = text.find('/', 1);
    std::string name = text.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    const size_t query = name.find('?');
    return query == std::string::npos ? name : name.substr(0, query);
}

// The name of a resource event's type ("Create", "Update", "Delete"); the number for any other.
std::string EventTypeText(const BindingProperty& type)
{
    static const TypedEnumValue kNoEnum{};
    const int64_t number = type.GetKind() == BindingPropertyKind::Enum ? type.GetEnumOr(kNoEnum).value
                                                                        : type.GetIntegerOr(0);
    const char* name = PluginResourceEventTypeName(number);
    return name != nullptr ? name : std::to_string(number);
}

}  // namespace

RemoteAppModule::RemoteAppModule(App& owner, const std::string& name, ThreadingType threadingType)
    : moduleName(name), app(owner)
{
    queueId = app.RegisterModule(QueueKind::kRemoteAppModule, name, threadingType);
}

RemoteAppModule::~RemoteAppModule()
{
    Cleanup();
}

// ---- Tracing: forwarded to the tracing module through the App (dropped while it is absent).
// The request records of plug-ins (legacy data service, service proxy, launcher-hosted plug-ins)
// travel through the plug-in manager's table; built-in modules make no such calls.

void RemoteAppModule::SendDirectRequest(CoreApiDirectFunctionResult*, CoreApiDirectFunctionRequest*) {}
void RemoteAppModule::AddTraceRecord(const std::string& name, const std::string& source,
                                     const std::string& destination, const std::string& tags,
                                     const std::string& details)
{
    if (AppTracing* tracing = app.GetTracing())
        tracing->AddTraceRecord(name, source, destination, tags, details);
}
void RemoteAppModule::BeginTimeSeriesEvent(const std::string& eventName, uint64_t time)
{
    if (AppTracing* tracing = app.GetTracing())
        tracing->BeginTimeSeriesEvent(eventName, time);
}
void RemoteAppModule::EndTimeSeriesEvent(const std::string& eventName, const char* suffix)
{
    if (AppTracing* tracing = app.GetTracing())
        tracing->EndTimeSeriesEvent(eventName, suffix);
}
void RemoteAppModule::AddTimeSeriesMarker(const std::string& eventName, const std::string& marker)
{
    if (AppTracing* tracing = app.GetTracing())
        tracing->AddTimeSeriesMarker(eventName, marker);
}
void RemoteAppModule::BeginTracingPhase(const std::string& phaseName, int32_t importance)
{
    if (AppTracing* tracing = app.GetTracing())
        tracing->BeginTracingPhase(phaseName, importance);
}
void RemoteAppModule::EndTracingPhase(const std::string& phaseName)
{
    if (AppTracing* tracing = app.GetTracing())
        tracing->EndTracingPhase(phaseName);
}
void RemoteAppModule::AddNonTimingEvent(const NonTimingEvent& event)
{
    if (AppTracing* tracing = app.GetTracing()) {
        char value[64];
        std::snprintf(value, sizeof value, "%g", event.value);
        tracing->AddNonTimingEvent(event.name, value, event.unit);
    }
}
void RemoteAppModule::TraceSubscribe(const std::string& uri, uint32_t moduleId)
{
    if (AppTracing* tracing = app.GetTracing())
        tracing->TraceSubscribe(uri, moduleId);
}
void RemoteAppModule::TraceUnsubscribe(const std::string& uri, uint32_t moduleId)
{
    if (AppTracing* tracing = app.GetTracing())
        tracing->TraceUnsubscribe(uri, moduleId);
}
void RemoteAppModule::TraceEventFired(const std::string& description, uint32_t moduleId)
{
    if (AppTracing* tracing = app.GetTracing())
        tracing->TraceEventFired(description, moduleId);
}
void RemoteAppModule::TraceJqzxRequest(uint64_t, uint32_t, const std::string&, const std::string&, int32_t,
                                       const BindingProperty&) {}
void RemoteAppModule::TraceJqzxResponse(uint64_t, const std::string&, const std::string&, const std::string&, bool,
                                        bool, const BindingProperty&) {}
void RemoteAppModule::TraceServiceProxyRequest(uint64_t, uint32_t, const std::string&, const std::string&, uint64_t,
                                               const std::string&) {}
void RemoteAppModule::TraceServiceProxyResponse(uint64_t, const std::string&, const std::string&, int32_t,
                                                const std::string&, int32_t, const std::string&) {}
void RemoteAppModule::TraceExternalPluginRequest(uint64_t, uint32_t, const std::string&, const std::string&,
                                                 const std::vector<std::string>&) {}
void RemoteAppModule::TraceExternalPluginResponse(uint64_t, const std::string&, const std::string&, bool,
                                                  const BindingProperty&) {}
void RemoteAppModule::AddStepEvent(const std::string& eventName)
{
    if (AppTracing* tracing = app.GetTracing())
        tracing->TraceStepEvent(eventName, queueId);
}
void RemoteAppModule::TraceCriticalFlowEvent(const std::string& eventId, bool succeeded, const BindingProperty& payload)
{
    if (AppTracing* tracing = app.GetTracing())
        tracing->TraceCriticalFlowValue(eventId, succeeded, payload);
}
void RemoteAppModule::TraceCriticalFlowEvent(const std::string& eventId, bool succeeded, const AString& payload)
{
    if (AppTracing* tracing = app.GetTracing())
        tracing->TraceCriticalFlowEvent(eventId, succeeded, std::string(payload.Data(), payload.Length()));
}
void RemoteAppModule::ReportError(const std::string& errorName, const std::string& text,
                                  const BindingProperty& details)
{
    if (AppTracing* tracing = app.GetTracing())
        tracing->RecordEvent(errorName, text, details);
}

// ---- Requests

void RemoteAppModule::RequestInternal(RemotingBindingResult* result, const RemotingBindingRequest* request)
{
    if (result == nullptr || request == nullptr)
        return;
    LocalRequestRoute route;
    route.queue = TargetQueueName(request->path.Get());
    route.source = moduleName;
    route.notQueuedMessage = kShutdownMessage;
    RunLocalRequest(result, request, route);
}

void RemoteAppModule::RunLocalRequest(RemotingBindingResult* result, const RemotingBindingRequest* request,
                                      const LocalRequestRoute& route)
{
    *result = RemotingBindingResult{};
    const char* path = request->path.Get();
    const std::string notQueued = route.notQueuedMessage;

    auto done = std::make_shared<JobCompletion>(&app.GetMainThreadJobs());
    // Completes the waiter also when the job is dropped unrun (its queue or the scheduler stopped):
    // the last copy of the job's body releases it, and an unrun request then fails with 503.
    struct RunGuard {
        RunGuard(RemotingBindingResult* target, std::shared_ptr<JobCompletion> completion, std::string message)
            : result(target), done(std::move(completion)), droppedMessage(std::move(message)) {}
        RunGuard(const RunGuard&) = delete;
        RunGuard& operator=(const RunGuard&) = delete;
        RemotingBindingResult* result;
        std::shared_ptr<JobCompletion> done;
        std::string droppedMessage;
        bool ran = false;
        ~RunGuard()
        {
            if (!ran) {
                FailResult(result, 503, droppedMessage.c_str());
                done->Complete();
            }
        }
    };
    auto guard = std::make_shared<RunGuard>(result, done, notQueued);
    const uint32_t jobId = app.NextJobId();
    const uint64_t requestNumber = app.NextRequestNumber();
    const int32_t method = request->httpMethod.Get();
    const std::string jobName = std::string(HttpMethodName(HttpMethodFromInt(method))) + " " +
                                (path != nullptr ? path : "");
    TraceCallStart(app, *request, requestNumber, jobId);
    App* owner = &app;
    const uint32_t queued = app.QueueJob(
        route.queue, route.source, jobName,
        [owner, result, request, guard, caller = route.caller, requestNumber, method]() {
            if (guard->ran)
                return;
            guard->ran = true;
            {
                // Every request names its caller, none for a built-in module, so that a request
                // run while another waits on this thread never passes for that one's.
                LocalCallerScope scope(caller ? &*caller : nullptr);
                if (const auto& executor = owner->GetLocalRequestExecutor())
                    executor(result, request);
                else
                    FailResult(result, 503, "No handler for this request");
            }
            TraceCallEnd(*owner, *result, requestNumber, method);
            guard->done->Complete();
        },
        SteadyNowNanoseconds(), false, true, true, jobId);
    if (queued == 0) {
        guard->ran = true;  // never runs: answer here, not from the guard
        FailResult(result, 503, notQueued.c_str());
        return;
    }
    guard.reset();
    WaitForJob(*done, "Wait: " + jobName, jobId);
}

void RemoteAppModule::TraceCallStart(App& app, const RemotingBindingRequest& request, uint64_t requestNumber,
                                     uint32_t jobId)
{
    AppTracing* tracing = app.GetTracing();
    if (tracing == nullptr)
        return;
    const char* path = request.path.Get();
    TracingCallBeginV1 start;
    start.when = static_cast<uint64_t>(SteadyNowNanoseconds() / 1000);
    start.requestId = requestNumber;
    start.jobId = jobId;
    start.method = request.httpMethod.Get();
    start.methodText = request.customVerb.Get() != nullptr ? request.customVerb.Get() : "";
    start.uri = path != nullptr ? path : "";
    start.headerCount = static_cast<uint32_t>(std::max(0, request.headerCount.Get()));
    start.bodyLength = request.bodyLength.Get();
    tracing->RecordCallStart(start);
}

void RemoteAppModule::TraceCallEnd(App& app, const RemotingBindingResult& result, uint64_t requestNumber,
                                   int32_t method)
{
    AppTracing* tracing = app.GetTracing();
    if (tracing == nullptr)
        return;
    const char* error = result.status.errorText.Get();
    const bool hasValue = result.status.value.GetKind() != CBindingPropertyKind::Empty;
    TracingCallEndV1 end;
    end.when = static_cast<uint64_t>(SteadyNowNanoseconds() / 1000);
    end.requestId = requestNumber;
    end.success = error == nullptr;
    end.error = error != nullptr ? error : "";
    const int32_t status = result.httpStatus.Get();
    end.status = status != 0 ? status : method == kHttpMethodPut ? 201 : hasValue ? 200 : 204;
    end.headerCount = result.headerCount.Get();
    end.hasBody = hasValue ? 1 : 0;
    tracing->RecordCallEnd(end);
}

void RemoteAppModule::WaitForJob(JobCompletion& done, const std::string& label, uint32_t jobId)
{
    AppScheduler* scheduler = app.GetScheduler();
    if (scheduler != nullptr)
        scheduler->TraceBegin(label, jobId);
    if (app.IsMainThread()) {
        // The main thread keeps serving its jobs while it waits (the job may be one of them).
        app.GetMainThreadJobs().WaitForCompletion(done);
    } else if (scheduler != nullptr && scheduler->IsDispatcherThread()) {
        // A dispatcher gives its job's slot to other work while it waits.
        try {
            scheduler->WaitForCompletion(done);
        } catch (const AppScheduler::TaskStopException&) {
            // The job may still be running and writing into the caller's records: let it finish
            // (or be dropped) before the caller's frame, which owns them, unwinds.
            done.WaitUntil(0);
            throw;
        }
    } else {
        done.WaitUntil(0);
    }
    if (scheduler != nullptr)
        scheduler->TraceEnd();
}

// Built-in modules have no way to the launcher-hosted plug-ins. The request is answered 501 so that
// the caller does not read the zeroed record as an empty success.
void RemoteAppModule::ExternalPluginRequestInternal(RemotingBindingResult* result, const RemotingBindingRequest*)
{
    if (result != nullptr)
        FailResult(result, 501, kNoExternalPluginsMessage);
}

void RemoteAppModule::ExternalWebRequestInternal(CoreApiExternalWebResult*, const CoreApiExternalWebRequest*) {}

// ---- Events

void RemoteAppModule::DeclareEventIfNeeded(const std::string& eventName)
{
    if (server == nullptr || server->HasEvent(eventName))
        return;
    const char* payloadType = nullptr;
    if (StartsWith(eventName, "OnJsonApiEvent_"))
        payloadType = "PluginResourceEvent";
    else if (StartsWith(eventName, "OnJqzxEvent_"))
        payloadType = "PluginJqzxEvent";
    if (payloadType == nullptr)
        return;
    if (const BindingType* type = server->FindTypeByName(payloadType))
        server->DeclareEvent(eventName, type);
}

void RemoteAppModule::FireEvent(const CBindingEvent* event)
{
    if (event == nullptr || event->eventName.Get() == nullptr || server == nullptr)
        return;
    const std::string eventName = event->eventName.Get();
    DeclareEventIfNeeded(eventName);
    if (!StartsWith(eventName, "OnJsonApiEvent"))
        TraceEventFired(eventName, queueId);
    // A value that does not convert fires nothing.
    server->EmitEvent(eventName.c_str(), event->data, event->wakeWord.Get());
}

void RemoteAppModule::SubscribeInternal(const char* eventName, uint32_t subscriptionId,
                                        CBindingEventCallback callback, void* data, bool system)
{
    if (eventName == nullptr || server == nullptr)
        return;
    const std::string nameText = eventName;
    DeclareEventIfNeeded(nameText);
    if (!StartsWith(nameText, "OnJsonApiEvent"))
        TraceSubscribe(nameText, queueId);
    server->BindingManager::Subscribe(nameText, subscriptionId, [this, nameText, callback, data, system](const BindingProperty& value) {
        QueueEvent(nameText, value, callback, data, system);
    });
}

void RemoteAppModule::UnsubscribeInternal(const char* eventName, uint32_t subscriptionId)
{
    if (eventName == nullptr)
        return;
    const std::string nameText = eventName;
    if (!StartsWith(nameText, "OnJsonApiEvent"))
        TraceUnsubscribe(nameText, queueId);
    if (server != nullptr)
        server->BindingManager::Unsubscribe(nameText, subscriptionId);
}

void RemoteAppModule::SubscribeExternalPluginInternal(const char*, uint32_t, CBindingEventCallback, void*, bool) {}
void RemoteAppModule::UnsubscribeExternalPluginInternal(const char*, uint32_t) {}

std::string RemoteAppModule::EventJobName(const std::string& eventName, const BindingProperty& value)
{
    std::string jobName = "Event: " + eventName;
    if (eventName == "OnJsonApiEvent") {
        const BindingProperty& type = value.GetMember("eventType");
        std::string typeText;
        if (!type.GetStringInto(typeText))
            typeText = EventTypeText(type);
        std::string uri;
        value.GetMember("uri").GetStringInto(uri);
        jobName += " (" + typeText + " " + uri + ")";
    } else if (eventName == "OnJqzxEvent") {
        std::string typeName;
        value.GetMember("typeName").GetStringInto(typeName);
        jobName += " (" + typeName + ")";
    }
    return jobName;
}

void RemoteAppModule::QueueEvent(const std::string& eventName, const BindingProperty& value,
                                 CBindingEventCallback callback, void* data, bool system)
{
    const std::string jobName = EventJobName(eventName, value);
    const BindingManager* manager = server;
    app.QueueJob(
        moduleName, moduleName, jobName,
        [eventName, copy = BindingProperty(value), callback, data, manager]() {
            CBindingProperty packed{};
            if (callback != nullptr && ConvertToCBindingProperty(packed, copy, manager)) {
                CBindingEvent event{};
                event.eventName.Set(eventName.c_str());
                event.data = packed;
                event.context.Set(data);
                callback(&event);
            }
            packed.Clear();
        },
        SteadyNowNanoseconds(), system, false, false);
}

// ---- Jobs and scheduler trace

uint32_t RemoteAppModule::QueueJobInternal(const char* jobName, void (*function)(void*), void* data,
                                           double delaySeconds, bool system)
{
    const int64_t due = static_cast<int64_t>(static_cast<double>(SteadyNowNanoseconds()) + delaySeconds * 1e9);
    return app.QueueJob(
        moduleName, moduleName, jobName != nullptr ? jobName : "",
        [function, data]() {
            if (function != nullptr)
                function(data);
        },
        due, system, false, false);
}

void RemoteAppModule::Yield()
{
    // Main-thread jobs run on the main thread only. A job of a dispatcher-served module (tracing)
    // gives its queue's executing slot to other work instead.
    if (app.IsMainThread()) {
        app.RunMainThreadJobs();
    } else if (AppScheduler* scheduler = app.GetScheduler()) {
        scheduler->Yield();
    } else {
        std::this_thread::yield();
    }
}

void RemoteAppModule::BeginSchedulerTrace(const std::string& traceName, int32_t)
{
    if (AppScheduler* scheduler = app.GetScheduler())
        scheduler->TraceBegin(traceName, scheduler->GetCurrentJobId());
}

void RemoteAppModule::EndSchedulerTrace()
{
    if (AppScheduler* scheduler = app.GetScheduler())
        scheduler->TraceEnd();
}

void RemoteAppModule::OnRegionLocaleChanged(const std::string&, const std::string&) {}
void RemoteAppModule::AddApplicationLogic(RemotingServer&) {}

}  // namespace Vesk::Client
