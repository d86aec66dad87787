// OmbrelEdgeClient: providers, headers, readiness and the typed requests' checks.
#include "plugin-framework/ombrel/edge_client.h"

#include <atomic>

#include "Ecosystem/ServicesAPI/framework_helpers.h"
#include "foundation/log_message.h"

namespace Vesk::Client {

namespace {

std::atomic<bool> loopbackHttpAllowed{false};

// The host part of an "http://" URL ("127.0.0.1" of "http://127.0.0.1:8080/x").
std::string HttpHost(const std::string& url)
{
    const size_t start = 7;  // "http://"
    size_t end = url.find_first_of("/?#", start);
    if (end == std::string::npos)
        end = url.size();
    std::string authority = url.substr(start, end - start);
    if (authority.find('@') != std::string::npos)
        return std::string();  // user information is never a loopback host here
    const size_t colon = authority.rfind(':');
    if (colon != std::string::npos)
        authority.resize(colon);
    return authority;
}

}  // namespace

std::string EncodeEdgePathSegment(const std::string& segment)
{
    return ServicesAPI::PercentEncode(segment);
}

void AllowLoopbackHttpEdgeUrlsForTesting(bool allow)
{
    loopbackHttpAllowed = allow;
}

bool IsAllowedEdgeBaseUrl(const std::string& url)
{
    if (url.rfind("https://", 0) == 0 && url.size() > 8)
        return true;
    if (loopbackHttpAllowed && url.rfind("http://", 0) == 0) {
        const std::string host = HttpHost(url);
        return host == "127.0.0.1" || host == "localhost";
    }
    return false;
}

OmbrelEdgeClient::OmbrelEdgeClient(AppModule& module, bool verbose)
    : client(module, verbose, ExternalClient::kDefaultTimeoutSeconds)
{
    state.Initialize([this] { return ComputeState(); });
}

OmbrelEdgeClient& OmbrelEdgeClient::Initialize(const std::string& name,
                                               std::shared_ptr<OmbrelEdgeClientConfigProvider> config,
                                               std::shared_ptr<OmbrelEdgeClientTokenProvider> token)
{
    if (initialized)
        return *this;
    serviceName = name;
    configProvider = std::move(config);
    tokenProvider = std::move(token);
    if (configProvider)
        configProvider->AddObserver([this] { ApplyConfiguration(); });
    if (tokenProvider)
        tokenProvider->AddObserver([this] { RebuildHeaders(); });
    availability.Initialize(
        "OmbrelEdgeClient", [this](PreconditionReporter& reporter) { CheckPreconditions(reporter); }, false);
    if (configProvider)
        configProvider->AddObserver([this] { availability.Evaluate(); });
    if (tokenProvider)
        tokenProvider->AddObserver([this] { availability.Evaluate(); });
    // The state follows every change of the providers (after the fields and the gate above) and of
    // the gate's flag, whoever evaluates it.
    if (configProvider)
        configProvider->AddObserver([this] { state.Update(); });
    if (tokenProvider)
        tokenProvider->AddObserver([this] { state.Update(); });
    availability.Ready().AddObserver([this] { state.Update(); });
    initialized = true;
    // Evaluated once more now that the client counts as initialised, so that the state observers
    // hear a client that was complete from the start.
    availability.Evaluate();
    state.Update();
    return *this;
}

void OmbrelEdgeClient::ApplyConfiguration()
{
    std::optional<OmbrelEdgeClientConfiguration> configuration = configProvider->GetConfiguration();
    if (!configuration)
        return;
    serviceEnabled = configuration->enabled;
    baseUrl = configuration->url;
    configAvailable = true;
}

void OmbrelEdgeClient::RebuildHeaders()
{
    std::optional<std::string> token = tokenProvider->GetToken();
    if (token) {
        client.defaultHeaders = EdgeHeaders{
            {"Authorization", "Bearer " + *token},
            {"Content-type", "application/json"},
            {"Accept", "application/json"},
        };
    } else {
        LogMessage(kLogLevelOkay, kLogCategoryGen, "OmbrelEdgeClient lost session auth, clearing headers");
        client.defaultHeaders.clear();
    }
}

void OmbrelEdgeClient::CheckPreconditions(PreconditionReporter& reporter)
{
    if (!initialized)
        reporter.Missing("IsInitialized");
    if (!configAvailable)
        reporter.Missing("ConfigAvailable");
    if (initialized) {
        if (!configProvider || !configProvider->IsReady())
            reporter.Missing("ConfigProvider");
        if (!tokenProvider || !tokenProvider->IsReady())
            reporter.Missing("TokenProvider");
        if (serviceName.empty())
            reporter.Missing("ServiceName");
    }
    if (configAvailable && serviceEnabled) {
        if (baseUrl.empty())
            reporter.Missing("OmbrelEdgeUrl");
        if (client.defaultHeaders.empty())
            reporter.Missing("AuthToken");
    }
}

MaybeType<Failure, void> OmbrelEdgeClient::CheckAvailable()
{
    if (!initialized || availability.CheckAvailable().IsFailed())
        return Failure(400, "OMBREL_EDGE_CLIENT_NOT_AVAILABLE");
    if (serviceEnabled && !client.defaultHeaders.empty())
        return MaybeType<Failure, void>();
    if (serviceEnabled)
        return Failure(400, "OMBREL_EDGE_CLIENT_AUTH_HEADERS_NOT_AVAILABLE");
    return Failure(400, "SERVICE_NOT_ENABLED_FOR_OMBREL_EDGE_CLIENT");
}

MaybeType<Failure, bool> OmbrelEdgeClient::IsEnabled()
{
    MaybeType<Failure, void> ready = CheckReady();
    if (ready.IsFailed())
        return std::move(ready.GetFailure());
    return serviceEnabled;
}

bool OmbrelEdgeClient::IsAvailable()
{
    return initialized && availability.Evaluate();
}

bool OmbrelEdgeClient::ShouldUseEdge()
{
    return IsAvailable() && serviceEnabled;
}

MaybeType<Failure, void> OmbrelEdgeClient::CheckReady()
{
    if (!initialized)
        return Failure(400, "OmbrelEdgeClient_NOT_AVAILABLE");
    return availability.CheckAvailable();
}

OmbrelEdgeClient& OmbrelEdgeClient::AddObserver(std::function<void()> callback)
{
    if (callback)
        state.AddObserver(std::move(callback));
    return *this;
}

void OmbrelEdgeClient::ClearObservers()
{
    state.ClearObservers();
}

std::optional<OmbrelEdgeClientState> OmbrelEdgeClient::ComputeState() const
{
    if (!initialized)
        return std::nullopt;
    OmbrelEdgeClientState out;
    out.available = availability.IsReady();
    out.enabled = serviceEnabled;
    out.usable = out.available && serviceEnabled && !client.defaultHeaders.empty();
    return out;
}

std::string OmbrelEdgeClient::BuildResourceUrl(const std::string& path) const
{
    const char* separator = "";
    if (!path.empty() && path[0] != '/') {
        separator = "/";
        LogMessage(kLogLevelOkay, kLogCategoryDbg | 4u, "OmbrelEdgeClient resource URL should begin with '/': %s",
                   path.c_str());
    }
    return baseUrl + separator + path;
}

MaybeType<Failure, std::string> OmbrelEdgeClient::PrepareRequest(const std::string& path)
{
    MaybeType<Failure, void> available = CheckAvailable();
    if (available.IsFailed())
        return std::move(available.GetFailure());
    if (!IsAllowedEdgeBaseUrl(baseUrl)) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "OmbrelEdgeClient %s: refusing a base URL that is not https",
                   serviceName.c_str());
        return Failure(400, "OMBREL_EDGE_CLIENT_INSECURE_URL");
    }
    return BuildResourceUrl(path);
}

}  // namespace Vesk::Client
