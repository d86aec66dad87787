// The configuration and token providers of the edge clients: PlatformConfigProvider (a named
// service of the plug-in's OmbrelEdgeClientConfig), UrlOnlyEdgeConfigProvider (a URL from one
// client-config key, always enabled), and the providers of the product session token and of the
// sign-on access token, with the token sources they read (started once per plug-in).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "plugin-framework/ombrel/edge_client.h"
#include "plugin-framework/ombrel/edge_config.h"

namespace Vesk::Client {

// The product session token, "/qzv-ombrel-session/v1/ombrel-session-token".
struct SessionTokenSource {
    static constexpr const char* kUri = "/qzv-ombrel-session/v1/ombrel-session-token";
    explicit SessionTokenSource(AppModule& owner) : module(&owner) {}
    void Start();
    void Stop();
    AppModule* module;
    bool started = false;
    RemoteValue<std::string> value;
};

// The sign-on access token, "/qzv-vxj-auth/v1/authorization/access-token" (its member "token").
struct AccessTokenSource {
    static constexpr const char* kUri = "/qzv-vxj-auth/v1/authorization/access-token";
    explicit AccessTokenSource(AppModule& owner) : module(&owner) {}
    void Start();
    void Stop();
    AppModule* module;
    bool started = false;
    RemoteValue<BindingProperty> value;
};

class PlatformConfigProvider : public OmbrelEdgeClientConfigProvider {
public:
    PlatformConfigProvider(OmbrelEdgeClientConfig& config, std::string serviceName, bool enabledByDefault,
                           bool verbose = false);
    bool IsReady() override;
    void AddObserver(std::function<void()> observer) override;
    std::optional<OmbrelEdgeClientConfiguration> GetConfiguration() override;
    // Whether the structure of enabled services enables this service (its default without a
    // matching member); nothing while the structure is unknown or the name is empty.
    std::optional<bool> ComputeEnabled();

private:
    ComputedValue<OmbrelEdgeClientConfiguration> configuration;
    OmbrelEdgeClientConfig& config;
    std::string serviceName;
    std::string serviceNameLower;
    ComputedValue<bool> enabled;
    bool enabledByDefault;
    bool verbose;
    PreconditionValidator readiness;
};

class UrlOnlyEdgeConfigProvider : public OmbrelEdgeClientConfigProvider {
public:
    UrlOnlyEdgeConfigProvider(std::string name, ClientConfigValue<std::string>* urlValue);
    // Reads its own key "qzv.client_settings.<settingName>.url".
    UrlOnlyEdgeConfigProvider(std::string name, AppModule& module, const std::string& settingName);
    ~UrlOnlyEdgeConfigProvider() override;
    bool IsReady() override;
    void AddObserver(std::function<void()> observer) override;
    std::optional<OmbrelEdgeClientConfiguration> GetConfiguration() override;

private:
    void Setup();

    std::string name;
    ComputedValue<OmbrelEdgeClientConfiguration> configuration;
    ClientConfigValue<std::string>* urlValue;
    ClientConfigValue<std::string> ownUrl;
    PreconditionValidator readiness;
};

class SessionTokenProvider : public OmbrelEdgeClientTokenProvider {
public:
    explicit SessionTokenProvider(SessionTokenSource& source) : source(source) {}
    bool IsReady() override { return true; }
    void AddObserver(std::function<void()> observer) override { source.value.AddObserver(std::move(observer)); }
    std::optional<std::string> GetToken() override;

private:
    SessionTokenSource& source;
};

class AccessTokenProvider : public OmbrelEdgeClientTokenProvider {
public:
    explicit AccessTokenProvider(AccessTokenSource& source) : source(source) {}
    bool IsReady() override { return true; }
    void AddObserver(std::function<void()> observer) override { source.value.AddObserver(std::move(observer)); }
    std::optional<std::string> GetToken() override;

private:
    AccessTokenSource& source;
};

}  // namespace Vesk::Client
