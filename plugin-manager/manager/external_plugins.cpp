// The launcher-hosted plug-ins: connection thread, availability, descriptions, event
// subscriptions and forwarded REST requests.
#include "plugin-manager/manager/external_plugins.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "app/app.h"
#include "app/app_scheduler.h"
#include "app/main_thread_jobs.h"
#include "app/job_queue.h"
#include "app/log_context.h"
#include "foundation/binding/binding_manager.h"
#include "foundation/binding/c_binding_property.h"
#include "foundation/conversion/function_registration.h"
#include "foundation/encodings.h"
#include "foundation/http/http_client.h"
#include "foundation/log_message.h"
#include "foundation/values/message_pack_reader.h"
#include "plugin-manager/manager/manager_waits.h"
#include "plugin-manager/manager/plugin_web_requests.h"
#include "plugin-manager/plugin_metadata.h"
#include "plugin-manager/plugin_names.h"
#include "remoting/bindings/route_template.h"
#include "remoting/bindings/remoting_names.h"
#include "remoting/client/remoting_client.h"
#include "remoting/formats/json_conversion.h"
#include "remoting/formats/yaml_conversion.h"
#include "remoting/server/remoting_binding_records.h"

namespace Vesk::Client {
namespace {

constexpr char kRecoverFailedText[] = "Failed to recover external client";
constexpr char kReadyFlow[] = "BE_EXTERNAL_PLUGINS_READY";

void Log(uint32_t level, const std::string& text) { LogPluginManagerMessage(level, text); }

// Sleeps in short slices until the time passed or the stop predicate answers true; true when stopped.
bool PauseUnlessStopped(const std::function<bool()>& shouldStop, std::chrono::milliseconds pause)
{
    const auto end = std::chrono::steady_clock::now() + pause;
    while (std::chrono::steady_clock::now() < end) {
        if (shouldStop && shouldStop())
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(20)));
    }
    return shouldStop && shouldStop();
}

void FailResult(RemotingBindingResult* result, int32_t status, const std::string& message)
{
    std::memset(static_cast<void*>(result), 0, sizeof(*result));
    result->release.Set(&ReleaseRemotingBindingResult);
    result->contentEncoding.Set(kRemotingBindingEmptyText);
    result->httpStatus.Set(status);
    SetErrorText(result->status, message);
}

bool StartsWithNoCase(const std::string& text, const char* prefix)
{
    return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

char* Duplicate(const std::string& text)
{
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text.data(), text.size());
        copy[text.size()] = '\0';
    }
    return copy;
}

// A query value: strings as they are, anything else as compact JSON.
std::string QueryText(const BindingProperty& value)
{
    if (value.IsString())
        return value.ToString();
    return BindingPropertyToJson(value);
}

std::string BasicAuthorization(const std::string& token)
{
    return "Basic " + Base64Encode(std::string("vesk:") + token);
}

}  // namespace

// ---- Connection thread

void ExternalPluginClient::Configure(uint16_t port, const std::string& token)
{
    std::lock_guard<std::mutex> hold(lock);
    if (running.load() || connection.port != 0)
        return;
    connection = Connection{nullptr, port, port != 0 ? "https://127.0.0.1:" + std::to_string(port) : std::string(),
                            token};
}

ExternalPluginClient::Connection ExternalPluginClient::GetConnection() const
{
    std::lock_guard<std::mutex> hold(lock);
    return connection;
}

void ExternalPluginClient::SetConnection(Connection value)
{
    std::lock_guard<std::mutex> hold(lock);
    connection = std::move(value);
}

std::shared_ptr<RemotingClient> ExternalPluginClient::TryConnect(const Config& config, const std::string& url,
                                                                 const std::string& token)
{
    RemotingClientSettings settings;
    settings.format = RemotingSerializedFormat::MsgPack;
    settings.prettyJson = false;
    settings.timeoutMs = config.connectTimeoutMs;
    settings.trustedCertificates = config.trustedCertificates;
    if (!token.empty()) {
        settings.user = "vesk";
        settings.password = token;
    }
    auto remote = std::make_shared<RemotingClient>();
    if (!remote->Connect(url, url, config.server, settings))
        return nullptr;
    return remote;
}

MaybeType<Failure, ExternalPluginClient::Connection> ExternalPluginClient::Connect(const Config& config, uint16_t port,
                                                                                   const std::string& token,
                                                                                   int32_t limitSeconds)
{
    const std::string url = "https://127.0.0.1:" + std::to_string(port);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (std::shared_ptr<RemotingClient> remote = TryConnect(config, url, token))
            return Connection{remote, port, url, token};
        if (PauseUnlessStopped(config.shouldStop, std::chrono::milliseconds(20)))
            break;
        if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(limitSeconds))
            break;
    }
    return Failure("Unable to connect to {url}", url);
}

MaybeType<Failure, ExternalPluginClient::Connection> ExternalPluginClient::Recover(const Config& config,
                                                                                   const Connection& current)
{
    MaybeType<Failure, Connection> attempt = Failure("Unable to connect to {url}", current.url);
    for (int32_t i = 0; i < config.recoverAttempts; ++i) {
        if (i > 0 && PauseUnlessStopped(config.shouldStop, config.attemptPause))
            break;
        attempt = Connect(config, current.port, current.token, 0);
        if (!attempt.IsFailed())
            break;
    }
    if (attempt.IsFailed() && config.reconnectInfo && !(config.shouldStop && config.shouldStop())) {
        const auto asked = std::chrono::steady_clock::now();
        auto giveUp = [&config, asked]() {
            return (config.shouldStop && config.shouldStop()) ||
                   std::chrono::steady_clock::now() - asked >= std::chrono::seconds(90);
        };
        MaybeType<Failure, LauncherEndpoint> endpoint = config.reconnectInfo(giveUp);
        if (endpoint.IsFailed()) {
            Failure failure = endpoint.GetFailure();
            failure.AddContext(kRecoverFailedText);
            return failure;
        }
        attempt = Connect(config, endpoint->port, endpoint->token, 60);
    }
    if (!attempt.IsFailed())
        LogMessage(kLogLevelAlways, kLogCategoryGen, "Recovered external client (port: %u)",
                   static_cast<unsigned>(attempt->port));
    return attempt;
}

void ExternalPluginClient::Run(const Config& config)
{
    if (running.exchange(true))
        return;
    std::chrono::milliseconds retryPause = config.retryPause;
    Connection current = GetConnection();
    while (!config.shouldStop()) {
        if (current.client && current.client->IsConnected()) {
            current.client->Pump(50);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        LogMessage(kLogLevelAlways, kLogCategoryGen, "Lost connection to external client - attempting to reconnect");
        config.onStateChanged(ExternalPluginsAvailability::Recovering, "");
        MaybeType<Failure, Connection> recovered = Recover(config, current);
        if (recovered.IsFailed()) {
            current.client.reset();
            SetConnection(current);  // keeps the port and token for the next try, without a client
            if (config.shouldStop())
                break;
            config.onStateChanged(ExternalPluginsAvailability::Error, kRecoverFailedText);
            // Not one attempt only: try again after a pause that grows up to its limit.
            if (PauseUnlessStopped(config.shouldStop, retryPause))
                break;
            retryPause = std::min(retryPause * 2, config.maxRetryPause);
            continue;
        }
        retryPause = config.retryPause;
        current = *recovered;
        SetConnection(current);
        if (config.onRecovered)
            config.onRecovered();
        config.onStateChanged(ExternalPluginsAvailability::Connected, "");
    }
    // The connection goes with the thread.
    current.client.reset();
    SetConnection(current);
}

// ---- The manager's side

ExternalPlugins::ExternalPlugins(App& owner, Settings values) : app(owner), settings(std::move(values))
{
    if (x509_st* authority = LoadLocalAuthorityCertificate())
        trusted.Append(authority);
    if (!settings.trustedPem.empty())
        trusted.AppendPem(settings.trustedPem);
    HttpClientOptions options;
    options.trustedCertificates = trusted.Items();
    options.collectCertificateChain = true;
    options.maxHostConnections = 2;
    options.defaultAccept = "application/json";
    http = std::make_unique<HttpClient>(options);
    if (settings.port && *settings.port != 0 && settings.token) {
        client.Configure(*settings.port, *settings.token);
        std::lock_guard<std::mutex> hold(availabilityLock);
        availability.state = ExternalPluginsAvailability::Preparing;  // not published
    }
}

ExternalPlugins::~ExternalPlugins()
{
    Stop();
    http.reset();
}

void ExternalPlugins::RegisterQueue()
{
    if (!app.FindQueue(kExternalPluginQueueName))
        app.RegisterModule(QueueKind::kBackendOther, kExternalPluginQueueName, ThreadingType::kParallel);
}

void ExternalPlugins::Start(BindingManager* bindingServer)
{
    if (bindingServer == nullptr && !ownBindings)
        ownBindings = std::make_unique<BindingManager>();
    server = bindingServer != nullptr ? bindingServer : ownBindings.get();
    if (GetAvailability().state != ExternalPluginsAvailability::Preparing || thread.joinable())
        return;
    ExternalPluginClient::Config config = settings.timings;
    config.server = server;
    config.trustedCertificates = trusted.Items();
    config.shouldStop = [this]() { return stopping.load(); };
    config.onRecovered = [this]() { Resubscribe(); };
    config.onStateChanged = [this](ExternalPluginsAvailability state, const std::string& text) {
        OnStateChanged(state, text);
    };
    config.reconnectInfo = settings.reconnectInfo;
    thread = std::thread([this, config]() {
        LogContextScope context("ExternalClient");
        client.Run(config);
    });
}

void ExternalPlugins::Stop()
{
    stopping.store(true);
    if (thread.joinable()) {
        Log(kLogLevelOkay, "Closing connection to external client");
        thread.join();
    }
}

ExternalPluginsResource ExternalPlugins::GetAvailability() const
{
    std::lock_guard<std::mutex> hold(availabilityLock);
    return availability;
}

void ExternalPlugins::SetAvailability(ExternalPluginsAvailability state, const std::string& text)
{
    ExternalPluginsResource value;
    {
        std::lock_guard<std::mutex> hold(availabilityLock);
        availability.state = state;
        availability.errorString = text;
        value = availability;
    }
    if (settings.publish)
        settings.publish(value);
}

void ExternalPlugins::OnStateChanged(ExternalPluginsAvailability state, const std::string& text)
{
    AppTracing* tracing = app.GetTracing();
    if (!text.empty()) {
        Log(kLogLevelError, text);
        if (tracing != nullptr) {
            BindingProperty details;
            details.SetString(text);
            tracing->RecordEvent(kReadyFlow, "VQE-44055126", details);
            tracing->TraceCriticalFlowEvent(kReadyFlow, false, text);
        }
    } else if (!descriptionsLoaded.load() && state == ExternalPluginsAvailability::Connected) {
        const ExternalPluginClient::Connection connection = client.GetConnection();
        // A failed load is tried again at the next Connected.
        descriptionsLoaded.store(!LoadDescriptions(connection.url, connection.token).IsFailed());
        if (tracing != nullptr)
            tracing->TraceCriticalFlowEvent(kReadyFlow, true, "");
    }
    SetAvailability(state, text);
}

MaybeType<Failure, void> ExternalPlugins::LoadDescriptions(const std::string& url, const std::string& token)
{
    Log(kLogLevelAlways, "Loading external plugin descriptions");
    HttpRequest request;
    request.method = "GET";
    request.url = url + kExternalPluginDescriptionsPath;
    request.headers.emplace_back("origin", url);
    if (!token.empty())
        request.headers.emplace_back("authorization", BasicAuthorization(token));
    request.timeoutSeconds = 10;
    HttpRequestHandle handle = http->Send(std::move(request));
    if (!handle.result.WaitFor(std::chrono::seconds(10))) {
        http->Cancel(handle.id);
        return Failure("External plugin description request to {uri} timed out", url);
    }
    HttpResponse response = handle.result.Get();
    if (!response.ok)
        return MakeHttpFailure(response);
    BindingResult parsed = ParseJsonToBindingProperty(response.body);
    if (!parsed.IsOk())
        return Failure("External plugin description response from {uri} failed to deserialize", url);
    const BindingProperty& list = parsed.value;
    if (!list.IsCollection())
        return Failure("External plugins list from {uri} was not a collection", url);
    for (size_t i = 0; i < list.GetSize(); ++i) {
        const BindingProperty& element = list.GetElement(i);
        if (!element.IsStructure())
            return Failure("External plugin collection from {uri} did not contain structures", url);
        if (!element.HasMember("name"))
            return Failure("External plugin structures from {uri} did not have a name property", url);
        const std::string name = element.GetMember("name").ToString();
        // The name becomes a queue name: a plug-in's full name, plain characters only.
        if (name.size() <= 7 || !IsSafePluginFileName(name.substr(7)))
            return Failure("External plugin structures from {uri} did not have a valid name property", url);
        const std::string queue = "ext-" + name.substr(7);
        if (!app.FindQueue(queue))
            app.RegisterModule(QueueKind::kLauncherHostedPlugin, queue, ThreadingType::kParallel);
    }
    return {};
}

// ---- Subscriptions

void ExternalPlugins::SubscribeAtLauncher(const ExternalPluginClient::Connection& connection,
                                          const std::string& eventName)
{
    if (!connection.client)
        return;
    auto handler = [this, eventName](const BindingProperty& value) { FanOut(eventName, value); };
    auto caller = std::make_unique<BindingConversionDetail::BindingCallerOf<void(const BindingProperty&), decltype(handler)>>(
        nullptr, connection.client->GetBindingManager(), std::move(handler));
    MaybeType<Failure, void> subscribed = connection.client->Subscribe(eventName, std::move(caller));
    if (subscribed.IsFailed())
        LogMessage(kLogLevelError, kLogCategoryGen, "VQE-2223B5FB External plugin subscribe to %s failed: %s",
                   eventName.c_str(), subscribed.GetFailure().GetMessage());
}

void ExternalPlugins::Subscribe(const Caller& caller, const char* eventName, CBindingEventCallback callback,
                                void* context, bool priority)
{
    LogContextScope logContext("");
    if (eventName == nullptr || *eventName == '\0')
        return;
    const std::string name = eventName;
    if (!name.starts_with("OnJsonApiEvent")) {
        if (AppTracing* tracing = app.GetTracing())
            tracing->TraceSubscribe(name, caller.moduleId);
    }
    {
        std::lock_guard<std::mutex> hold(subscriberLock);
        subscribers[name][caller.moduleId] = Subscriber{caller.shortName, callback, context, priority, nextSerial++};
    }
    // Outside the table's lock: the connection's lock is taken before it while events arrive.
    SubscribeAtLauncher(client.GetConnection(), name);
}

void ExternalPlugins::Unsubscribe(const Caller& caller, const char* eventName)
{
    LogContextScope logContext("");
    if (eventName == nullptr)
        return;
    const std::string name = eventName;
    if (!name.starts_with("OnJsonApiEvent")) {
        if (AppTracing* tracing = app.GetTracing())
            tracing->TraceUnsubscribe(name, caller.moduleId);
    }
    bool last = false;
    {
        std::lock_guard<std::mutex> hold(subscriberLock);
        auto found = subscribers.find(name);
        if (found == subscribers.end())
            return;
        found->second.erase(caller.moduleId);
        if (found->second.empty()) {
            subscribers.erase(found);
            last = true;
        }
    }
    // The launcher keeps sending while another plug-in still listens.
    const ExternalPluginClient::Connection connection = client.GetConnection();
    if (last && connection.client)
        connection.client->Unsubscribe(name);
}

size_t ExternalPlugins::SubscriberCount(const std::string& eventName) const
{
    std::lock_guard<std::mutex> hold(subscriberLock);
    auto found = subscribers.find(eventName);
    return found == subscribers.end() ? 0 : found->second.size();
}

void ExternalPlugins::Resubscribe()
{
    LogContextScope logContext("");
    std::vector<std::string> names;
    {
        std::lock_guard<std::mutex> hold(subscriberLock);
        for (const auto& entry : subscribers)
            names.push_back(entry.first);
    }
    const ExternalPluginClient::Connection connection = client.GetConnection();
    for (const std::string& name : names)
        SubscribeAtLauncher(connection, name);
}

void ExternalPlugins::FanOut(const std::string& eventName, const BindingProperty& value)
{
    std::vector<std::pair<uint32_t, Subscriber>> targets;
    {
        std::lock_guard<std::mutex> hold(subscriberLock);
        auto found = subscribers.find(eventName);
        if (found == subscribers.end())
            return;
        targets.assign(found->second.begin(), found->second.end());
    }
    const BindingManager* manager = server;
    for (const auto& [moduleId, subscriber] : targets) {
        if (AppTracing* tracing = app.GetTracing())
            tracing->TraceEventFired(eventName, moduleId);
        const uint64_t serial = subscriber.serial;
        const uint32_t id = moduleId;
        // Delivered on the plug-in's own queue, and only while that subscription still stands.
        app.QueueJob(
            subscriber.queueName, "external", "Event: " + eventName,
            [this, eventName, copy = BindingProperty(value), id, serial, manager]() {
                CBindingEventCallback callback = nullptr;
                void* context = nullptr;
                {
                    std::lock_guard<std::mutex> hold(subscriberLock);
                    auto found = subscribers.find(eventName);
                    if (found == subscribers.end())
                        return;
                    auto entry = found->second.find(id);
                    if (entry == found->second.end() || entry->second.serial != serial)
                        return;
                    callback = entry->second.callback;
                    context = entry->second.context;
                }
                CBindingProperty packed{};
                if (callback != nullptr && ConvertToCBindingProperty(packed, copy, manager)) {
                    CBindingEvent record{};
                    record.eventName.Set(eventName.c_str());
                    record.data = packed;
                    record.context.Set(context);
                    callback(&record);
                }
                packed.Clear();
            },
            SteadyNowNanoseconds(), subscriber.priority, false, false);
    }
}

// ---- Requests

void ExternalPlugins::Request(const Caller& caller, RemotingBindingResult* result,
                              const RemotingBindingRequest* request)
{
    LogContextScope logContext("");
    if (result == nullptr)
        return;
    if (request == nullptr) {
        FailResult(result, 400, "No request");
        return;
    }
    const char* pathText = request->path.Get();
    const std::string path = pathText != nullptr ? pathText : "";
    const ExternalPluginClient::Connection connection = client.GetConnection();
    if (connection.url.empty()) {
        LogMessage(kLogLevelError, kLogCategoryGen,
                   "VQE-9F940CD4 External plugin request for '%s' received when external client is not configured",
                   path.c_str());
        FailResult(result, 503, "External plugin request received when external client is not configured");
        return;
    }
    // Checked like a local request: the target must be one the caller declared.
    if (caller.mayRequest && !caller.mayRequest(static_cast<uint32_t>(request->httpMethod.Get()), path)) {
        FailResult(result, 412, "Plugin \"" + caller.fullName + "\" has not declared a dependency upon \"" + path + "\".");
        return;
    }
    const std::string jobName = std::string(HttpMethodName(request->httpMethod.Get())) + " " + path;
    const std::string url = connection.url;
    const std::string token = connection.token;
    constexpr char kNotQueued[] = "External plugin backend request not queued because client shutting down";
    const bool queued = QueueAndAwait(
        app, kExternalPluginQueueName, caller.shortName, jobName,
        [this, caller, result, request, url, token]() { Perform(caller, result, *request, url, token); },
        [result, kNotQueued]() { FailResult(result, 503, kNotQueued); });
    if (!queued)
        FailResult(result, 503, kNotQueued);
}

void ExternalPlugins::Perform(const Caller&, RemotingBindingResult* result, const RemotingBindingRequest& request,
                              const std::string& url, const std::string& token)
{
    std::memset(static_cast<void*>(result), 0, sizeof(*result));
    result->release.Set(&ReleaseRemotingBindingResult);
    result->contentEncoding.Set(kRemotingBindingEmptyText);
    const int32_t method = request.httpMethod.Get();
    const char* verb = request.customVerb.Get();
    const std::string methodText = method == kHttpMethodOther && verb != nullptr && *verb != '\0'
                                       ? std::string(verb)
                                       : std::string(HttpMethodName(method));
    // Named arguments travel in the query; the one without a name is the body.
    std::string body;
    std::string query;
    const CRemotingArgument* arguments = request.arguments.Get();
    for (int32_t i = 0; arguments != nullptr && i < request.argumentCount.Get(); ++i) {
        BindingProperty value;
        if (!ConvertFromCBindingProperty(value, arguments[i].value)) {
            FailResult(result, 500, "The argument could not be converted");
            return;
        }
        const char* name = arguments[i].name.Get();
        if (name == nullptr || *name == '\0') {
            body = BindingPropertyToJson(value, server);
        } else {
            query += (query.empty() ? "" : "&") + UrlEncode(name, true) + "=" + UrlEncode(QueryText(value), true);
        }
    }
    const char* pathText = request.path.Get();
    std::string target = url + (pathText != nullptr ? pathText : "");
    if (!query.empty())
        target += (target.find('?') == std::string::npos ? "?" : "&") + query;

    HttpRequest http;
    http.method = methodText;
    http.url = target;
    http.userName = "vesk";
    http.password = token;
    const char* contentType = request.bodyContentType.Get();
    http.headers.emplace_back("content-type",
                              contentType != nullptr && *contentType != '\0' ? contentType : "application/json");
    const CRemotingHeaderPair* headers = request.headers.Get();
    for (int32_t i = 0; headers != nullptr && i < request.headerCount.Get(); ++i) {
        const char* name = headers[i].name.Get();
        const char* value = headers[i].value.Get();
        if (name != nullptr && name[0] != ':' && name[0] != '\0')
            http.headers.emplace_back(name, value != nullptr ? value : "");
    }
    const void* raw = request.bodyData.Get();
    if (raw != nullptr && request.bodyLength.Get() > 0)
        body.assign(static_cast<const char*>(raw), request.bodyLength.Get());
    http.body = std::move(body);
    auto statusText = std::make_shared<std::string>();
    http.onStatusLine = [statusText](const std::string& line) {
        // "HTTP/1.1 404 Not Found": the text after the code.
        if (line.starts_with("HTTP/")) {
            const size_t code = line.find(' ');
            const size_t text = code == std::string::npos ? std::string::npos : line.find(' ', code + 1);
            std::string reason = text == std::string::npos ? std::string() : line.substr(text + 1);
            while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n'))
                reason.pop_back();
            *statusText = reason;
        }
        return true;
    };

    const HttpResponse response = SendAndAwait(app, *this->http, std::move(http));
    if (response.ok) {
        std::string type;
        for (const auto& [name, value] : response.headers) {
            if (strcasecmp(name.c_str(), "content-type") == 0) {
                type = value;
                break;
            }
        }
        BindingResult parsed;
        if (StartsWithNoCase(type, "text/x-yaml")) {
            parsed = ParseYamlToBindingProperty(response.body);
        } else if (StartsWithNoCase(type, "application/x-msgpack")) {
            uint64_t stop = 0;
            parsed = DecodeMessagePack(response.body.data(), response.body.size(), stop);
        } else if (response.body.empty()) {
            parsed = BindingResult(BindingProperty());
        } else {
            parsed = ParseJsonToBindingProperty(response.body);
        }
        if (!parsed.IsOk())
            SetErrorText(result->status, parsed.GetErrorMessage());
        else if (!ConvertToCBindingProperty(result->status.value, parsed.value, server))
            SetErrorText(result->status, "The answer could not be converted");
    } else if (response.status != 0) {
        // The peer answered with an error: its status text and body are what the caller learns.
        LogSslFailure(target, response);
        const std::string text = *statusText + (response.body.empty() ? "" : ": " + response.body);
        SetErrorText(result->status, text.empty() ? response.error : text);
    } else {
        LogSslFailure(target, response);
        SetErrorText(result->status, response.error);
    }
    if (!response.headers.empty()) {
        auto* pairs = static_cast<CRemotingHeaderPair*>(std::calloc(response.headers.size(), sizeof(CRemotingHeaderPair)));
        if (pairs != nullptr) {
            for (size_t i = 0; i < response.headers.size(); ++i) {
                pairs[i].name.Set(Duplicate(response.headers[i].first));
                pairs[i].value.Set(Duplicate(response.headers[i].second));
            }
            result->headers.Set(pairs);
            result->headerCount.Set(static_cast<uint32_t>(response.headers.size()));
        }
    }
    result->httpStatus.Set(response.status != 0 ? response.status : 503);
}

}  // namespace Vesk::Client
