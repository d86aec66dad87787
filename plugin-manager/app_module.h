// The base of every module of the application. ResourceSubscriber holds a module's resource
// subscriptions; AppModule adds the module's identity, its tables of event handlers, timers, jobs
// and service-proxy waiters, the module services built on them (local requests, resource events
// and subscriptions, timers and queued jobs, launcher-hosted plug-ins, legacy pushes and
// service-proxy replies) and the virtual operations through which a module reaches the rest of
// the process. Every operation that needs the process is pure and is implemented by
// PluginAppModule (through the CoreApi table) or by RemoteAppModule (directly against the App).
//
// The typed services (RequestLocal<T>, NotifyResourceChanged<T>, SubscribeToResourceInternal<T>,
// ...) are declared here and defined in "plugin-manager/module_templates.h": each is a few lines
// over a non-template core that converts through the module's BindingManager.
//
// Threads: a module's services run on its own jobs. The service-proxy, legacy-push, timer, job,
// external-watch and event-handler tables have locks of their own because system jobs and other
// modules' threads reach them too; no lock is held while a user callback runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/astring.h"
#include "foundation/failures/failure.h"
#include "foundation/failures/maybe_type.h"
#include "foundation/values/binding_property.h"
#include "foundation/values/binding_result.h"
#include "plugin-manager/core_api.h"

namespace Vesk {
struct HttpBaseTransportRequest;
class BindingManager;
class BindingFieldConverter;
struct BindingTypeRef;
struct StaticType;
}  // namespace Vesk

namespace Vesk::Client {

class AppModule;

// ---- Resource events.

enum class PluginResourceEventType : int32_t { Create = 0, Update = 1, Delete = 2 };

// "Create", "Update" or "Delete"; "Unknown" for any other value.
const char* PluginResourceEventTypeName(int64_t type);

// One resource change: {uri; event type; data, empty for a deletion}.
struct PluginResourceEvent {
    std::string uri;
    PluginResourceEventType eventType = PluginResourceEventType::Create;
    BindingProperty data;
};

// What a typed subscription callback receives; data is absent for a deletion without data.
template <typename T>
struct PluginResourceChangedArgs {
    std::string uri;
    PluginResourceEventType eventType = PluginResourceEventType::Create;
    std::optional<T> data;
};

// The channel name of a resource URI: "OnJsonApiEvent_" followed by the URI's first three
// non-empty segments joined by "_" (five when the first is "qzv-platform-config").
std::string JsonApiEventName(const std::string& uri);
// Begins with "OnJsonApiEvent" (general and channel names).
bool IsJsonApiEventName(const std::string& name);
// Begins with "OnJsonApiEvent_".
bool IsJsonApiChannelEventName(const std::string& name);
// The URI contains '*'.
bool IsWildcardUri(const std::string& uri);
// '*' stands for a run of characters without '/' (at least one when it ends the pattern).
bool MatchesResourcePattern(const std::string& pattern, const std::string& uri);

inline constexpr const char kExternalPluginsAvailabilityUri[] = "/plugin-manager/v1/external-plugins/availability";

// ---- The plug-in manager's state, shared with every plug-in.

enum class PluginManagerState : int32_t { NotReady = 0, PluginsInitialized = 1 };

struct PluginManagerResource {
    PluginManagerState state = PluginManagerState::NotReady;
};

// ---- Launcher-hosted plug-ins.

enum class ExternalPluginsAvailability : int32_t {
    NotAvailable = 0,
    Preparing = 1,
    Connected = 2,
    Recovering = 3,
    Error = 4,
};

struct ExternalPluginsResource {
    ExternalPluginsAvailability state = ExternalPluginsAvailability::NotAvailable;
    std::string errorString;
};

// ---- Legacy data-service pushes and service-proxy messages.

// A legacy data-service push delivered to a module.
struct PluginJqzxEvent {
    std::string clientId;
    std::string subtopic;
    std::string typeName;
    BindingProperty body;
};

// A legacy reply record: {typeName, body}.
struct PluginJqzxResponse {
    std::string typeName;
    BindingProperty body;
};

// A service-proxy message (a reply by uuid or an asynchronous message by service and method).
struct PluginServiceProxyResponse {
    std::string uuid;
    std::string serviceName;
    std::string methodName;
    std::string payload;
    std::string status;
    std::string error;
};

// A message of the messaging service.
struct QjwMessage {
    std::string id;
    std::string resource;
    std::string service;
    std::string version;
    int64_t timestamp = 0;
    std::string payload;
    bool ackRequired = false;
};

// The legacy event name of a message type: "OnJqzxEvent_" and the type name, every '.' as '_'.
std::string MakeEventName(const std::string& typeName);
// Begins with "OnJqzxEvent_".
bool IsJqzxEventName(const std::string& name);

// ---- Native conversion.

// The converter of a native type T (see NativeTypeOf<T> in module_templates.h).
struct NativeType {
    const BindingFieldConverter* converter = nullptr;
    const StaticType* typeId = nullptr;
};

// Native value to BindingProperty through T's declaration in `manager` (records and enums). False
// with the conversion's message in `error` when it fails.
bool ConvertNativeToValue(const NativeType& type, const void* native, const BindingManager* manager,
                          BindingProperty& out, std::string& error);
// BindingProperty to native value, the value named `name` in messages.
bool ConvertValueToNative(const NativeType& type, const BindingProperty& value, void* native, const char* name,
                          const BindingManager* manager, std::string& error);

// ---- Legacy data-service calls.

// The login plug-in's route through which every module calls the legacy data service.
inline constexpr const char kJqzxInvokeUri[] = "/qzv-login/v1/session/invoke";

// One argument of a legacy call as InvokeJqzx<R, Args...> hands it to its core: the native value
// and its converter, or (no converter) a NUL-terminated text. `kind` is the argument type's kind
// (a record, or a vector or map of them, gets its legacy class names).
struct JqzxArgument {
    const NativeType* type = nullptr;
    const void* value = nullptr;
    int32_t kind = 0;  // a BindingTypeKind
};

// Where a legacy call's answer goes: R's converter, R's own static type (vector types are never
// registered with a class name), R's kind (a BindingTypeKind) and the native value to fill.
struct JqzxResult {
    const NativeType* type = nullptr;
    const StaticType* resultType = nullptr;
    int32_t kind = 0;
    void* value = nullptr;
};

// ---- Request records.

// The status of a direct function request's result: -1, 0, 1 and 2 unchanged, any other 1.
int32_t CoreApiResultStatus(int32_t status);

// A reply record that is zeroed at construction and released exactly once, at destruction, when
// the callee set its release function.
class LocalReply {
public:
    LocalReply();
    ~LocalReply();
    LocalReply(const LocalReply&) = delete;
    LocalReply& operator=(const LocalReply&) = delete;
    RemotingBindingResult* Get() { return record.get(); }
    RemotingBindingResult& operator*() { return *record; }

private:
    std::unique_ptr<RemotingBindingResult> record;
};

// An owned reader of a streamed reply: calls the stream's release function once, at destruction.
class ResponseStream {
public:
    using ReadFunction = bool (*)(void* context, void* buffer, uint64_t* count, uint8_t* end, uint32_t timeout);
    using CloseFunction = void (*)(void* context);

    ResponseStream(void* context, ReadFunction read, CloseFunction close, uint64_t size)
        : context(context), read(read), close(close), size(size) {}
    ~ResponseStream();
    ResponseStream(const ResponseStream&) = delete;
    ResponseStream& operator=(const ResponseStream&) = delete;

    // Reads up to `length` bytes; `more` is cleared once nothing more will come.
    bool Read(void* buffer, uint64_t& length, bool& more);
    uint64_t Size() const { return size; }

private:
    void* context;
    ReadFunction read;
    CloseFunction close;
    uint64_t size;
};

// ---- ResourceSubscriber

// The subscription part of every module: callbacks per subscribed URI or pattern. Subscribing the
// same URI twice keeps both callbacks; each UnsubscribeFromResource drops the latest one.
class ResourceSubscriber {
public:
    using ResourceCallback = std::function<void(const PluginResourceEvent&)>;
    using ValueGetter = std::function<MaybeType<Failure, BindingProperty>(const std::string& uri)>;

    ResourceSubscriber() = default;
    ResourceSubscriber(const ResourceSubscriber&) = delete;
    ResourceSubscriber& operator=(const ResourceSubscriber&) = delete;
    virtual ~ResourceSubscriber() = default;
    virtual void Subscribe(const std::string& uri);
    virtual void Unsubscribe(const std::string& uri);

    // Moves the getter in and keeps the manager pointer; from then on subscriptions are accepted.
    void Initialize(ValueGetter getter, BindingManager* manager);
    bool IsInitialized() const { return static_cast<bool>(valueGetter); }

    // Registers a typed callback for a URI or pattern; an exact URI is read at once and, when it
    // exists, delivered as a Create before this returns. Refused (Error line) before Initialize.
    // The callback may take the change by const reference or keep its data (it is handed over).
    template <typename T>
    void SubscribeToResourceInternal(const std::string& uri,
                                     std::function<void(PluginResourceChangedArgs<T>&&)> callback);
    // The non-template part of SubscribeToResourceInternal<T>.
    void SubscribeToResourceCore(const std::string& uri, ResourceCallback converting);
    void UnsubscribeFromResource(const std::string& uri);
    bool IsSubscribed(const std::string& uri) const;
    size_t CallbackCount(const std::string& uri) const;
    // Calls every callback the event's URI selects (exact first, then matching patterns).
    void DispatchResourceEvent(const PluginResourceEvent& event);

    // The converting step of the typed callbacks: false (and an Error line) when the event's data
    // does not convert into the native value at `native`.
    bool ConvertEventData(const NativeType& type, const PluginResourceEvent& event, void* native) const;
    // A deletion that carries no data.
    static bool IsDeleteWithoutData(const PluginResourceEvent& event);

protected:
    // Stores the converting callback under the URI; no initialisation check, no initial read.
    void StoreResourceCallback(const std::string& uri, ResourceCallback converting);
    // Makes the converting callback the URI's only one.
    void ReplaceResourceCallback(const std::string& uri, ResourceCallback converting);
    void EraseResourceCallback(const std::string& uri);
    const ResourceCallback* FindExactCallback(const std::string& uri) const;

    // Shared holders, so that a delivery keeps what it calls alive without copying the callable.
    using CallbackHolder = std::shared_ptr<const ResourceCallback>;
    std::unordered_map<std::string, std::vector<CallbackHolder>> exactSubscriptions;
    std::unordered_map<std::string, std::vector<CallbackHolder>> wildcardSubscriptions;
    ValueGetter valueGetter;
    BindingManager* subscriberBindingManager = nullptr;
    std::unordered_set<std::string> subscriberTexts;
};

// Telemetry event data: key -> text value, sent as one structure of text members.
using TelemetryEventData = std::unordered_map<std::string, std::string>;

// The sending side of a module's telemetry; bound to its module. Created by AppModule::Initialize.
// Each operation sends one local request to the telemetry module and drops its outcome, except
// SendEvent, whose future is ready with the outcome when it returns.
class AppModuleTelemetryEventSender {
public:
    explicit AppModuleTelemetryEventSender(AppModule& owner) : owner(owner) {}
    virtual ~AppModuleTelemetryEventSender() = default;
    AppModule& GetOwner() const { return owner; }

    // POST "/telemetry/v1/events/<eventType>".
    virtual std::future<MaybeType<Failure, void>> SendEvent(const std::string& eventType,
                                                           const TelemetryEventData& data);
    // POST "/telemetry/v3/events/<eventName>".
    virtual void SendEventV3(const std::string& eventName, const TelemetryEventData& data);
    // POST "/telemetry/v3/events-once/<eventName>/<key>".
    void SendEventOnce(const std::string& eventName, const std::string& key, const TelemetryEventData& data);
    // POST "/telemetry/v1/common-data/<name>" with the value as a text.
    void PostTelemetryCommonData(const std::string& dataName, const std::string& value);
    // PATCH "/telemetry/v3/slis/add-string-diagnostic" with {"key", "value"}.
    void AddSliStringDiagnostic(const std::string& key, const std::string& value);

    // The structure sent for event data: one text member per key.
    static BindingProperty EventDataValue(const TelemetryEventData& data);

private:
    AppModule& owner;
};

// Availability reports of a module, built by a module for itself.
class AppModuleUptimeNotifier {
public:
    explicit AppModuleUptimeNotifier(AppModule& owner) : owner(owner) {}
    virtual ~AppModuleUptimeNotifier() = default;
    // POST "/telemetry/v3/uptime-tracking/notify-success" with {"availabilityItemName"}.
    virtual void NotifySuccess(const std::string& availabilityItemName);
    // POST "/telemetry/v3/uptime-tracking/notify-failure" with {"availabilityItemName", "failureInfo"}.
    virtual void NotifyFailure(const std::string& availabilityItemName, const std::string& failureInfo);

private:
    AppModule& owner;
};

// One file of a directory listing.
struct FileEntry {
    std::string path;            // the normalised directory followed by the file name
    uint64_t size = 0;           // bytes
    uint64_t lastWriteTime = 0;  // 100-ns ticks since 1601-01-01
    uint32_t attributes = 0;     // 0x01 read-only, 0x02 hidden (a name starting with '.'), 0x80 normal
};

// Backslashes become '/', runs of '/' collapse, a non-empty text ends in '/'; a text that began
// with two backslashes (a network path) keeps them.
void NormalizeDirectoryPath(std::string& directory);
// Appends every file under the directory (and its sub-directories when `recursive`) whose whole
// normalised path matches the ECMAScript `pattern` (every file when it is empty). False when the
// top directory cannot be read, or when the pattern is not a valid expression (nothing listed).
bool ListFilesMatching(const std::string& directory, const std::string& pattern, bool recursive,
                       std::vector<FileEntry>& out);

// True when a route handler's request came from outside the process: no request record, or one
// with request headers (another module's local request carries none of its own). Handlers answer
// such calls 403 "Forbidden".
bool IsRequestFromOutside(const AppModule& module, const HttpBaseTransportRequest* request);

// One named timer of a module.
struct TimerEntry {
    std::string name;
    std::function<void()> callback;  // the firing callable its jobs run
    int64_t dueTime = 0;             // steady nanoseconds
    double periodSeconds = 0.0;
    uint64_t generation = 0;
};

// One job of QueueJobAt waiting to run; the scheduler gets its address as the job's argument.
struct PendingJob {
    AppModule* module = nullptr;
    uint64_t sequence = 0;
    std::function<void()> body;
};

class AppModule : public ResourceSubscriber {
public:
    // Handlers of subscribed event names receive the delivered value (theirs to move from) and the
    // event's wake word.
    using RawEventHandler = std::function<void(BindingProperty& value, uint32_t wakeWord)>;
    using EventHandler = std::function<void(const PluginResourceEvent&)>;
    using JqzxHandler = std::function<void(const PluginJqzxEvent&)>;
    using ServiceProxyHandler = std::function<void(const PluginServiceProxyResponse&)>;
    using Clock = std::function<int64_t()>;

    // Periodic timers run at most this often, so that a period of 0 cannot monopolise a queue.
    static constexpr double kMinimumTimerPeriodSeconds = 0.01;
    // Service-proxy replies kept for a waiter that has not been stored yet.
    static constexpr size_t kMaxPendingServiceProxyResponses = 64;

    AppModule() = default;
    ~AppModule() override;

    // ---- Virtual operations, in table order.
    // Counts subscribers per channel and subscribes the channel on first use.
    void Subscribe(const std::string& uri) override;
    // Releases the channel with its last subscriber; an unpaired call changes nothing.
    void Unsubscribe(const std::string& uri) override;
    // Remembers the launcher-hosted plug-ins' availability; renews the watched channels when it
    // becomes Connected.
    virtual void OnExternalPluginsAvailabilityChanged(const PluginResourceChangedArgs<ExternalPluginsResource>& args);
    virtual void SendDirectRequest(CoreApiDirectFunctionResult* result, CoreApiDirectFunctionRequest* request);
    virtual void AddTraceRecord(const std::string& name, const std::string& source, const std::string& destination,
                                const std::string& tags, const std::string& details) = 0;
    virtual void BeginTimeSeriesEvent(const std::string& name, uint64_t time) = 0;
    virtual void EndTimeSeriesEvent(const std::string& name, const char* suffix) = 0;
    virtual void AddTimeSeriesMarker(const std::string& name, const std::string& marker) = 0;
    virtual void BeginTracingPhase(const std::string& name, int32_t importance) = 0;
    virtual void EndTracingPhase(const std::string& name) = 0;
    virtual void AddNonTimingEvent(const NonTimingEvent& event) = 0;
    virtual void TraceSubscribe(const std::string& uri, uint32_t moduleId) = 0;
    virtual void TraceUnsubscribe(const std::string& uri, uint32_t moduleId) = 0;
    virtual void TraceEventFired(const std::string& description, uint32_t moduleId) = 0;
    virtual void TraceJqzxRequest(uint64_t requestId, uint32_t moduleId, const std::string& destination,
                                  const std::string& method, int32_t argumentCount,
                                  const BindingProperty& arguments) = 0;
    virtual void TraceJqzxResponse(uint64_t requestId, const std::string& destination, const std::string& method,
                                   const std::string& typeName, bool isError, bool success,
                                   const BindingProperty& result) = 0;
    virtual void TraceServiceProxyRequest(uint64_t requestId, uint32_t moduleId, const std::string& service,
                                          const std::string& method, uint64_t timeoutMillis,
                                          const std::string& payload) = 0;
    // `payloadSize`: the answer's payload length in bytes; `success`: 1 when the answer has no error
    // text; `text`: the payload on success, else the error text.
    virtual void TraceServiceProxyResponse(uint64_t requestId, const std::string& service, const std::string& method,
                                           int32_t payloadSize, const std::string& status, int32_t success,
                                           const std::string& text) = 0;
    virtual void TraceExternalPluginRequest(uint64_t requestId, uint32_t moduleId, const std::string& verb,
                                            const std::string& url, const std::vector<std::string>& arguments) = 0;
    virtual void TraceExternalPluginResponse(uint64_t requestId, const std::string& verb, const std::string& url,
                                             bool succeeded, const BindingProperty& result) = 0;
    virtual void AddStepEvent(const std::string& eventName) = 0;
    virtual void TraceCriticalFlowEvent(const std::string& eventId, bool succeeded,
                                        const BindingProperty& payload) = 0;
    virtual void TraceCriticalFlowEvent(const std::string& eventId, bool succeeded, const AString& payload) = 0;
    virtual void ReportError(const std::string& errorName, const std::string& text, const BindingProperty& details) = 0;
    virtual void RequestInternal(RemotingBindingResult* result, const RemotingBindingRequest* request) = 0;
    virtual void ExternalPluginRequestInternal(RemotingBindingResult* result,
                                               const RemotingBindingRequest* request) = 0;
    virtual void ExternalWebRequestInternal(CoreApiExternalWebResult* result,
                                            const CoreApiExternalWebRequest* request) = 0;
    virtual void FireEvent(const CBindingEvent* event) = 0;
    virtual void SubscribeInternal(const char* eventName, uint32_t moduleId, CBindingEventCallback callback,
                                   void* context, bool system) = 0;
    virtual void UnsubscribeInternal(const char* eventName, uint32_t moduleId) = 0;
    virtual void SubscribeExternalPluginInternal(const char* eventName, uint32_t moduleId,
                                                 CBindingEventCallback callback, void* context, bool system) = 0;
    virtual void UnsubscribeExternalPluginInternal(const char* eventName, uint32_t moduleId) = 0;
    virtual uint32_t QueueJobInternal(const char* name, void (*function)(void*), void* data, double delaySeconds,
                                      bool system) = 0;
    virtual void Yield() = 0;
    virtual void BeginSchedulerTrace(const std::string& name, int32_t kind) = 0;
    virtual void EndSchedulerTrace() = 0;

    // ---- Identity and initialisation.
    // The module's own initialisation: id, request counter, name, user agent, telemetry sender,
    // the resource value getter (a local GET of the URI) and the two service-proxy subscriptions.
    void Initialize(uint32_t id, const std::string& moduleName, const std::string& agent);
    // Lets the module's current job give way to others, labelled "Wait: yield" in the trace.
    void YieldJob();
    // The next traced request id (atomic fetch-and-add).
    uint64_t NextRequestId() { return requestCounter.fetch_add(1); }

    const std::string& GetModuleNameData() const { return name; }
    uint32_t GetModuleId() const { return moduleId; }
    const std::string& GetUserAgent() const { return userAgent; }
    AppModuleTelemetryEventSender* GetTelemetryEventSender() const { return telemetryEventSender.get(); }
    BindingManager* GetModuleBindingManager() const { return bindingManager; }
    uint32_t GetExternalPluginsState() const;
    uint32_t GetSubscriptionCount(const std::string& channel) const;
    bool HasEventHandler(const std::string& eventName) const;
    bool IsStopping() const { return stopping; }

    // ---- Local requests (any method value 1..8, url with an optional query).
    MaybeType<Failure, void> SendLocalRequestRaw(RemotingBindingResult& reply, int32_t method, const std::string& url);
    template <typename Body>
    MaybeType<Failure, void> SendLocalRequestWithArguments(RemotingBindingResult& reply, int32_t method,
                                                           const std::string& url, const Body& body);
    template <typename Body>
    MaybeType<Failure, void> SendLocalRequestVoid(int32_t method, const std::string& url, const Body& body);
    template <typename T>
    MaybeType<Failure, T> RequestLocal(int32_t method, const std::string& url);
    // Non-template cores of the family. `body` null: no argument; `bodyError` set: the body did not
    // convert and nothing is sent.
    MaybeType<Failure, void> SendLocalRequestCore(RemotingBindingResult& reply, int32_t method,
                                                  const std::string& url, const BindingProperty* body,
                                                  const std::string* bodyError, bool external,
                                                  const std::unordered_map<std::string, std::string>* pairs);
    // Sends, then reads the reply (streamed or not) into `out`; releases the reply on every path.
    MaybeType<Failure, void> RequestLocalValue(int32_t method, const std::string& url, BindingProperty& out);
    // The same with `body` (when not null) as the one unnamed argument.
    MaybeType<Failure, void> RequestLocalValue(int32_t method, const std::string& url, const BindingProperty* body,
                                               BindingProperty& out);
    // The "Error converting response for {method} {url}: {error}" failure.
    static Failure ResponseConversionFailure(int32_t method, const std::string& url, const std::string& error);

    // ---- Launcher-hosted plug-in requests (traced).
    MaybeType<Failure, void> SendExternalPluginRequest(RemotingBindingResult& reply, int32_t method,
                                                       const std::string& url,
                                                       const std::unordered_map<std::string, std::string>& pairs);
    template <typename T>
    MaybeType<Failure, T> RequestExternalPlugin(int32_t method, const std::string& url,
                                                const std::unordered_map<std::string, std::string>& pairs = {});
    MaybeType<Failure, void> RequestExternalPluginValue(int32_t method, const std::string& url,
                                                        const std::unordered_map<std::string, std::string>& pairs,
                                                        BindingProperty& out);
    MaybeType<Failure, BindingProperty> ExternalPluginGet(const std::string& url);
    // A request to a launcher-hosted plug-in with `body` as its one unnamed argument (the JSON body),
    // traced like the others; the answer's value is dropped. Failures as for the empty body.
    MaybeType<Failure, void> SendExternalPluginRequestWithBody(int32_t method, const std::string& url,
                                                               const BindingProperty& body);
    // The same with a native body converted through the module's BindingManager (nothing is sent
    // when it does not convert: a 400 failure).
    template <typename Body>
    MaybeType<Failure, void> SendExternalPluginRequestVoid(int32_t method, const std::string& url, const Body& body);
    // The non-template core of the three: `body` null sends none; `bodyError` set: the body did not
    // convert and nothing is sent. The body is not traced (it may carry tokens).
    MaybeType<Failure, void> SendExternalPluginRequestTraced(int32_t method, const std::string& url,
                                                             const BindingProperty* body, const std::string* bodyError);
    // A request without body, query or header pairs to a launcher-hosted plug-in, traced when sent
    // and when done; any answer body is dropped. An error answer fails with its status as code and
    // "Error response for {method} {url}: {error}". The URL is sent as given: callers encode the
    // outside text they put into it.
    MaybeType<Failure, void> SendExternalPluginRequestEmptyBody(int32_t method, const std::string& url);

    // ---- Reading streams.
    // The whole streamed body of the reply parsed as JSON; closes the stream.
    BindingResult ReadStreamedResponse(RemotingBindingResult& reply);
    // A reader that takes over the reply's stream (and its closing).
    static std::unique_ptr<ResponseStream> TakeResponseStream(RemotingBindingResult& reply);
    MaybeType<Failure, std::vector<uint8_t>> ReadStream(ResponseStream& stream);
    MaybeType<Failure, std::string> ReadStreamAsString(ResponseStream& stream);
    // A stream that answers this many empty reads in a row while announcing more has failed.
    static constexpr int kMaxEmptyStreamReads = 200;

    // ---- Settings (through the data store's routes; the path is appended unchanged).
    MaybeType<Failure, BindingProperty> GetInstallSetting(const std::string& path);
    MaybeType<Failure, BindingProperty> GetSystemSetting(const std::string& path);
    bool SetInstallSetting(const std::string& path, const BindingProperty& value);

    // ---- Outgoing web requests.
    struct ExternalWebRequest {
        int32_t method = 0;  // 1 DELETE ... 7 PUT, 8 a custom verb
        std::string url;
        std::map<std::string, std::string> headers;
        std::string secondText;
        std::string body;
        int32_t timeoutSeconds = 0;  // 0: the default
        bool flag = false;
    };
    // Fills the boundary record from the request; `pairs` receives the header texts (a "user-agent"
    // pair with the module's agent first unless the request has one, in any case).
    void ToCoreApiExternalWebRequest(const ExternalWebRequest& request, CoreApiExternalWebRequest& out,
                                     std::vector<const char*>& pairs) const;

    // ---- Resource events.
    template <typename T>
    void NotifyResourceChanged(PluginResourceEventType type, const std::string& uri, const T& value);
    // The non-template part: traces "<type> <uri>" and publishes {uri, type, data}.
    void NotifyResourceValue(PluginResourceEventType type, const std::string& uri, BindingProperty data);
    // Fires the record under the URI's channel name, then under `eventName` when it differs.
    MaybeType<Failure, void> PublishResourceEvent(const std::string& eventName, const PluginResourceEvent& event);
    void PublishResourceDeleted(const std::string& uri);
    // Declares the URI's channel event in the module's BindingManager.
    void DeclareJsonApiEvent(const std::string& uri);

    // ---- Event subscriptions.
    // Installs the handler of an event name (PluginResourceEvent records) and subscribes the name.
    void SubscribeToEvent(const std::string& eventName, EventHandler handler, bool system);
    // The same for any record: the handler receives the delivered value.
    void SubscribeToRawEvent(const std::string& eventName, RawEventHandler handler, bool system, bool external);
    // The boundary callback of every subscription; the context is the module.
    static void ResourceEventCallback(const CBindingEvent* event);

    // ---- Launcher-hosted plug-ins' resources.
    // Follows a resource of a launcher-hosted plug-in: every change of it reaches the callback with
    // its data converted to T (a change whose data does not convert is logged and dropped; a
    // deletion without data comes with none), and an exact URI is read at once and, when the
    // launcher answers with a value, delivered as a Create before this returns (a failed read is
    // silent). A URI holds one callback per module: subscribing it again replaces the callback
    // (and reads it again) without watching its channel a second time. A URI with '*' is a pattern
    // and is not read.
    template <typename T>
    void SubscribeToExternalPluginResourceInternal(const std::string& uri,
                                                   std::function<void(PluginResourceChangedArgs<T>&&)> callback);
    void SubscribeToExternalPluginResourceCore(const std::string& uri, ResourceCallback converting);
    void SubscribeToExternalPluginEvents(const std::string& uri);
    void UnsubscribeFromExternalPluginEvents(const std::string& uri);
    void UnsubscribeFromExternalPluginResource(const std::string& uri);
    void SubscribeToExternalEvent(const std::string& eventName, EventHandler handler, bool system);
    // Follows "/plugin-manager/v1/external-plugins/availability" (once).
    void WatchExternalPluginsAvailability();

    // ---- Timers and queued jobs. Due times are steady nanoseconds of the module's clock.
    void SetClock(Clock clock);
    int64_t Now() const;
    // Queues the callable on the module's queue at the due time; 0 when refused (then it is
    // dropped and logged).
    uint32_t QueueJobAt(const std::string& jobName, std::function<void()> body, int64_t dueNs);
    // A named periodic timer: first run one period from now, then every period counted from the
    // previous due time. Creating a name again supersedes its earlier schedule. Returns the
    // schedule's generation.
    uint64_t CreateTimer(const std::string& timerName, double periodSeconds, std::function<void()> callback);
    void DestroyTimer(const std::string& timerName);
    // Destroys the timer only while it still runs the schedule of that generation.
    void DestroyTimer(const std::string& timerName, uint64_t generation);
    bool HasTimer(const std::string& timerName) const;
    size_t PendingJobCount() const;
    static void RunPendingJob(void* pendingJob);
    // The future's value once it is ready; the calling job yields its slot between checks, labelled
    // "Wait: future<type>" in the scheduler trace. A future without state throws std::future_error.
    template <typename T>
    T AwaitFuture(std::future<T> future);
    // The non-template part: yields until `ready` is true, opening the label before the first yield.
    void AwaitReady(const std::function<bool()>& ready, const char* typeName);
    // Pauses the calling job for at least `milliseconds` of the steady clock, labelled "Wait: sleep"
    // in the scheduler trace: it yields through the module at least once (a job gives its queue's
    // slot to other work) and, between yields, waits at most kSleepSliceMs on its thread, so that a
    // caller outside a job does not spin. It ends early, with false, once the module is stopping;
    // a scheduler that stops ends it with its exception, the label closed. True after the full time.
    bool SleepFor(uint32_t milliseconds);
    static constexpr uint32_t kSleepSliceMs = 1;

    // ---- Legacy data-service calls (through the login plug-in's kJqzxInvokeUri; the calling
    // module must declare "vqx-be-qzv-login" as a dependency). Runs on the calling job and blocks it
    // until the login plug-in answers.
    // Calls `method` of the legacy service `destination` with the arguments in order (records,
    // numbers, texts, C strings, vectors and maps). The returned future is already satisfied:
    // AwaitFuture(InvokeJqzx<R>(...)) returns at once. R = void succeeds on any accepted answer,
    // its body unread; any other R needs a body: an answer without one fails. Failures:
    //   "Couldn't convert JQZX call parameters: {error}" (nothing sent);
    //   the request's own failure (the gateway's status as code, its text in the message);
    //   "Empty JQZX response for {destination}.{method}";
    //   "Expected '{expected}' as JQZX response for {destination}.{method}, but got '{actual}'"
    //     (R has a legacy class name and the answer names another);
    //   "Couldn't convert JQZX DTO {name} to C++ from {json}".
    // Traced with TraceJqzxRequest and TraceJqzxResponse under one request id.
    template <typename R, typename... Args>
    std::future<MaybeType<Failure, R>> InvokeJqzx(const std::string& destination, const std::string& method,
                                                   const Args&... args);
    // The non-template part: packs and traces the arguments, sends the call and, for a result
    // (null for R = void), checks and converts the answer into it.
    MaybeType<Failure, void> InvokeJqzxCore(const std::string& destination, const std::string& method,
                                            const JqzxArgument* arguments, size_t argumentCount,
                                            const JqzxResult* result);
    // How a conversion failure names R.
    std::string ResultTypeName(const JqzxResult& result) const;

    // ---- Legacy pushes.
    template <typename T>
    void RegisterJqzxHandler(const std::string& typeName, std::function<void(const T&)> handler);
    // Stores the handler under the type name and subscribes the type's event (system jobs).
    void RegisterJqzxHandlerCore(const std::string& typeName, JqzxHandler handler);
    // A one-shot waiter for the next push of the type, served before the handlers.
    void AddJqzxWaiter(const std::string& typeName, JqzxHandler waiter);
    void RemoveJqzxHandler(const std::string& typeName);
    // The single entry of every legacy push: a waiter, else a job "Event: OnJqzxEvent (<type>)".
    void HandleJqzxEvent(const PluginJqzxEvent& event);

    // Records the legacy class name of a declared record type (by its declared name and static id).
    void AddJqzxClassName(const std::string& typeName, const StaticType* typeId, const std::string& className);
    // Writes "__class" with the legacy class name into the value (each element of a collection,
    // each value of a map) and, recursively, into every member whose record type has one.
    void SetJqzxClassNames(BindingProperty& value, const BindingTypeRef& type) const;

    // ---- Service proxy.
    // Stores the waiter of a request uuid and delivers a reply that arrived before it.
    void AddServiceProxyWaiter(const std::string& uuid, ServiceProxyHandler waiter);
    // Stores the handler of asynchronous messages of service.method.
    void AddServiceProxyAsyncHandler(const std::string& service, const std::string& method,
                                     ServiceProxyHandler handler);
    void SubscribeToServiceProxyEvent(const std::string& eventName, ServiceProxyHandler handler, bool system);
    // A reply for this module (its wake word names the requester; replies for others are dropped).
    void OnServiceProxyUuidEvent(const PluginServiceProxyResponse& reply, uint32_t requester);
    void OnServiceProxyAsyncEvent(const PluginServiceProxyResponse& message);
    // Delivers every kept reply that has a waiter; waiters run after the lock is released.
    void FulfillServiceProxyResponses();
    size_t PendingServiceProxyResponseCount();

protected:
    // Un-initialisation clean-up: unsubscribes every event handler and empties the tables.
    void Cleanup();

    BindingManager* bindingManager = nullptr;
    uint32_t moduleId = 0;
    std::atomic<uint64_t> requestCounter{1};
    std::string name;
    std::string userAgent;
    std::unique_ptr<AppModuleTelemetryEventSender> telemetryEventSender;
    std::unordered_map<std::string, std::string> jqzxClassNames;
    std::unordered_map<uint64_t, std::string> jqzxClassNamesByType;
    std::unordered_map<std::string, std::shared_ptr<RawEventHandler>> eventHandlers;
    mutable std::mutex eventHandlersLock;
    mutable std::mutex externalPluginsLock;
    std::unordered_set<std::string> watchedExternalChannels;
    uint32_t externalPluginsState = 0;
    std::unordered_map<std::string, uint32_t> subscriptionCounts;
    std::unordered_map<std::string, JqzxHandler> jqzxEventHandlers;
    std::unordered_map<std::string, ServiceProxyHandler> serviceProxyWaiters;
    std::unordered_map<std::string, ServiceProxyHandler> serviceProxyAsyncHandlers;
    std::unordered_map<std::string, PluginServiceProxyResponse> pendingServiceProxyResponses;
    std::deque<std::string> pendingServiceProxyOrder;
    std::mutex serviceProxyLock;
    std::unordered_map<std::string, TimerEntry> timers;
    uint64_t lastTimerGeneration = 0;
    mutable std::mutex timerLock;  // timers and lastTimerGeneration
    std::unordered_map<uint64_t, PendingJob> pendingJobs;
    uint64_t nextJobSequence = 1;
    mutable std::mutex jobLock;
    std::unordered_map<std::string, JqzxHandler> jqzxHandlerTable;
    std::mutex jqzxLock;  // jqzxEventHandlers and jqzxHandlerTable
    Clock clock;
    std::atomic<bool> stopping{false};  // set by un-initialisation, read by the module's jobs

private:
    MaybeType<Failure, BindingProperty> ReadLocalValue(const std::string& uri);
    void FireTimer(const std::string& timerName, uint64_t generation, const std::function<void()>& callback);
    void SubscribeChannel(const std::string& uri, bool external);
    void UnsubscribeChannel(const std::string& uri, bool external);
    void InstallHandler(const std::string& eventName, RawEventHandler handler);
    std::shared_ptr<RawEventHandler> FindHandler(const std::string& eventName) const;
};

// A one-shot timer on a module's timers: each schedule creates the timer "<base>-<count>", which
// destroys itself after its single run.
class RunOnceTimer {
public:
    RunOnceTimer(AppModule& module, std::string baseName) : module(&module), baseName(std::move(baseName)) {}
    ~RunOnceTimer() { Cancel(); }
    RunOnceTimer(const RunOnceTimer&) = delete;
    RunOnceTimer& operator=(const RunOnceTimer&) = delete;

    // Runs the callable once after the delay unless cancelled or rescheduled first.
    void Schedule(double delaySeconds, std::function<void()> callable);
    void Cancel();
    bool IsScheduled() const { return scheduled; }
    std::string CurrentName() const;

private:
    bool scheduled = false;
    uint32_t count = 0;
    AppModule* module;
    std::string baseName;
};

}  // namespace Vesk::Client
