// OmbrelEdgeClient: a plug-in's client of one edge service. It keeps the service's base URL, its
// enabled flag and the authorization headers current from two providers (configuration and
// token), decides before every request whether one may be sent, and sends typed requests through
// its ExternalClient.
//
// Safety: the bearer token goes only to https base URLs; a plain http base URL refuses every
// request with "OMBREL_EDGE_CLIENT_INSECURE_URL" (400) unless tests allowed loopback hosts with
// AllowLoopbackHttpEdgeUrlsForTesting. Callers that put outside text into a path encode each
// segment with EncodeEdgePathSegment.
//
// Threads: used on the owning plug-in's queue, like its providers.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "plugin-framework/ombrel/external_client.h"
#include "plugin-framework/ombrel/value_mirrors.h"
#include "plugin-framework/readiness/precondition_validator.h"

namespace Vesk::Client {

// What the client's observers hear about; equal when every field is.
struct OmbrelEdgeClientState {
    bool available = false;  // IsAvailable: the readiness gate (once true, it stays true)
    bool enabled = false;    // the service is enabled for the client
    bool usable = false;     // a request may be sent now (CheckAvailable succeeds)
    bool operator==(const OmbrelEdgeClientState&) const = default;
};

// {enabled; url}; equal when both fields are.
struct OmbrelEdgeClientConfiguration {
    bool enabled = false;
    std::string url;
    bool operator==(const OmbrelEdgeClientConfiguration&) const = default;
};

class OmbrelEdgeClientConfigProvider {
public:
    virtual ~OmbrelEdgeClientConfigProvider() = default;
    virtual bool IsReady() = 0;
    // Appends the observer and calls it at once when a configuration is known.
    virtual void AddObserver(std::function<void()> observer) = 0;
    virtual std::optional<OmbrelEdgeClientConfiguration> GetConfiguration() = 0;
};

class OmbrelEdgeClientTokenProvider {
public:
    virtual ~OmbrelEdgeClientTokenProvider() = default;
    virtual bool IsReady() = 0;
    // Appends the observer and calls it at once when a token value is known.
    virtual void AddObserver(std::function<void()> observer) = 0;
    virtual std::optional<std::string> GetToken() = 0;
};

// Percent-encodes one path segment (every byte but letters, digits, "-._~").
std::string EncodeEdgePathSegment(const std::string& segment);

// Lets http://127.0.0.1 and http://localhost base URLs receive requests (tests only).
void AllowLoopbackHttpEdgeUrlsForTesting(bool allow);
// https, or (when tests allowed it) http on a loopback host.
bool IsAllowedEdgeBaseUrl(const std::string& url);

class OmbrelEdgeClient {
public:
    explicit OmbrelEdgeClient(AppModule& module, bool verbose = false);
    OmbrelEdgeClient(const OmbrelEdgeClient&) = delete;
    OmbrelEdgeClient& operator=(const OmbrelEdgeClient&) = delete;

    // Only the first call has an effect.
    OmbrelEdgeClient& Initialize(const std::string& serviceName,
                                 std::shared_ptr<OmbrelEdgeClientConfigProvider> configProvider,
                                 std::shared_ptr<OmbrelEdgeClientTokenProvider> tokenProvider);

    MaybeType<Failure, void> CheckAvailable();
    MaybeType<Failure, bool> IsEnabled();
    bool IsAvailable();
    bool ShouldUseEdge();
    MaybeType<Failure, void> CheckReady();
    bool IsInitialized() const { return initialized; }
    // Runs the callback on every change of the client's state (available, enabled, usable: a lost
    // token or a service switched off is heard too), and at once when the client is initialised.
    // A callback that waits for readiness tests IsAvailable (or ShouldUseEdge) when it runs.
    OmbrelEdgeClient& AddObserver(std::function<void()> callback);
    // Drops every callback of AddObserver.
    void ClearObservers();
    // The state as the last change left it; nothing before Initialize.
    std::optional<OmbrelEdgeClientState> GetState() const
    {
        return state.HasValue() ? std::optional<OmbrelEdgeClientState>(state.Get()) : std::nullopt;
    }
    std::string BuildResourceUrl(const std::string& path) const;

    template <typename Body>
    MaybeType<Failure, void> Request(const std::string& path, int32_t method, const Body& body, EdgeHeaders headers,
                                     const EdgeRequestHealthCheck* healthCheck = nullptr)
    {
        MaybeType<Failure, ExternalWebResult> sent = Send(path, method, body, std::move(headers), healthCheck);
        if (sent.IsFailed())
            return std::move(sent.GetFailure());
        return client.ConvertResult<void>(*sent);
    }
    template <typename T, typename Body>
    MaybeType<Failure, T> RequestTypedRecord(const std::string& path, int32_t method, const Body& body,
                                             EdgeHeaders headers, const EdgeRequestHealthCheck* healthCheck = nullptr)
    {
        MaybeType<Failure, ExternalWebResult> sent = Send(path, method, body, std::move(headers), healthCheck);
        if (sent.IsFailed())
            return std::move(sent.GetFailure());
        return client.ConvertResult<T>(*sent);
    }
    template <typename T, typename Body>
    void RequestAsync(const std::string& path, int32_t method, const Body& body,
                      std::function<void(MaybeType<Failure, T>)> callback, EdgeHeaders headers)
    {
        MaybeType<Failure, std::string> url = PrepareRequest(path);
        if (url.IsFailed()) {
            if (callback)
                callback(std::move(url.GetFailure()));
            return;
        }
        client.RequestAsync<T>(*url, method, body, std::move(callback), std::move(headers), client.timeoutSeconds);
    }

    const EdgeHeaders& GetDefaultHeaders() const { return client.defaultHeaders; }
    ExternalClient& GetExternalClient() { return client; }
    const std::string& GetBaseUrl() const { return baseUrl; }
    const std::string& GetServiceName() const { return serviceName; }
    bool IsServiceEnabled() const { return serviceEnabled; }

private:
    template <typename Body>
    MaybeType<Failure, ExternalWebResult> Send(const std::string& path, int32_t method, const Body& body,
                                               EdgeHeaders headers, const EdgeRequestHealthCheck* healthCheck)
    {
        MaybeType<Failure, std::string> url = PrepareRequest(path);
        if (url.IsFailed())
            return std::move(url.GetFailure());
        return client.RequestSync(*url, method, body, std::move(headers), client.timeoutSeconds, healthCheck);
    }
    // CheckAvailable, the base URL check, then the full URL.
    MaybeType<Failure, std::string> PrepareRequest(const std::string& path);
    void ApplyConfiguration();
    void RebuildHeaders();
    void CheckPreconditions(PreconditionReporter& reporter);
    // The state from the fields and the gate's flag as they stand (evaluates nothing).
    std::optional<OmbrelEdgeClientState> ComputeState() const;

    std::shared_ptr<OmbrelEdgeClientConfigProvider> configProvider;
    std::shared_ptr<OmbrelEdgeClientTokenProvider> tokenProvider;
    bool initialized = false;
    bool configAvailable = false;
    bool serviceEnabled = false;
    ExternalClient client;
    std::string baseUrl;
    std::string serviceName;
    PreconditionValidator availability;
    ComputedValue<OmbrelEdgeClientState> state;
};

}  // namespace Vesk::Client
