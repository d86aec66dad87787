// PluginAppModule: the base of every back-end plug-in. A plug-in never sees the App: every process
// operation forwards to one entry of the CoreApi table that the plug-in manager hands over at
// initialisation. Before that (no table yet) the forwarding operations refuse: requests fail with
// status 503, a queued job gets id 0, everything else does nothing.
//
// The plug-in also owns its BindingManager, its names and tags, the start-up information copied by
// its factory, the two entry points the manager calls, the verbose-logging flag, and the scoped
// handles (timers, observers, weak callbacks) it handed out, all released right after Finalize.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/binding/binding_manager.h"
#include "plugin-manager/app_module.h"
#include "plugin-manager/module_templates.h"
#include "plugin-manager/plugin_names.h"
#include "plugin-manager/scoped_handles.h"
#include "remoting/http/plugin_binding_manager.h"

namespace Vesk::ServicesAPI {
class MetricsRegistry;
}  // namespace Vesk::ServicesAPI

namespace Vesk::Client {

class PluginAppModule;
// The launcher API object and the services library's handle, borrowed through the start-up record.
struct ZevaRuruzApiInstance;
struct ServicesApiHandle;

// The start-up record the manager hands to every factory (copied by the plug-in): three texts, the
// command line and four words. The accessors name each slot; the pointers are borrowed from
// start-up, which keeps them alive until every plug-in is gone.
struct AppModuleStartupInfo {
    std::string texts[3];  // region, locale, platform id
    std::vector<std::string> arguments;
    uint64_t words[4] = {0, 0, 0, 0};  // KZV options mask, launcher API, services library, metrics

    const std::string& Region() const { return texts[0]; }
    const std::string& Locale() const { return texts[1]; }
    const std::string& PlatformId() const { return texts[2]; }
    uint64_t KzvOptionsMask() const { return words[0]; }
    ZevaRuruzApiInstance* LauncherApi() const { return PointerAt<ZevaRuruzApiInstance>(1); }
    ServicesApiHandle* ServicesApi() const { return PointerAt<ServicesApiHandle>(2); }
    ServicesAPI::MetricsRegistry* Metrics() const { return PointerAt<ServicesAPI::MetricsRegistry>(3); }

    void SetRegion(std::string region) { texts[0] = std::move(region); }
    void SetLocale(std::string locale) { texts[1] = std::move(locale); }
    void SetPlatformId(std::string platformId) { texts[2] = std::move(platformId); }
    void SetKzvOptionsMask(uint64_t mask) { words[0] = mask; }
    void SetLauncherApi(ZevaRuruzApiInstance* api) { SetPointerAt(1, api); }
    void SetServicesApi(ServicesApiHandle* services) { SetPointerAt(2, services); }
    void SetMetrics(ServicesAPI::MetricsRegistry* metrics) { SetPointerAt(3, metrics); }

private:
    template <typename T>
    T* PointerAt(int index) const { return reinterpret_cast<T*>(static_cast<uintptr_t>(words[index])); }
    void SetPointerAt(int index, const void* pointer) { words[index] = reinterpret_cast<uintptr_t>(pointer); }
};

// The two entries the plug-in manager calls: initialisation and un-initialisation.
struct PluginEntryPoints {
    bool (*init)(PluginAppModule* plugin, const CoreApi* coreApi) = nullptr;
    void (*uninit)(PluginAppModule* plugin) = nullptr;
};

// The summary of a plug-in's declared functions taken after its routes are registered.
struct BindingManagerExport {
    CRemotingExportRoot root{};
};

// What a factory hands back to the manager.
struct PluginFactoryResult {
    PluginEntryPoints* entryPoints = nullptr;
    PluginAppModule* plugin = nullptr;
    const char* shortName = nullptr;
    BindingManagerExport* bindingExport = nullptr;
};

class PluginAppModule : public AppModule {
public:
    PluginAppModule();
    ~PluginAppModule() override;

    // ---- Forwarding operations (AppModule's pure ones), each to its CoreApi entry.
    void SendDirectRequest(CoreApiDirectFunctionResult* result, CoreApiDirectFunctionRequest* request) override;
    void AddTraceRecord(const std::string& name, const std::string& source, const std::string& destination,
                        const std::string& tags, const std::string& details) override;
    void BeginTimeSeriesEvent(const std::string& name, uint64_t time) override;
    void EndTimeSeriesEvent(const std::string& name, const char* suffix) override;
    void AddTimeSeriesMarker(const std::string& name, const std::string& marker) override;
    void BeginTracingPhase(const std::string& name, int32_t importance) override;
    void EndTracingPhase(const std::string& name) override;
    void AddNonTimingEvent(const NonTimingEvent& event) override;
    void TraceSubscribe(const std::string& uri, uint32_t moduleId) override;
    void TraceUnsubscribe(const std::string& uri, uint32_t moduleId) override;
    void TraceEventFired(const std::string& description, uint32_t moduleId) override;
    void TraceJqzxRequest(uint64_t requestId, uint32_t moduleId, const std::string& destination,
                          const std::string& method, int32_t argumentCount, const BindingProperty& arguments) override;
    void TraceJqzxResponse(uint64_t requestId, const std::string& destination, const std::string& method,
                           const std::string& typeName, bool isError, bool success,
                           const BindingProperty& result) override;
    void TraceServiceProxyRequest(uint64_t requestId, uint32_t moduleId, const std::string& service,
                                  const std::string& method, uint64_t timeoutMillis,
                                  const std::string& payload) override;
    void TraceServiceProxyResponse(uint64_t requestId, const std::string& service, const std::string& method,
                                   int32_t payloadSize, const std::string& status, int32_t success,
                                   const std::string& text) override;
    void TraceExternalPluginRequest(uint64_t requestId, uint32_t moduleId, const std::string& verb,
                                    const std::string& url, const std::vector<std::string>& arguments) override;
    void TraceExternalPluginResponse(uint64_t requestId, const std::string& verb, const std::string& url,
                                     bool succeeded, const BindingProperty& result) override;
    void AddStepEvent(const std::string& eventName) override;
    void TraceCriticalFlowEvent(const std::string& eventId, bool succeeded, const BindingProperty& payload) override;
    void TraceCriticalFlowEvent(const std::string& eventId, bool succeeded, const AString& payload) override;
    void ReportError(const std::string& errorName, const std::string& text, const BindingProperty& details) override;
    void RequestInternal(RemotingBindingResult* result, const RemotingBindingRequest* request) override;
    void ExternalPluginRequestInternal(RemotingBindingResult* result, const RemotingBindingRequest* request) override;
    void ExternalWebRequestInternal(CoreApiExternalWebResult* result, const CoreApiExternalWebRequest* request) override;
    void FireEvent(const CBindingEvent* event) override;
    void SubscribeInternal(const char* eventName, uint32_t id, CBindingEventCallback callback, void* context,
                           bool system) override;
    void UnsubscribeInternal(const char* eventName, uint32_t id) override;
    void SubscribeExternalPluginInternal(const char* eventName, uint32_t id, CBindingEventCallback callback,
                                         void* context, bool system) override;
    void UnsubscribeExternalPluginInternal(const char* eventName, uint32_t id) override;
    uint32_t QueueJobInternal(const char* jobName, void (*function)(void*), void* data, double delaySeconds,
                              bool system) override;
    void Yield() override;
    void BeginSchedulerTrace(const std::string& traceName, int32_t kind) override;
    void EndSchedulerTrace() override;
    // A message received from the legacy data service; `serviceProxy` is 1 for a service-proxy message.
    virtual void TraceJqzxMessage(const std::string& messageName, int32_t serviceProxy, const BindingProperty& message);

    // ---- The plug-in's own operations (defaults: nothing; Initialize succeeds).
    virtual void RegisterApi() {}
    virtual bool Initialize() { return true; }
    virtual void Finalize() {}
    virtual void OnBeforeRegisterApi() {}
    virtual void OnAfterRegisterApi() {}
    virtual void OnBeginUninit() {}
    virtual void OnEndUninit() {}
    virtual void OnBeforeInitialize() {}
    virtual void OnAfterInitialize() {}

    // ---- Services.
    // Declares the record type T in the plug-in's BindingManager under `typeName` (as given), tagged
    // with the plug-in's tags; size and static type id both come from T. Fields chain on the result:
    //   DeclareRecord<Lobby>("QzvLobbyLobby").AddField("id", &Lobby::id);
    // A name declared before keeps its declaration (the builder then adds nothing).
    template <typename T>
    BindingStructBuilder DeclareRecord(std::string_view typeName)
    {
        return DeclareRecordType(sizeof(T), typeName, StaticType::Id<T>());
    }
    // The id of the scheduler's job that runs this call (the job a synchronous request to the
    // plug-in itself runs in, too); 0 off the dispatchers or without a process table.
    uint32_t CurrentJobId() const;
    // ---- Scoped handles. Each ends when its handle is destroyed or cancelled, and in any case right
    // after Finalize (the un-initialisation entry releases whatever the plug-in kept). Callbacks run
    // where their source runs them: timers on the plug-in's queue, observers where the observable
    // publishes.
    // A periodic timer under the name (see CreateTimer); the handle ends only this schedule of it.
    ScopedTimer StartTimer(const std::string& timerName, double periodSeconds, std::function<void()> callback);
    // Adds `callback` to an observable that hands out observer ids (AddObserver returning the id,
    // RemoveObserver(id), AliveToken() that expires with it): the value mirrors of the product base
    // and the services library's observables. The handle removes it, unless the observable is gone.
    template <typename Observable, typename Callback>
    ScopedObserver Observe(Observable& observable, Callback callback);
    // `callback` (any arguments, no result) made to do nothing once the plug-in was un-initialised
    // or destroyed; for completions and callbacks that may come back later than the plug-in lives.
    template <typename Callback>
    auto WeakCallback(Callback callback) const
    {
        return GatedCallback(handles.Life(), std::move(callback));
    }
    // Ends every scoped handle and weak callback (waiting for those running on other threads).
    void ReleaseScopedHandles() { handles.ReleaseAll(); }
    size_t ActiveScopedHandleCount() const { return handles.OpenCount(); }

    PluginBindingManager* GetBindingManager() const { return ownBindingManager.get(); }
    const BindingManagerExport& GetBindingExport() const { return bindingExport; }
    const PluginNames& GetNames() const { return names; }
    const std::string& GetTypeNamePrefix() const { return typeNamePrefix; }
    const std::vector<std::string>& GetTags() const { return tags; }
    const PluginEntryPoints& GetEntryPoints() const { return entryPoints; }
    const std::optional<AppModuleStartupInfo>& GetStartupInfo() const { return startupInfo; }
    // Copies the factory's start-up record in.
    void SetStartupInfo(const AppModuleStartupInfo& info) { startupInfo = info; }
    // Sets verbose logging when the start-up arguments hold exactly "--verbose-logging"; never clears it.
    void ReadVerboseLoggingOption();
    bool IsVerboseLogging() const { return verboseLogging; }

    // The type-name prefix of a short name: each of "!+-./_" dropped and the next character
    // upper-cased, the first upper-cased, "{" written as "By", "}" dropped ("qzv-lobby" -> QzvLobby).
    static std::string MakeTypeNamePrefix(const std::string& shortName);
    // "Plugins" and "Plugin " followed by the short name.
    static std::vector<std::string> MakeTags(const std::string& shortName);

    // Registration, done by the factory: names from the short name, tags, type-name prefix, the core
    // declarations, OnBeforeRegisterApi, RegisterApi, OnAfterRegisterApi, the export; fills `out`.
    static void RegisterPlugin(PluginAppModule* plugin, PluginFactoryResult* out, const char* shortName);
    // Declares the records and events every plug-in shares with the manager in `manager` and makes
    // it the module's BindingManager. A declaration the manager holds already stays unchanged.
    void DeclareCoreTypes(BindingManager& manager);
    // The same declarations alone, in any BindingManager (the App declares them on its server for
    // every built-in module).
    static void DeclareCoreTypesIn(BindingManager& manager);
    // "15.4.654.9935", and "OmbrelOfKyndelsClient/<version> (<full name>)".
    static std::string ClientVersionText();
    static std::string MakeUserAgent(const std::string& fullName);

    // The initialisation entry: keeps the CoreApi record, initialises the AppModule part and runs
    // OnBeforeInitialize, Initialize and OnAfterInitialize; returns Initialize's result.
    static bool InitPluginEntry(PluginAppModule* plugin, const CoreApi* api);
    // The un-initialisation entry: stopping, OnBeginUninit, Finalize, the scoped handles released,
    // OnEndUninit, clean-up, delete.
    static void UninitPluginEntry(PluginAppModule* plugin);

protected:
    PluginNames names;
    std::string typeNamePrefix;
    std::vector<std::string> tags;
    std::unique_ptr<PluginBindingManager> ownBindingManager;
    const CoreApi* coreApi = nullptr;
    PluginEntryPoints entryPoints;
    BindingManagerExport bindingExport;
    std::optional<AppModuleStartupInfo> startupInfo;
    bool verboseLogging = false;

private:
    HandleList handles;
    // The non-template part of DeclareRecord<T>.
    BindingStructBuilder DeclareRecordType(uint64_t size, std::string_view typeName, const StaticType* typeId);
    const CoreApiFunctionTable* Table() const { return coreApi != nullptr ? coreApi->table : nullptr; }
    void LogVerboseRequest(const char* format, const RemotingBindingResult* result,
                           const RemotingBindingRequest* request) const;
};

template <typename Observable, typename Callback>
ScopedObserver PluginAppModule::Observe(Observable& observable, Callback callback)
{
    std::shared_ptr<CallbackGate> gate = handles.Add();
    const auto id = observable.AddObserver(GatedCallback(gate, std::move(callback)));
    gate->SetUndo([&observable, id, alive = observable.AliveToken()] {
        if (alive.lock() != nullptr)
            observable.RemoveObserver(id);
    });
    return ScopedObserver(std::move(gate));
}

}  // namespace Vesk::Client
