// The plug-in manager's side of the launcher-hosted plug-ins: the connection to the launcher
// client's local API on 127.0.0.1 (a WebSocket speaking WAMP with MessagePack, kept by a thread of
// its own through RemotingClient), the availability resource, the plug-ins' subscriptions to the
// launcher-hosted plug-ins' events and the REST requests that plug-ins address to them.
//
// Availability: NotAvailable without the launcher's port and token; Preparing once configured;
// Recovering while (re)connecting; Connected; Error when a recovery failed. After an Error the
// thread tries again with a growing pause until the manager stops.
//
// Trust: only the local authority (and certificates the caller adds) for 127.0.0.1; the internet
// client of the web requests never trusts it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/failures/maybe_type.h"
#include "foundation/http/certificates.h"
#include "plugin-manager/app_module.h"
#include "plugin-manager/core_api.h"

namespace Vesk {
class BindingManager;
class BindingProperty;
class HttpClient;
class RemotingClient;
struct RemotingBindingRequest;
struct RemotingBindingResult;
}  // namespace Vesk

namespace Vesk::Client {

class App;

inline constexpr char kExternalPluginQueueName[] = "externalplugin";
inline constexpr char kExternalPluginDescriptionsPath[] = "/plugin-manager/v2/descriptions";

// A new port and token for a launcher that moved, asked for after the recovery attempts failed.
// The predicate turns true when the caller should give up.
struct LauncherEndpoint {
    uint16_t port = 0;
    std::string token;
};
using ReconnectInfo = std::function<MaybeType<Failure, LauncherEndpoint>(const std::function<bool()>& giveUp)>;

// The connection side, run by one thread.
class ExternalPluginClient {
public:
    struct Connection {
        std::shared_ptr<RemotingClient> client;  // empty while not connected
        uint16_t port = 0;
        std::string url;  // "https://127.0.0.1:<port>"; empty without a port
        std::string token;
    };
    struct Config {
        BindingManager* server = nullptr;  // binds the values the connection carries
        std::vector<x509_st*> trustedCertificates;
        std::function<bool()> shouldStop;
        std::function<void()> onRecovered;
        std::function<void(ExternalPluginsAvailability, const std::string&)> onStateChanged;
        ReconnectInfo reconnectInfo;
        // Timings: attempts of one recovery and the pause between them; the pause after a failed
        // recovery starts at retryPause and doubles up to maxRetryPause.
        int32_t recoverAttempts = 10;
        std::chrono::milliseconds attemptPause{500};
        std::chrono::milliseconds retryPause{1000};
        std::chrono::milliseconds maxRetryPause{30000};
        uint32_t connectTimeoutMs = 5000;
    };

    // Stores a connection without a client; nothing when running or a port is already stored.
    void Configure(uint16_t port, const std::string& token);
    // The thread's loop; returns once shouldStop answers true (or at once when already running).
    void Run(const Config& config);
    MaybeType<Failure, Connection> Recover(const Config& config, const Connection& connection);
    MaybeType<Failure, Connection> Connect(const Config& config, uint16_t port, const std::string& token,
                                           int32_t limitSeconds);
    std::shared_ptr<RemotingClient> TryConnect(const Config& config, const std::string& url, const std::string& token);

    Connection GetConnection() const;
    void SetConnection(Connection connection);

private:
    std::atomic<bool> running{false};
    mutable std::mutex lock;
    Connection connection;
};

// The manager's side: availability, subscriptions, descriptions and requests.
class ExternalPlugins {
public:
    // Who calls: a plug-in's names, its module id and its request check.
    struct Caller {
        std::string shortName;
        std::string fullName;
        uint32_t moduleId = 0;
        std::function<bool(uint32_t method, const std::string& path)> mayRequest;
    };
    struct Settings {
        std::optional<uint16_t> port;
        std::optional<std::string> token;
        ReconnectInfo reconnectInfo;
        // Certificates (PEM) trusted for 127.0.0.1 besides the local authority.
        std::string trustedPem;
        ExternalPluginClient::Config timings;  // only the timing fields are used
        // Publishes an availability change (the resource's Update event); may be empty.
        std::function<void(const ExternalPluginsResource&)> publish;
    };

    ExternalPlugins(App& app, Settings settings);
    ~ExternalPlugins();
    ExternalPlugins(const ExternalPlugins&) = delete;
    ExternalPlugins& operator=(const ExternalPlugins&) = delete;

    // Registers the parallel "externalplugin" queue (the manager's initialisation).
    void RegisterQueue();
    // Starts the connection thread when configured (availability Preparing). `server` binds the
    // events' values; it must outlive Stop.
    void Start(BindingManager* server);
    // Sets the stopping flag, logs, and joins the thread (bounded by the connect time-out).
    void Stop();

    ExternalPluginsResource GetAvailability() const;
    bool DescriptionsLoaded() const { return descriptionsLoaded.load(); }
    ExternalPluginClient& Client() { return client; }

    // CoreApi entries.
    void Request(const Caller& caller, RemotingBindingResult* result, const RemotingBindingRequest* request);
    void Subscribe(const Caller& caller, const char* eventName, CBindingEventCallback callback, void* context,
                   bool priority);
    void Unsubscribe(const Caller& caller, const char* eventName);
    // The number of plug-ins subscribed to the event (tests and diagnostics).
    size_t SubscriberCount(const std::string& eventName) const;

    // Loads the launcher-hosted plug-ins' descriptions and registers one "ext-" queue each.
    MaybeType<Failure, void> LoadDescriptions(const std::string& url, const std::string& token);

private:
    struct Subscriber {
        std::string queueName;
        CBindingEventCallback callback = nullptr;
        void* context = nullptr;
        bool priority = false;
        uint64_t serial = 0;  // tells a later subscription from an earlier one of the same plug-in
    };

    void OnStateChanged(ExternalPluginsAvailability state, const std::string& text);
    void SetAvailability(ExternalPluginsAvailability state, const std::string& text);
    void Resubscribe();
    void SubscribeAtLauncher(const ExternalPluginClient::Connection& connection, const std::string& eventName);
    void FanOut(const std::string& eventName, const BindingProperty& value);
    void Perform(const Caller& caller, RemotingBindingResult* result, const RemotingBindingRequest& request,
                 const std::string& url, const std::string& token);

    App& app;
    Settings settings;
    ExternalPluginClient client;
    CertificateList trusted;
    std::unique_ptr<HttpClient> http;
    BindingManager* server = nullptr;
    std::unique_ptr<BindingManager> ownBindings;  // when started without the App's server
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<bool> descriptionsLoaded{false};

    mutable std::mutex availabilityLock;
    ExternalPluginsResource availability;

    mutable std::mutex subscriberLock;
    std::map<std::string, std::map<uint32_t, Subscriber>> subscribers;  // event -> module id -> entry
    uint64_t nextSerial = 1;
};

}  // namespace Vesk::Client
