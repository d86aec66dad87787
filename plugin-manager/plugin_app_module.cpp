// PluginAppModule: construction, the forwarding of every process operation to the CoreApi table,
// the verbose request log and the two entry points.
#include "plugin-manager/plugin_app_module.h"

#include <cctype>
#include <cstdio>

#include "foundation/binding/binding_event.h"

#include "foundation/log_message.h"
#include "foundation/logging/logger.h"
#include "remoting/bindings/remoting_names.h"
#include "remoting/server/remoting_binding_records.h"

namespace Vesk::Client {

namespace {

// Fills a cleared result with the refusal of a request made before the plug-in has its table.
void RefuseRequest(RemotingBindingResult* result)
{
    if (result == nullptr)
        return;
    *result = RemotingBindingResult{};
    result->release.Set(&ReleaseRemotingBindingResult);
    result->contentEncoding.Set(kRemotingBindingEmptyText);
    result->httpStatus.Set(503);
    SetErrorText(result->status, "Plugin request not sent: the plugin is not initialized");
}

}  // namespace

// Calls the table entry `entry` with the table first, when both exist.
#define VESK_FORWARD(entry, ...)                   \
    do {                                           \
        const CoreApiFunctionTable* table = Table(); \
        if (table != nullptr && table->entry)      \
            table->entry(table, ##__VA_ARGS__);    \
    } while (false)

PluginAppModule::PluginAppModule()
{
    Logger::Create();
    ownBindingManager = std::make_unique<PluginBindingManager>();
    entryPoints.init = &PluginAppModule::InitPluginEntry;
    entryPoints.uninit = &PluginAppModule::UninitPluginEntry;
}

PluginAppModule::~PluginAppModule()
{
    // A plug-in destroyed without un-initialisation ends its handles here.
    handles.ReleaseAll();
    startupInfo.reset();
    ownBindingManager.reset();
    tags.clear();
    typeNamePrefix.clear();
    names = PluginNames{};
    Logger::Release();
}

void PluginAppModule::SendDirectRequest(CoreApiDirectFunctionResult* result, CoreApiDirectFunctionRequest* request)
{
    VESK_FORWARD(directRequest, result, request);
}

void PluginAppModule::AddTraceRecord(const std::string& name, const std::string& source,
                                     const std::string& destination, const std::string& tags,
                                     const std::string& details)
{
    VESK_FORWARD(addTraceRecord, name, source, destination, tags, details);
}

void PluginAppModule::BeginTimeSeriesEvent(const std::string& eventName, uint64_t time)
{
    VESK_FORWARD(beginTimeSeriesEvent, eventName, time);
}

void PluginAppModule::EndTimeSeriesEvent(const std::string& eventName, const char* suffix)
{
    const std::string copy = eventName;
    VESK_FORWARD(endTimeSeriesEvent, copy, suffix);
}

void PluginAppModule::AddTimeSeriesMarker(const std::string& eventName, const std::string& marker)
{
    VESK_FORWARD(addTimeSeriesMarker, eventName, marker);
}

void PluginAppModule::BeginTracingPhase(const std::string& phaseName, int32_t importance)
{
    VESK_FORWARD(beginTracingPhase, phaseName, importance);
}

void PluginAppModule::EndTracingPhase(const std::string& phaseName)
{
    VESK_FORWARD(endTracingPhase, phaseName);
}

void PluginAppModule::AddNonTimingEvent(const NonTimingEvent& event)
{
    VESK_FORWARD(addNonTimingEvent, event);
}

void PluginAppModule::TraceSubscribe(const std::string& uri, uint32_t moduleId)
{
    VESK_FORWARD(traceSubscribe, uri, moduleId);
}

void PluginAppModule::TraceUnsubscribe(const std::string& uri, uint32_t moduleId)
{
    VESK_FORWARD(traceUnsubscribe, uri, moduleId);
}

void PluginAppModule::TraceEventFired(const std::string& description, uint32_t moduleId)
{
    const std::string copy = description;
    VESK_FORWARD(traceEventFired, copy, moduleId);
}

void PluginAppModule::TraceJqzxRequest(uint64_t requestId, uint32_t moduleId, const std::string& destination,
                                       const std::string& method, int32_t argumentCount,
                                       const BindingProperty& arguments)
{
    VESK_FORWARD(traceJqzxRequest, requestId, moduleId, destination, method, argumentCount, arguments);
}

void PluginAppModule::TraceJqzxResponse(uint64_t requestId, const std::string& destination, const std::string& method,
                                        const std::string& typeName, bool isError, bool success,
                                        const BindingProperty& result)
{
    VESK_FORWARD(traceJqzxResponse, requestId, destination, method, typeName, isError, success, result);
}

void PluginAppModule::TraceServiceProxyRequest(uint64_t requestId, uint32_t moduleId, const std::string& service,
                                               const std::string& method, uint64_t timeoutMillis,
                                               const std::string& payload)
{
    VESK_FORWARD(traceServiceProxyRequest, requestId, moduleId, service, method, timeoutMillis, payload);
}

void PluginAppModule::TraceServiceProxyResponse(uint64_t requestId, const std::string& service,
                                                const std::string& method, int32_t payloadSize,
                                                const std::string& status, int32_t success, const std::string& text)
{
    VESK_FORWARD(traceServiceProxyResponse, requestId, service, method, payloadSize, status, success, text);
}

void PluginAppModule::TraceExternalPluginRequest(uint64_t requestId, uint32_t moduleId, const std::string& verb,
                                                 const std::string& url, const std::vector<std::string>& arguments)
{
    VESK_FORWARD(traceExternalPluginRequest, requestId, moduleId, verb, url, arguments);
}

void PluginAppModule::TraceExternalPluginResponse(uint64_t requestId, const std::string& verb, const std::string& url,
                                                  bool succeeded, const BindingProperty& result)
{
    VESK_FORWARD(traceExternalPluginResponse, requestId, verb, url, succeeded, result);
}

void PluginAppModule::AddStepEvent(const std::string& eventName)
{
    VESK_FORWARD(addStepEvent, eventName, moduleId);
}

void PluginAppModule::TraceCriticalFlowEvent(const std::string& eventId, bool succeeded,
                                             const BindingProperty& payload)
{
    VESK_FORWARD(traceCriticalFlowEventValue, eventId, succeeded, payload);
}

void PluginAppModule::TraceCriticalFlowEvent(const std::string& eventId, bool succeeded, const AString& payload)
{
    VESK_FORWARD(traceCriticalFlowEventText, eventId, succeeded, payload);
}

void PluginAppModule::ReportError(const std::string& errorName, const std::string& text,
                                  const BindingProperty& details)
{
    VESK_FORWARD(reportError, errorName, text, details);
}

void PluginAppModule::RequestInternal(RemotingBindingResult* result, const RemotingBindingRequest* request)
{
    const CoreApiFunctionTable* table = Table();
    if (table == nullptr || !table->request) {
        RefuseRequest(result);
        return;
    }
    table->request(table, result, request);
    LogVerboseRequest("Plugin request (%i) %s %s", result, request);
}

void PluginAppModule::ExternalPluginRequestInternal(RemotingBindingResult* result,
                                                    const RemotingBindingRequest* request)
{
    const CoreApiFunctionTable* table = Table();
    if (table == nullptr || !table->externalPluginRequest) {
        RefuseRequest(result);
        return;
    }
    table->externalPluginRequest(table, result, request);
    LogVerboseRequest("Vesk Client request (%i) %s %s", result, request);
}

void PluginAppModule::ExternalWebRequestInternal(CoreApiExternalWebResult* result,
                                                 const CoreApiExternalWebRequest* request)
{
    VESK_FORWARD(webRequest, result, request);
}

void PluginAppModule::FireEvent(const CBindingEvent* event)
{
    VESK_FORWARD(fireEvent, event);
}

void PluginAppModule::SubscribeInternal(const char* eventName, uint32_t id, CBindingEventCallback callback,
                                        void* context, bool system)
{
    VESK_FORWARD(subscribe, eventName, id, callback, context, system);
}

void PluginAppModule::UnsubscribeInternal(const char* eventName, uint32_t id)
{
    VESK_FORWARD(unsubscribe, eventName, id);
}

void PluginAppModule::SubscribeExternalPluginInternal(const char* eventName, uint32_t id,
                                                      CBindingEventCallback callback, void* context, bool system)
{
    VESK_FORWARD(externalPluginSubscribe, eventName, id, callback, context, system);
}

void PluginAppModule::UnsubscribeExternalPluginInternal(const char* eventName, uint32_t id)
{
    VESK_FORWARD(externalPluginUnsubscribe, eventName, id);
}

uint32_t PluginAppModule::QueueJobInternal(const char* jobName, void (*function)(void*), void* data,
                                           double delaySeconds, bool system)
{
    const CoreApiFunctionTable* table = Table();
    if (table == nullptr || !table->queueJob)
        return 0;
    return table->queueJob(table, jobName, function, data, delaySeconds, system);
}

void PluginAppModule::Yield()
{
    VESK_FORWARD(yield);
}

uint32_t PluginAppModule::CurrentJobId() const
{
    const CoreApiFunctionTable* table = Table();
    if (table == nullptr || !table->currentJobId)
        return 0;
    return table->currentJobId(table);
}

void PluginAppModule::BeginSchedulerTrace(const std::string& traceName, int32_t kind)
{
    VESK_FORWARD(beginSchedulerTrace, traceName.c_str(), kind);
}

void PluginAppModule::EndSchedulerTrace()
{
    VESK_FORWARD(endSchedulerTrace);
}

void PluginAppModule::TraceJqzxMessage(const std::string& messageName, int32_t serviceProxy,
                                       const BindingProperty& message)
{
    VESK_FORWARD(traceJqzxMessage, messageName, serviceProxy, message);
}

#undef VESK_FORWARD

void PluginAppModule::LogVerboseRequest(const char* format, const RemotingBindingResult* result,
                                        const RemotingBindingRequest* request) const
{
    if (!verboseLogging || result == nullptr || request == nullptr)
        return;
    const char* path = request->path.Get();
    LogMessage(kLogLevelOkay, kLogCategoryGen, format, result->httpStatus.Get(),
               HttpMethodName(HttpMethodFromInt(request->httpMethod.Get())), path != nullptr ? path : "");
}

void PluginAppModule::ReadVerboseLoggingOption()
{
    if (!startupInfo)
        return;
    for (const std::string& argument : startupInfo->arguments) {
        if (argument == "--verbose-logging") {
            verboseLogging = true;
            return;
        }
    }
}

std::string PluginAppModule::MakeTypeNamePrefix(const std::string& shortName)
{
    std::string prefix;
    bool upperNext = true;
    for (char c : shortName) {
        switch (c) {
        case '!':
        case '+':
        case '-':
        case '.':
        case '/':
        case '_':
            upperNext = true;
            break;
        case '{':
            prefix += "By";
            upperNext = true;
            break;
        case '}':
            break;
        default:
            prefix += upperNext ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            upperNext = false;
            break;
        }
    }
    return prefix;
}

std::vector<std::string> PluginAppModule::MakeTags(const std::string& shortName)
{
    return {"Plugins", "Plugin " + shortName};
}

std::string PluginAppModule::ClientVersionText()
{
    constexpr unsigned kMajor = 15;
    constexpr unsigned kMinor = 4;
    constexpr unsigned kBuildAndRevision = 6549935;
    char text[64];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%04u", kMajor, kMinor, kBuildAndRevision / 10000,
                  kBuildAndRevision % 10000);
    return text;
}

std::string PluginAppModule::MakeUserAgent(const std::string& fullName)
{
    return "OmbrelOfKyndelsClient/" + ClientVersionText() + " (" + fullName + ")";
}

void PluginAppModule::RegisterPlugin(PluginAppModule* plugin, PluginFactoryResult* out, const char* shortName)
{
    if (plugin == nullptr)
        return;
    const std::string shortText = shortName != nullptr ? shortName : "";
    plugin->names = PluginNames::FromShortNameAndType(shortText, BackendPluginType());
    plugin->tags = MakeTags(shortText);
    plugin->typeNamePrefix = MakeTypeNamePrefix(shortText);
    plugin->DeclareCoreTypes(*plugin->ownBindingManager);
    plugin->OnBeforeRegisterApi();
    plugin->RegisterApi();
    plugin->OnAfterRegisterApi();
    plugin->bindingExport.root = plugin->ownBindingManager->ExportDeclarations();
    if (out != nullptr) {
        out->entryPoints = &plugin->entryPoints;
        out->plugin = plugin;
        out->shortName = plugin->names.shortName.c_str();
        out->bindingExport = &plugin->bindingExport;
    }
}

namespace {

template <typename Enum>
BindingStructBuilder DeclareEnum(BindingManager& manager, std::string_view typeName)
{
    return manager.DeclareType(sizeof(Enum), typeName, StaticType::Id<Enum>(), true);
}

template <typename Record>
BindingStructBuilder DeclareCoreRecord(BindingManager& manager, std::string_view typeName)
{
    return manager.DeclareType(sizeof(Record), typeName, StaticType::Id<Record>(), false);
}

void DeclareTaggedEvent(BindingManager& manager, const char* eventName, const StaticType* payload, const char* help)
{
    if (manager.HasEvent(eventName))
        return;
    manager.DeclareEvent(eventName, manager.FindType(payload)).SetDescription(help).AddTag("veclient");
}

constexpr const char kTag[] = "veclient";

}  // namespace

ScopedTimer PluginAppModule::StartTimer(const std::string& timerName, double periodSeconds,
                                        std::function<void()> callback)
{
    std::shared_ptr<CallbackGate> gate = handles.Add();
    const uint64_t generation = CreateTimer(timerName, periodSeconds, GatedCallback(gate, std::move(callback)));
    gate->SetUndo([this, timerName, generation] { DestroyTimer(timerName, generation); });
    return ScopedTimer(std::move(gate));
}

BindingStructBuilder PluginAppModule::DeclareRecordType(uint64_t size, std::string_view typeName,
                                                        const StaticType* typeId)
{
    BindingStructBuilder builder = ownBindingManager->DeclareType(size, typeName, typeId, false);
    builder.AddTags(tags);
    return builder;
}

void PluginAppModule::DeclareCoreTypes(BindingManager& manager)
{
    bindingManager = &manager;
    DeclareCoreTypesIn(manager);
}

void PluginAppModule::DeclareCoreTypesIn(BindingManager& manager)
{
    if (auto state = DeclareEnum<PluginManagerState>(manager, "PluginManagerState"); !state.alreadyDeclared)
        state.AddEnumValue("NotReady", 0).AddEnumValue("PluginsInitialized", 1).AddTag(kTag);
    if (auto resource = DeclareCoreRecord<PluginManagerResource>(manager, "PluginManagerResource");
        !resource.alreadyDeclared)
        resource.AddField("state", &PluginManagerResource::state).AddTag(kTag);
    if (auto availability = DeclareEnum<ExternalPluginsAvailability>(manager, "ExternalPluginsAvailability");
        !availability.alreadyDeclared) {
        availability.AddEnumValue("NotAvailable", 0)
            .AddEnumValue("Preparing", 1)
            .AddEnumValue("Connected", 2)
            .AddEnumValue("Recovering", 3)
            .AddEnumValue("Error", 4);
    }
    if (auto external = DeclareCoreRecord<ExternalPluginsResource>(manager, "ExternalPluginsResource");
        !external.alreadyDeclared) {
        external.AddField("state", &ExternalPluginsResource::state)
            .AddField("errorString", &ExternalPluginsResource::errorString);
    }
    if (auto eventType = DeclareEnum<PluginResourceEventType>(manager, "PluginResourceEventType");
        !eventType.alreadyDeclared)
        eventType.AddEnumValue("Create", 0).AddEnumValue("Update", 1).AddEnumValue("Delete", 2).AddTag(kTag);
    if (auto event = DeclareCoreRecord<PluginResourceEvent>(manager, "PluginResourceEvent"); !event.alreadyDeclared) {
        event.AddField("uri", &PluginResourceEvent::uri)
            .AddField("eventType", &PluginResourceEvent::eventType)
            .AddField("data", &PluginResourceEvent::data)
            .AddTag(kTag);
    }
    if (auto push = DeclareCoreRecord<PluginJqzxEvent>(manager, "PluginJqzxEvent"); !push.alreadyDeclared) {
        push.AddField("clientId", &PluginJqzxEvent::clientId)
            .AddField("subtopic", &PluginJqzxEvent::subtopic)
            .AddField("typeName", &PluginJqzxEvent::typeName)
            .AddField("body", &PluginJqzxEvent::body)
            .AddTag(kTag);
    }
    if (auto response = DeclareCoreRecord<PluginJqzxResponse>(manager, "PluginJqzxResponse"); !response.alreadyDeclared) {
        response.AddField("typeName", &PluginJqzxResponse::typeName)
            .AddField("body", &PluginJqzxResponse::body)
            .AddTag(kTag);
    }
    if (auto proxy = DeclareCoreRecord<PluginServiceProxyResponse>(manager, "PluginServiceProxyResponse");
        !proxy.alreadyDeclared) {
        proxy.AddField("uuid", &PluginServiceProxyResponse::uuid)
            .AddField("serviceName", &PluginServiceProxyResponse::serviceName)
            .AddField("methodName", &PluginServiceProxyResponse::methodName)
            .AddField("payload", &PluginServiceProxyResponse::payload)
            .AddField("status", &PluginServiceProxyResponse::status)
            .AddField("error", &PluginServiceProxyResponse::error)
            .AddTag(kTag);
    }
    DeclareTaggedEvent(manager, "OnJsonApiEvent", StaticType::Id<PluginResourceEvent>(),
                       "Fired when a resource is changed.");
    DeclareTaggedEvent(manager, "OnJqzxEvent", StaticType::Id<PluginJqzxEvent>(),
                       "Fired when a message is received over the JQZX connection.");
    DeclareTaggedEvent(manager, "OnServiceProxyUuidEvent", StaticType::Id<PluginServiceProxyResponse>(),
                       "Fired when a uuid-based service proxy message is received.");
    DeclareTaggedEvent(manager, "OnServiceProxyAsyncEvent", StaticType::Id<PluginServiceProxyResponse>(),
                       "Fired when an async service proxy message is received.");
    if (auto message = DeclareCoreRecord<QjwMessage>(manager, "QjwMessage"); !message.alreadyDeclared) {
        message.AddField("id", &QjwMessage::id)
            .AddField("resource", &QjwMessage::resource)
            .AddField("service", &QjwMessage::service)
            .AddField("version", &QjwMessage::version)
            .AddField("timestamp", &QjwMessage::timestamp)
            .AddField("payload", &QjwMessage::payload)
            .AddField("ackRequired", &QjwMessage::ackRequired);
    }
}

bool PluginAppModule::InitPluginEntry(PluginAppModule* plugin, const CoreApi* api)
{
    if (plugin == nullptr || api == nullptr)
        return false;
    plugin->coreApi = api;
    plugin->userAgent = MakeUserAgent(plugin->names.fullName);
    plugin->AppModule::Initialize(api->moduleId, plugin->names.shortName, plugin->userAgent);
    plugin->OnBeforeInitialize();
    const bool result = plugin->Initialize();
    plugin->OnAfterInitialize();
    return result;
}

void PluginAppModule::UninitPluginEntry(PluginAppModule* plugin)
{
    if (plugin == nullptr)
        return;
    plugin->stopping = true;
    plugin->OnBeginUninit();
    plugin->Finalize();
    plugin->ReleaseScopedHandles();
    plugin->OnEndUninit();
    plugin->Cleanup();
    delete plugin;
}

}  // namespace Vesk::Client
