// The providers of the edge clients and their token sources.
#include "plugin-framework/ombrel/edge_providers.h"

#include "foundation/log_message.h"

namespace Vesk::Client {

namespace {

std::string LowerAscii(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

}  // namespace

void SessionTokenSource::Start()
{
    if (started)
        return;
    value.Initialize(*module);
    value.Subscribe(kUri);
    started = true;
}

void SessionTokenSource::Stop()
{
    if (started)
        value.Unsubscribe();
}

void AccessTokenSource::Start()
{
    if (started)
        return;
    value.Initialize(*module);
    value.Subscribe(kUri);
    started = true;
}

void AccessTokenSource::Stop()
{
    if (started)
        value.Unsubscribe();
}

std::optional<std::string> SessionTokenProvider::GetToken()
{
    if (!source.value.HasValue())
        return std::nullopt;
    return source.value.Get();
}

std::optional<std::string> AccessTokenProvider::GetToken()
{
    if (!source.value.HasValue())
        return std::nullopt;
    const BindingProperty& value = source.value.Get();
    if (!value.HasMember("token"))
        return std::nullopt;
    return value.GetMember("token").GetStringOr(EmptyText());
}

PlatformConfigProvider::PlatformConfigProvider(OmbrelEdgeClientConfig& edgeConfig, std::string name,
                                               bool byDefault, bool verboseLogging)
    : config(edgeConfig), serviceName(std::move(name)), serviceNameLower(LowerAscii(serviceName)),
      enabledByDefault(byDefault), verbose(verboseLogging)
{
    config.Initialize();
    readiness.Initialize(
        "PlatformConfigProvider",
        [this](PreconditionReporter& reporter) {
            if (!enabled.HasValue()) {
                reporter.Missing("PlatformConfigProviderEnabled");
                return;
            }
            if (enabled.Get()) {
                if (!config.url.HasValue())
                    reporter.Missing("ServiceUrl");
                if (serviceName.empty())
                    reporter.Missing("ServiceName");
            }
        },
        true);
    configuration.Initialize([this]() -> std::optional<OmbrelEdgeClientConfiguration> {
        if (!IsReady())
            return std::nullopt;
        OmbrelEdgeClientConfiguration out;
        out.enabled = enabled.Get();
        out.url = config.url.HasValue() ? config.url.Get() : std::string();
        return out;
    });
    readiness.AddOnReadyCallback([this] { configuration.Update(); });
    enabled.Initialize([this] { return ComputeEnabled(); });
    enabled.AddObserver([this] {
        if (verbose)
            LogMessage(kLogLevelAlways, kLogCategoryDbg, "PlatformConfigProvider enabled: %s",
                       enabled.HasValue() && enabled.Get() ? "true" : "false");
    });
    enabled.AddObserver([this] { readiness.Evaluate(); });
    enabled.AddObserver([this] { configuration.Update(); });
    config.url.AddObserver([this] { readiness.Evaluate(); });
    config.url.AddObserver([this] { configuration.Update(); });
    config.enabledServices.AddObserver([this] { enabled.Update(); });
}

bool PlatformConfigProvider::IsReady()
{
    return readiness.Evaluate();
}

void PlatformConfigProvider::AddObserver(std::function<void()> observer)
{
    configuration.AddObserver(std::move(observer));
}

std::optional<OmbrelEdgeClientConfiguration> PlatformConfigProvider::GetConfiguration()
{
    if (!configuration.HasValue())
        return std::nullopt;
    return configuration.Get();
}

std::optional<bool> PlatformConfigProvider::ComputeEnabled()
{
    PreconditionReporter status("PlatformConfigProvider::ComputeEnabled");
    if (!config.enabledServices.HasValue())
        status.Missing("EnabledServicesConfig");
    if (serviceName.empty())
        status.Missing("ServiceName");
    if (status.CheckReady().IsFailed())
        return std::nullopt;
    bool result = enabledByDefault;
    if (verbose)
        LogMessage(kLogLevelAlways, kLogCategoryDbg, "PlatformConfigProvider::ComputeEnabled:  %s enabled default: %s",
                   serviceName.c_str(), result ? "true" : "false");
    const BindingProperty& services = config.enabledServices.Get();
    if (services.IsStructure()) {
        for (auto it = services.MembersBegin(); it != services.MembersEnd(); ++it) {
            const std::string memberName = LowerAscii(it.Name());
            if (memberName != serviceNameLower || it.Value().IsEmpty())
                continue;
            result = it.Value().GetBoolOr(false);
            if (verbose)
                LogMessage(kLogLevelAlways, kLogCategoryDbg,
                           "PlatformConfigProvider::ComputeEnabled:  %s service name: enabled: %s", memberName.c_str(),
                           result ? "true" : "false");
        }
    }
    if (verbose)
        LogMessage(kLogLevelAlways, kLogCategoryDbg, "PlatformConfigProvider::ComputeEnabled: enabled: %s (final)",
                   result ? "true" : "false");
    return result;
}

UrlOnlyEdgeConfigProvider::UrlOnlyEdgeConfigProvider(std::string providerName, ClientConfigValue<std::string>* value)
    : name(std::move(providerName)), urlValue(value)
{
    Setup();
}

UrlOnlyEdgeConfigProvider::UrlOnlyEdgeConfigProvider(std::string providerName, AppModule& module,
                                                     const std::string& settingName)
    : name(std::move(providerName)), urlValue(&ownUrl)
{
    ownUrl.SetDefault(std::string());
    ownUrl.Initialize(module, "qzv.client_settings." + settingName + ".url");
    Setup();
}

UrlOnlyEdgeConfigProvider::~UrlOnlyEdgeConfigProvider()
{
    if (ownUrl.IsBound())
        ownUrl.Unsubscribe();
}

void UrlOnlyEdgeConfigProvider::Setup()
{
    readiness.Initialize(
        name,
        [this](PreconditionReporter& reporter) {
            if (urlValue == nullptr || !urlValue->IsBound() || !urlValue->HasValue()) {
                reporter.Missing("Url");
                return;
            }
            if (urlValue->Get().empty())
                reporter.Missing("UrlNotEmpty");
        },
        true);
    configuration.Initialize([this]() -> std::optional<OmbrelEdgeClientConfiguration> {
        if (!IsReady())
            return std::nullopt;
        return OmbrelEdgeClientConfiguration{true, urlValue->Get()};
    });
    configuration.AddObserver([this] { readiness.Evaluate(); });
    if (urlValue != nullptr)
        urlValue->Value().AddObserver([this] { configuration.Update(); });
}

bool UrlOnlyEdgeConfigProvider::IsReady()
{
    return readiness.Evaluate();
}

void UrlOnlyEdgeConfigProvider::AddObserver(std::function<void()> observer)
{
    configuration.AddObserver(std::move(observer));
}

std::optional<OmbrelEdgeClientConfiguration> UrlOnlyEdgeConfigProvider::GetConfiguration()
{
    if (!configuration.HasValue())
        return std::nullopt;
    return configuration.Get();
}

}  // namespace Vesk::Client
