// The plug-in manager module: metadata loading and validation, queues, bindings, the life of each
// plug-in and its CoreApi table.
#include "plugin-manager/manager/plugin_manager_module.h"
#include "plugin-manager/manager/plugin_binding.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <set>
#include <thread>

#include "app/app_routes.h"
#include "app/app_scheduler.h"
#include "app/app_tracing.h"
#include "app/log_context.h"
#include "foundation/binding/c_binding_property.h"
#include "foundation/log_message.h"
#include "plugin-manager/builtin_descriptions.h"
#include "plugin-manager/builtin_plugin_ids.h"
#include "plugin-manager/selectable_pairs.h"
#include "plugin-manager/web_request_records.h"
#include "remoting/server/plugin_binding_module.h"
#include "remoting/server/remoting_binding_records.h"
#include "remoting/server/remoting_server.h"

namespace Vesk::Client {

namespace {

void Log(uint32_t level, const std::string& text) { LogPluginManagerMessage(level, text); }

bool IsIntegration(const PluginDescription& description)
{
    return description.declaredType.type == "backend" && description.declaredType.subtype == "integration";
}

bool Names(const std::vector<PluginManifestEntry>& entries, const std::string& fullName)
{
    for (const PluginManifestEntry& entry : entries) {
        if (entry.names.fullName == fullName)
            return true;
    }
    return false;
}

}  // namespace

void FailPluginResult(RemotingBindingResult* result, int32_t status, const std::string& message)
{
    std::memset(static_cast<void*>(result), 0, sizeof(*result));
    result->release.Set(&ReleaseRemotingBindingResult);
    result->contentEncoding.Set(kRemotingBindingEmptyText);
    result->httpStatus.Set(status);
    SetErrorText(result->status, message);
}

bool PluginManagerAppModule::PluginBinding::DependsOn(const std::string& fullName) const
{
    return fullName == FullName() || Names(description.dependencies, fullName);
}

// The CoreApi entries: each finds the binding behind the table and forwards to the manager.
struct PluginCoreApiCallbacks {
    using Binding = PluginManagerAppModule::PluginBinding;
    static Binding& Of(CoreApiFunctionTable::Table table)
    {
        return *reinterpret_cast<const PluginCoreTable*>(table)->binding;
    }

    static ExternalPlugins::Caller ExternalCaller(Binding& binding)
    {
        const PluginDescription* description = &binding.description;
        return ExternalPlugins::Caller{
            binding.ShortName(), binding.FullName(), static_cast<uint32_t>(binding.description.moduleId),
            [description](uint32_t method, const std::string& path) {
                return PluginManagerAppModule::MayRequest(*description, method, path);
            }};
    }

    static CoreApiFunctionTable Make()
    {
        CoreApiFunctionTable table;
        table.request = [](CoreApiFunctionTable::Table self, RemotingBindingResult* result,
                           const RemotingBindingRequest* request) {
            LogContextScope logContext(nullptr);
            Binding& binding = Of(self);
            binding.manager->CoreApiRequest(binding, result, request);
        };
        table.directRequest = [](CoreApiFunctionTable::Table self, CoreApiDirectFunctionResult* result,
                                 CoreApiDirectFunctionRequest* request) {
            LogContextScope logContext(nullptr);
            Binding& binding = Of(self);
            binding.manager->CoreApiDirectRequest(binding, result, request);
        };
        table.fireEvent = [](CoreApiFunctionTable::Table self, const CBindingEvent* event) {
            LogContextScope logContext(nullptr);
            Binding& binding = Of(self);
            binding.manager->CoreApiFireEvent(binding, event);
        };
        table.subscribe = [](CoreApiFunctionTable::Table self, const char* eventName, uint32_t subscriberId,
                             CBindingEventCallback callback, void* context, bool priority) {
            LogContextScope logContext(nullptr);
            Binding& binding = Of(self);
            binding.manager->CoreApiSubscribe(binding, eventName, subscriberId, callback, context, priority);
        };
        table.unsubscribe = [](CoreApiFunctionTable::Table self, const char* eventName, uint32_t subscriberId) {
            LogContextScope logContext(nullptr);
            Binding& binding = Of(self);
            binding.manager->CoreApiUnsubscribe(binding, eventName, subscriberId);
        };
        table.queueJob = [](CoreApiFunctionTable::Table self, const char* name, void (*function)(void*), void* argument,
                            double delaySeconds, bool priority) -> uint32_t {
            LogContextScope logContext(nullptr);
            Binding& binding = Of(self);
            return binding.manager->CoreApiQueueJob(binding, name, function, argument, delaySeconds, priority);
        };
        table.yield = [](CoreApiFunctionTable::Table self) { Of(self).manager->Yield(); };
        table.currentJobId = [](CoreApiFunctionTable::Table self) -> uint32_t {
            AppScheduler* scheduler = Of(self).manager->GetApp().GetScheduler();
            return scheduler != nullptr ? scheduler->GetCurrentJobId() : 0;
        };
        table.beginSchedulerTrace = [](CoreApiFunctionTable::Table self, const char* name, int32_t kind) {
            Of(self).manager->BeginSchedulerTrace(name != nullptr ? name : "", kind);
        };
        table.endSchedulerTrace = [](CoreApiFunctionTable::Table self) { Of(self).manager->EndSchedulerTrace(); };
        table.webRequest = [](CoreApiFunctionTable::Table self, CoreApiExternalWebResult* result,
                              const CoreApiExternalWebRequest* request) {
            LogContextScope logContext(nullptr);
            Binding& binding = Of(self);
            binding.manager->traffic->Web().Request(
                WebRequestCaller{binding.ShortName(), binding.FullName(),
                                 static_cast<uint32_t>(binding.description.moduleId)},
                result, request);
        };
        table.externalPluginRequest = [](CoreApiFunctionTable::Table self, RemotingBindingResult* result,
                                         const RemotingBindingRequest* request) {
            LogContextScope logContext(nullptr);
            Binding& binding = Of(self);
            binding.manager->traffic->External().Request(ExternalCaller(binding), result, request);
        };
        table.externalPluginSubscribe = [](CoreApiFunctionTable::Table self, const char* eventName, uint32_t,
                                           CBindingEventCallback callback, void* context, bool priority) {
            LogContextScope logContext(nullptr);
            Binding& binding = Of(self);
            binding.manager->traffic->External().Subscribe(ExternalCaller(binding), eventName, callback, context,
                                                           priority);
        };
        table.externalPluginUnsubscribe = [](CoreApiFunctionTable::Table self, const char* eventName, uint32_t) {
            LogContextScope logContext(nullptr);
            Binding& binding = Of(self);
            binding.manager->traffic->External().Unsubscribe(ExternalCaller(binding), eventName);
        };
        FillTraceEntries(table);
        return table;
    }

    // The App's tracing, or null while no tracing module is installed (the record is dropped).
    static AppTracing* Tracing(CoreApiFunctionTable::Table self) { return Of(self).manager->GetApp().GetTracing(); }

    // The trace entries pass their arguments to the App's tracing, each inside an empty log context;
    // the time-series begin stamps the record with the current time itself.
    static void FillTraceEntries(CoreApiFunctionTable& table)
    {
        using Table = CoreApiFunctionTable::Table;
        table.addTraceRecord = [](Table self, const std::string& name, const std::string& source,
                                  const std::string& destination, const std::string& tags, const std::string& details) {
            LogContextScope logContext(nullptr);
            if (AppTracing* tracing = Tracing(self))
                tracing->AddTraceRecord(name, source, destination, tags, details);
        };
        table.beginTimeSeriesEvent = [](Table self, const std::string& name, uint64_t) {
            LogContextScope logContext(nullptr);
            if (AppTracing* tracing = Tracing(self))
                tracing->BeginTimeSeriesEvent(name, static_cast<uint64_t>(SteadyNowNanoseconds() / 1000));
        };
        table.endTimeSeriesEvent = [](Table self, const std::string& name, const char* suffix) {
            LogContextScope logContext(nullptr);
            if (AppTracing* tracing = Tracing(self))
                tracing->EndTimeSeriesEvent(name, suffix);
        };
        table.addTimeSeriesMarker = [](Table self, const std::string& name, const std::string& marker) {
            LogContextScope logContext(nullptr);
            if (AppTracing* tracing = Tracing(self))
                tracing->AddTimeSeriesMarker(name, marker);
        };
        table.beginTracingPhase = [](Table self, const std::string& name, int32_t importance) {
            LogContextScope logContext(nullptr);
            if (AppTracing* tracing = Tracing(self))
                tracing->BeginTracingPhase(name, importance);
        };
        table.endTracingPhase = [](Table self, const std::string& name) {
            LogContextScope logContext(nullptr);
            if (AppTracing* tracing = Tracing(self))
                tracing->EndTracingPhase(name);
        };
        table.addNonTimingEvent = [](Table self, const NonTimingEvent& event) {
            LogContextScope logContext(nullptr);
            if (AppTracing* tracing = Tracing(self)) {
                char value[64];
                std::snprintf(value, sizeof value, "%g", event.value);
                tracing->AddNonTimingEvent(event.name, value, event.unit);
            }
        };
        table.traceSubscribe = [](Table self, const std::string& uri, uint32_t moduleId) {
            LogContextScope logContext(nullptr);
            if (AppTracing* tracing = Tracing(self))
                tracing->TraceSubscribe(uri, moduleId);
        };
        table.traceUnsubscribe = [](Table self, const std::string& uri, uint32_t moduleId) {
            LogContextScope logContext(nullptr);
            if (AppTracing* tracing = Tracing(self))
                tracing->TraceUnsubscribe(uri, moduleId);
        };
        table.traceEventFired = [](Table self, const std::string& name, uint32_t moduleId) {
            LogContextScope logContext(nullptr);
            if (AppTracing* tracing = Tracing(self))
                tracing->TraceEventFired(name, moduleId);
        };
        table.traceJqzxMessage = [](Table self, const std::string& name, int32_t serviceProxy,
                                    const BindingProperty& payload) {
            LogContextScope logContext(nullptr);
            if (AppTracing* tracing = Tracing(self))
                tracing->TracePushMessage(name, serviceProxy, payload);
        };
        table.traceJqzxRequest = [](Table self, uint64_t requestId, uint32_t moduleId, const std::string& destination,
                                    const std::string& method, int32_t argumentCount, const BindingProperty& arguments) {
            LogContextScope logContext(nullptr);
            if (AppTracing* tracing = Tracing(self))
                tracing->TraceJqzxRequest(requestId, moduleId, destination, method,
                                          static_cast<uint32_t>(argumentCount > 0 ? argumentCount : 0), arguments);
        };
        table.traceJqzxResponse = [](Table self, uint64_t requestId, const std::string& destination,
                                     const std::string& method, const std::string& typeName, bool isError,
                                     bool success, const BindingProperty& body) {
            LogContextScope logContext(nullptr);
            if (AppTracing* tracing = Tracing(self))
                tracing->TraceJqzxResponse(requestId, destination, method, typeName, isError, success, body);
        };
        table.traceServiceProxyRequest = [](Table self, uint64_t requestId, uint32_t moduleId,
                                            const std::string& service, const std::string& method,
                                            uint64_t timeoutMillis, const std::string& payload) {
            LogContextScope logContext(nullptr);
            if (AppTracing* tracing = Tracing(self))
                tracing->TraceServiceProxyRequest(requestId, moduleId, service, method, timeoutMillis, payload);
        };
        table.traceServiceProxyResponse = [](Table self, uint64_t requestId, const std::string& service,
                                             const std::string& method, int32_t payloadSize,
                                             const std::string& status, int32_t success, const std::string& text) {
            LogContextScope logContext(nullptr);
            if (AppTracing* tracing = Tracing(self))
                tracing->TraceServiceProxyResponse(requestId, service, method,
                                                   static_cast<uint32_t>(payloadSize > 0 ? payloadSize : 0), status,
                                                   success != 0, text);
        };
        table.traceExternalPluginRequest = [](Table self, uint64_t requestId, uint32_t moduleId,
                                              const std::string& verb, const std::string& url,
                                              const std::vector<std::string>& arguments) {
            LogContextScope logContext(nullptr);
            if (AppTracing* tracing = Tracing(self))
                tracing->TraceExternalPluginRequest(requestId, moduleId, verb, url, arguments);
        };
        table.traceExternalPluginResponse = [](Table self, uint64_t requestId, const std::string& verb,
                                               const std::string& url, bool succeeded, const BindingProperty& value) {
            LogContextScope logContext(nullptr);
            if (AppTracing* tracing = Tracing(self))
                tracing->TraceExternalPluginResponse(requestId, verb, url, succeeded, value);
        };
        table.addStepEvent = [](Table self, const std::string& name, uint32_t moduleId) {
            LogContextScope logContext(nullptr);
            if (AppTracing* tracing = Tracing(self))
                tracing->TraceStepEvent(name, moduleId);
        };
        table.traceCriticalFlowEventValue = [](Table self, const std::string& eventId, bool succeeded,
                                               const BindingProperty& payload) {
            LogContextScope logContext(nullptr);
            if (AppTracing* tracing = Tracing(self))
                tracing->TraceCriticalFlowValue(eventId, succeeded, payload);
        };
        table.traceCriticalFlowEventText = [](Table self, const std::string& eventId, bool succeeded,
                                              const AString& payload) {
            LogContextScope logContext(nullptr);
            if (AppTracing* tracing = Tracing(self))
                tracing->TraceCriticalFlowEvent(eventId, succeeded, std::string(payload.Data(), payload.Length()));
        };
        table.reportError = [](Table self, const std::string& name, const std::string& text,
                               const BindingProperty& details) {
            LogContextScope logContext(nullptr);
            if (AppTracing* tracing = Tracing(self))
                tracing->RecordEvent(name, text, details);
        };
    }
};

const char* PluginRunStateName(PluginRunState state)
{
    switch (state) {
    case PluginRunState::kPending: return "Pending";
    case PluginRunState::kNotAvailable: return "NotAvailable";
    case PluginRunState::kNotSelected: return "NotSelected";
    case PluginRunState::kRunning: return "Running";
    case PluginRunState::kFailed: return "Failed";
    case PluginRunState::kStopped: return "Stopped";
    case PluginRunState::kNotBackend: return "NotBackend";
    }
    return "Pending";
}

PluginManagerAppModule::PluginManagerAppModule(App& app, PluginManagerOptions optionsValue)
    : RemoteAppModule(app, "plugin-manager", ThreadingType::kMainThread),
      options(std::move(optionsValue)),
      registry(options.registry != nullptr ? *options.registry : PluginRegistryWithoutFactories()),
      fileSystem(options.pluginsPath, options.pluginsDataPath),
      metadata(fileSystem)
{
    traffic = std::make_unique<PluginManagerTraffic>(app, fileSystem, options.traffic);
    app.RegisterModule(QueueKind::kBackendOther, kDirectRequestQueue, ThreadingType::kParallel);
}

PluginManagerAppModule::~PluginManagerAppModule()
{
    traffic->Stop();
}

// ---- Metadata loading

RemoteAppModule::Result PluginManagerAppModule::OnInit()
{
    App& app = GetApp();
    const uint32_t phase = app.BeginPhase("Plugin Metadata Loading", true);
    Result result;
    for (const std::string& line : fileSystem.DescribePaths())
        Log(kLogLevelOkay, line);
    // The manifest's name becomes a path: only a plain name ending in ".json" may.
    if (!IsSafeManifestName(options.manifestName)) {
        Log(kLogLevelError, "The plugin manifest name \"" + options.manifestName + "\" is not a plain file name.");
        result = {"Error loading plugin manifest.", 2};
    } else if (!metadata.LoadManifest(options.manifestName)) {
        result = {"Error loading plugin manifest.", 2};
    } else if (!metadata.LoadAllDescriptions()) {
        result = {"Error loading plugin descriptions.", 2};
    } else {
        BuildContractMap();
        if (!ValidatePlugins())
            result = {"Error validating plugin properties.", 2};
        else
            RegisterPluginQueues();
        traffic->RegisterQueues();
    }
    if (result.code != 0)
        Log(kLogLevelError, result.message);
    app.EndPhase(phase);
    return result;
}

void PluginManagerAppModule::BuildContractMap()
{
    // A plug-in answers for its own name; a contract goes to the first plug-in that implements it.
    for (const auto* list : {&metadata.preloadedPlugins, &metadata.plugins}) {
        for (const PluginManifestEntry& entry : *list) {
            const PluginDescription* description = metadata.FindDescription(entry.names.fullName);
            if (description == nullptr)
                continue;
            contracts[entry.names.fullName] = entry.names.fullName;
            for (const PluginManifestEntry& contract : description->implements)
                contracts.emplace(contract.names.fullName, entry.names.fullName);
        }
    }
}

bool PluginManagerAppModule::ValidatePlugin(const PluginDescription& description)
{
    bool valid = true;
    const std::string& own = description.entry.names.fullName;
    const int32_t ownIndex = metadata.LoadOrderIndex(own);
    for (const PluginManifestEntry& dependency : description.dependencies) {
        const std::string& name = dependency.names.fullName;
        auto contract = contracts.find(name);
        const std::string implementer = contract != contracts.end() ? contract->second : name;
        const int32_t index = metadata.LoadOrderIndex(implementer);
        if (index == -1) {
            Log(kLogLevelError, "Plugin " + implementer + " (as " + name + ") isn't in the build descriptor.");
            valid = false;
        }
        const PluginDescription* target = metadata.FindDescription(implementer);
        if (target == nullptr) {
            Log(kLogLevelError, "Plugin " + own + " depends upon plugin " + name + " whose desc isn't loaded. ");
            valid = false;
            continue;
        }
        if (index >= ownIndex) {
            Log(kLogLevelError, "Plugin " + own + " depends upon plugin " + name + " (implemented by " + implementer +
                                    ") whose load order isn't earlier. This likely indicates either a dependency "
                                    "ordering problem, or a cycle in the dependency graph.");
            valid = false;
        }
        if (IsIntegration(*target)) {
            Log(kLogLevelError, "Plugin " + own + " depends upon plugin " + name + " (implemented by " + implementer +
                                    ") which is an integration plugin and not callable from other backend plugins. ");
            valid = false;
        }
    }
    return valid;
}

bool PluginManagerAppModule::ValidatePlugins()
{
    std::set<std::string> bad;
    for (const auto* list : {&metadata.preloadedPlugins, &metadata.plugins}) {
        for (const PluginManifestEntry& entry : *list) {
            const PluginDescription* description = metadata.FindDescription(entry.names.fullName);
            if (description == nullptr || !ValidatePlugin(*description))
                bad.insert(entry.names.fullName);
        }
    }
    for (const std::string& name : bad) {
        Log(kLogLevelError, "Plugin " + name + " failed validation and can not be loaded.");
        PluginNames key;
        key.fullName = name;
        metadata.descriptions.erase(key);
    }
    if (bad.empty())
        return true;
    Log(kLogLevelError, "Plugin validation failed because " + std::to_string(bad.size()) + " " +
                            (bad.size() == 1 ? "plugin is" : "plugins are") + " bad.");
    return false;
}

void PluginManagerAppModule::RegisterPluginQueues()
{
    App& app = GetApp();
    for (const PluginManifestEntry& entry : metadata.plugins) {
        PluginDescription* description = metadata.FindDescription(entry.names.fullName);
        if (description == nullptr)
            continue;
        const PluginType& type = description->declaredType;
        uint32_t id = 0;
        if (type.type == "frontend") {
            id = app.RegisterModule(QueueKind::kFrontEndPlugin, description->entry.names.fullName, ThreadingType::kNone);
        } else if (type.type == "backend" && type.subtype != "asset") {
            const auto model = static_cast<int32_t>(description->threading);
            if (model < 1 || model > 4)
                continue;
            // dedicated 1 -> 2, sequential 2 -> 3, concurrent 3 -> 4, parallel 4 -> 5.
            id = app.RegisterModule(QueueKind::kBackEndPlugin, description->entry.names.shortName,
                                    static_cast<ThreadingType>(model + 1));
        } else {
            id = app.RegisterModule(QueueKind::kBackendOther, description->entry.names.shortName, ThreadingType::kNone);
        }
        description->moduleId = static_cast<int32_t>(id);
    }
}

// ---- Start

RemoteAppModule::Result PluginManagerAppModule::OnStart()
{
    CreatePluginBindings();
    std::vector<PluginAssetBundles*> bundles;
    for (auto& binding : bindings)
        bundles.push_back(&binding->assets);
    traffic->Assets().MountAll(&GetApp(), bundles);
    traffic->Start();
    if (!options.deferredLoading)
        LoadPlugins();
    return {};
}

void PluginManagerAppModule::CreatePluginBindings()
{
    App& app = GetApp();
    const uint32_t phase = app.BeginPhase("Plugin Binding Creation", true);
    for (const auto* list : {&metadata.preloadedPlugins, &metadata.plugins}) {
        for (const PluginManifestEntry& entry : *list) {
            const PluginDescription* description = metadata.FindDescription(entry.names.fullName);
            if (description == nullptr)
                continue;
            auto binding = std::make_unique<PluginBinding>();
            binding->description = *description;
            binding->manager = this;
            binding->api.binding = binding.get();
            binding->assets.fullName = description->entry.names.fullName;
            binding->assets.globalAssetBundles = description->globalAssetBundles;
            binding->assets.perLocaleAssetBundles = description->perLocaleAssetBundles;
            bindings.push_back(std::move(binding));
        }
    }
    app.EndPhase(phase);
}

void PluginManagerAppModule::LoadPlugins()
{
    if (pluginsLoaded)
        return;
    pluginsLoaded = true;
    InitPlugins();
}

void PluginManagerAppModule::InitPlugins()
{
    App& app = GetApp();
    const uint32_t phase = app.BeginPhase("Initializing plugins", true);
    if (options.selectionMask)
        LogMessage(kLogLevelOkay, kLogCategoryGen, "Plugin selection mask provided, plugin selection is enabled.");
    else
        LogMessage(kLogLevelOkay, kLogCategoryGen,
                   "Plugin selection mask not provided, plugin selection will default to LOW selection.");
    const uint64_t mask = options.selectionMask.value_or(0);
    LogMessage(kLogLevelOkay, kLogCategoryGen, "%s", SelectablePluginPairs::StatusText(mask).c_str());
    for (auto& binding : bindings) {
        if (stopping.load())
            break;
        if (SelectablePluginPairs::Admits(mask, binding->FullName()))
            InitPlugin(*binding);
        else
            binding->runState = PluginRunState::kNotSelected;
    }
    app.EndPhase(phase);
    state = PluginManagerState::PluginsInitialized;
    PublishState();
}

void PluginManagerAppModule::WaitOnMainThread(const std::shared_ptr<JobCompletion>& done)
{
    App& app = GetApp();
    if (app.IsMainThread())
        app.GetMainThreadJobs().WaitForCompletion(*done);
    else
        done->WaitUntil(0);
}

void PluginManagerAppModule::InitPlugin(PluginBinding& binding)
{
    if (binding.description.declaredType.type != "backend" || binding.description.declaredType.subtype == "asset") {
        binding.runState = PluginRunState::kNotBackend;
        return;
    }
    const PluginRegistryEntry* entry = registry.Find(binding.FullName());
    if (entry == nullptr)
        return;
    if (entry->factory == nullptr) {
        // Listed and described, but its code is not in this build: nothing answers for it.
        binding.runState = PluginRunState::kNotAvailable;
        Log(kLogLevelWarning, "Plugin " + binding.FullName() + " is not available in this build.");
        return;
    }
    App& app = GetApp();
    Log(kLogLevelAlways, "Initializing plugin " + binding.FullName());
    const uint32_t phase = app.BeginPhase("Initializing " + binding.FullName(), true);
    try {
        entry->factory(&binding.factoryResult, &options.startupInfo);
    } catch (const std::exception& error) {
        Log(kLogLevelError, "Plugin " + binding.FullName() + " could not be created: " + error.what());
        binding.factoryResult = PluginFactoryResult{};
    }
    if (binding.factoryResult.plugin == nullptr || binding.factoryResult.entryPoints == nullptr) {
        binding.runState = PluginRunState::kFailed;
        app.EndPhase(phase);
        return;
    }
    binding.api.table = PluginCoreApiCallbacks::Make();
    binding.access = CoreApi{&binding.api.table, static_cast<uint32_t>(binding.description.moduleId)};
    if (remotingServer != nullptr && binding.factoryResult.bindingExport != nullptr) {
        binding.bindingModule = AddPluginDeclarations(*remotingServer, binding.factoryResult.bindingExport->root);
        RebuildRoutes();
    }
    auto done = std::make_shared<JobCompletion>(&app.GetMainThreadJobs());
    auto succeeded = std::make_shared<std::atomic<bool>>(false);
    PluginAppModule* plugin = binding.factoryResult.plugin;
    auto init = binding.factoryResult.entryPoints->init;
    const CoreApi* access = &binding.access;
    // The completion is also given when the job is dropped unrun (the scheduler stopped).
    struct Guard {
        std::shared_ptr<JobCompletion> done;
        ~Guard() { done->Complete(); }
    };
    auto guard = std::make_shared<Guard>();
    guard->done = done;
    auto initializer = [plugin, init, access, succeeded, guard]() {
        try {
            succeeded->store(init != nullptr && init(plugin, access));
        } catch (const std::exception& error) {
            LogMessage(kLogLevelError, kLogCategoryDbg, "Plugin initialisation threw: %s", error.what());
        }
    };
    uint32_t queued = 0;
    bool ranHere = false;
    if (!app.FindQueue(binding.ShortName()) && !app.FindQueue("unspecified") && app.IsMainThread()) {
        // A preloaded plug-in has no queue of its own; without the App's catch-all queue its
        // initialisation runs here, on the main thread that would have served it.
        initializer();
        queued = 1;
        ranHere = true;
    } else {
        queued = app.QueueJob(binding.ShortName(), GetName(), "Initializer: " + binding.ShortName(),
                              std::move(initializer), SteadyNowNanoseconds(), false, true, false);
    }
    guard.reset();
    if (queued != 0 && !ranHere)
        WaitOnMainThread(done);
    if (queued != 0 && succeeded->load()) {
        binding.runState = PluginRunState::kRunning;
    } else {
        // A plug-in that failed to start answers nothing: its functions are retired at once.
        binding.runState = PluginRunState::kFailed;
        Log(kLogLevelError, "Plugin " + binding.FullName() + " failed to initialize; its functions are retired.");
        RetireBinding(binding);
    }
    app.EndPhase(phase);
}

void PluginManagerAppModule::RetireBinding(PluginBinding& binding)
{
    if (binding.bindingModule)
        binding.bindingModule->Retire();
}

void PluginManagerAppModule::RebuildRoutes()
{
    if (remotingServer != nullptr)
        GetApp().PublishFunctionTable();
}

// ---- Stop

void PluginManagerAppModule::OnStop()
{
    stopping.store(true);
    traffic->BeginStopping();
    App& app = GetApp();
    const uint32_t phase = app.BeginPhase("Uninitializing plugins", true);
    for (auto it = bindings.rbegin(); it != bindings.rend(); ++it)
        UnInitPlugin(**it);
    app.EndPhase(phase);
    std::vector<PluginAssetBundles*> bundles;
    for (auto& binding : bindings)
        bundles.push_back(&binding->assets);
    traffic->Assets().UnmountAll(&app, bundles);
    traffic->Stop();
}

void PluginManagerAppModule::UnInitPlugin(PluginBinding& binding)
{
    RetireBinding(binding);
    {
        // Deliveries still queued find no subscription and call nothing in the stopping plug-in.
        std::lock_guard<std::mutex> hold(binding.subscriptionLock);
        binding.subscriptions.clear();
    }
    if (binding.factoryResult.entryPoints == nullptr)
        return;
    App& app = GetApp();
    const uint32_t phase = app.BeginPhase("Uninitializing " + binding.FullName(), true);
    PluginAppModule* plugin = binding.factoryResult.plugin;
    auto uninit = binding.factoryResult.entryPoints->uninit;
    if (uninit != nullptr) {
        Log(kLogLevelAlways, "Finalizing plugin " + binding.FullName());
        const std::optional<JobQueueInfo> queue = app.FindQueue(binding.ShortName());
        if (queue && queue->dispatched && app.GetScheduler() != nullptr) {
            app.StopModule(binding.ShortName(), [uninit, plugin]() { uninit(plugin); },
                           [&app]() { app.RunMainThreadJobs(); });
        } else {
            // Main-thread and unregistered queues have nothing to drain: finalise here.
            uninit(plugin);
        }
    }
    binding.factoryResult.entryPoints = nullptr;
    binding.factoryResult.plugin = nullptr;
    binding.runState = PluginRunState::kStopped;
    app.EndPhase(phase);
}

void PluginManagerAppModule::OnRegionLocaleChanged(const std::string& region, const std::string& locale)
{
    if (stopping.load())
        return;
    std::vector<PluginAssetBundles*> bundles;
    for (auto& binding : bindings)
        bundles.push_back(&binding->assets);
    traffic->Assets().UnmountAll(&GetApp(), bundles);
    traffic->Assets().MountAll(&GetApp(), bundles);
    FireRegionLocaleChanged(region, locale);
}

// ---- Routes and state

BindingProperty PluginManagerAppModule::StatusValue() const
{
    BindingProperty value = BindingProperty::NewStructure();
    value["state"].SetString(state == PluginManagerState::PluginsInitialized ? "PluginsInitialized" : "NotReady");
    BindingProperty& plugins = value["plugins"];
    plugins.MakeStructure();
    for (const auto& binding : bindings)
        plugins[binding->FullName()].SetString(PluginRunStateName(binding->runState));
    return value;
}

std::optional<PluginRunState> PluginManagerAppModule::GetRunState(const std::string& fullName) const
{
    for (const auto& binding : bindings) {
        if (binding->FullName() == fullName)
            return binding->runState.load();
    }
    return std::nullopt;
}

void PluginManagerAppModule::PublishState()
{
    if (remotingServer == nullptr)
        return;
    BindingProperty data = BindingProperty::NewStructure();
    data["state"].SetString(state == PluginManagerState::PluginsInitialized ? "PluginsInitialized" : "NotReady");
    Client::PublishResourceEvent(*remotingServer, kPluginManagerStatusUri, PluginResourceEventType::Update, data,
                         kResourceEventOnBoth);
}

// ---- CoreApi callbacks

bool PluginManagerAppModule::MayRequest(const PluginDescription& caller, uint32_t method, const std::string& path)
{
    // A request without a method is checked like any other and then refused.
    if (method == 0 || path.size() < 2 || path[0] != '/')
        return false;
    const std::string shortName = path.substr(1, path.find_first_of("/?", 1) - 1);
    if (shortName.empty())
        return false;
    const std::string target = kBackendPluginPrefix + shortName;
    return IsBuiltinModuleName(target) || target == caller.entry.names.fullName || Names(caller.dependencies, target);
}

uint32_t PluginManagerAppModule::CoreApiQueueJob(PluginBinding& binding, const char* name, void (*function)(void*),
                                                 void* argument, double delaySeconds, bool priority)
{
    const double delay = delaySeconds > 0.0 ? delaySeconds : 0.0;
    const int64_t due = SteadyNowNanoseconds() + static_cast<int64_t>(delay * 1e9);
    return GetApp().QueueJob(
        binding.ShortName(), binding.ShortName(), name != nullptr ? name : "",
        [function, argument]() {
            if (function != nullptr)
                function(argument);
        },
        due, priority, false, false);
}

}  // namespace Vesk::Client
