#include "Ecosystem/ServicesAPI/Session/services_component.h"

#include <random>

#include "foundation/clocks.h"

namespace Vesk::ServicesAPI {

ServicesClocks ServicesClocks::System()
{
    ServicesClocks clocks;
    clocks.unixMs = [] { return GetUnixTimeMs(); };
    clocks.steadyMs = [] { return static_cast<int64_t>(GetMonotonicTimeMs()); };
    auto generator = std::make_shared<std::mt19937>(std::random_device{}());
    clocks.randomFloat = [generator](float low, float high) {
        if (!(low < high))
            return low;
        return std::uniform_real_distribution<float>(low, high)(*generator);
    };
    return clocks;
}

GameSessionTokenSource::~GameSessionTokenSource() = default;

bool GameSessionTokenSource::Initialize()
{
    if (statusObserver == 0) {
        statusObserver = gameSessionToken.AddObserver([this](const OptionalText& token, uint32_t) {
            ServicesConnectionStatus status;
            status.connected = token.has_value();
            status.status = status.connected ? "connected" : "initializing";
            connectionStatus.Set(status);
        });
    }
    return true;
}

Promise<void>& GameSessionTokenSource::RequestToken()
{
    return *context.CreateNotImplementedPromise();
}

void MessagingNotificationSource::Shutdown()
{
    for (auto& entry : topics) {
        entry.second->Close();
        closedTopics.push_back(std::move(entry.second));
    }
    topics.clear();
}

TopicValue& MessagingNotificationSource::Topic(const std::string& path)
{
    auto& slot = topics[path];
    if (!slot)
        slot = std::make_unique<TopicValue>();
    return *slot;
}

void MessagingNotificationSource::Notify(const std::string& path, const std::string& data)
{
    BindingProperty message;
    message.SetString(data);
    Topic(path).Deliver(message);
}

}  // namespace Vesk::ServicesAPI
