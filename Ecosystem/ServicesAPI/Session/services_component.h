// The lifecycle of the services library's components, the environment they are configured for,
// the clocks they read, and the two small components fed by the services-api plug-in: the game
// session token (with the connection status derived from it) and the messaging topics.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Ecosystem/ServicesAPI/observable_value.h"
#include "Ecosystem/ServicesAPI/promises.h"
#include "foundation/values/binding_property.h"

namespace Vesk::ServicesAPI {

using OptionalText = std::optional<std::string>;
using TextValue = ObservableValue<OptionalText>;

// The clocks and the random source of the components; tests replace them.
struct ServicesClocks {
    std::function<int64_t()> unixMs;    // milliseconds since 1970
    std::function<int64_t()> steadyMs;  // monotonic milliseconds
    std::function<float(float, float)> randomFloat;  // uniform in [low, high]
    static ServicesClocks System();
};

struct EnvironmentContext {
    std::string clientId;
    std::string platformId;
    std::string productId;
    std::vector<std::string> extraConfigNamespaces;

    // Stores the platform id and empties the client and product ids.
    void SetPlatformId(const std::string& id)
    {
        platformId = id;
        clientId.clear();
        productId.clear();
    }
};

class ServicesComponent {
public:
    virtual ~ServicesComponent() = default;
    virtual bool Initialize() = 0;
    virtual bool ApplyEnvironment(const EnvironmentContext& environment) = 0;
    virtual void Shutdown() = 0;
    virtual void Update() = 0;
};

struct ServicesConnectionStatus {
    bool connected = false;
    bool reserved1 = false;
    bool reserved2 = false;
    std::string status = "initializing";
    std::string error = "no_error";
    std::string detail;
};

class GameSessionTokenSource final : public ServicesComponent {
public:
    explicit GameSessionTokenSource(PromiseContext& context) : context(context) {}
    ~GameSessionTokenSource() override;

    bool Initialize() override;
    bool ApplyEnvironment(const EnvironmentContext&) override { return true; }
    void Shutdown() override { gameSessionToken.Close(); }
    void Update() override {}

    ObservableValue<ServicesConnectionStatus>& ConnectionStatus() { return connectionStatus; }
    TextValue& GameSessionToken() { return gameSessionToken; }
    // This source cannot fetch a token itself: always rejected with "NOT_IMPLEMENTED".
    Promise<void>& RequestToken();
    void SetGameSessionToken(const OptionalText& token) { gameSessionToken.Set(token); }

private:
    PromiseContext& context;
    TextValue gameSessionToken;
    ObservableValue<ServicesConnectionStatus> connectionStatus;
    uint32_t statusObserver = 0;
};

// A messaging topic: its observers receive each message; the message is not kept as the value.
class TopicValue final : public ObservableValue<BindingProperty> {
public:
    void Deliver(const BindingProperty& message) { this->Notify(message); }
};

class MessagingNotificationSource final : public ServicesComponent {
public:

    bool Initialize() override { return true; }
    bool ApplyEnvironment(const EnvironmentContext&) override { return true; }
    // Closes every topic's value and forgets them; a later Topic call makes a fresh value.
    void Shutdown() override;
    void Update() override {}

    // The value of a resource path, created without a value on first use. Values live until
    // Shutdown (node-based map: references stay valid).
    TopicValue& Topic(const std::string& path);
    // Hands a message to the path's observers without storing it as the value.
    void Notify(const std::string& path, const std::string& data);

private:
    std::map<std::string, std::unique_ptr<TopicValue>> topics;
    std::vector<std::unique_ptr<TopicValue>> closedTopics;  // kept alive for holders of references
};

}  // namespace Vesk::ServicesAPI
