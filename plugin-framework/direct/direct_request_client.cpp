// DirectRequestClient's notification target and the untyped part of a mirror.
#include "plugin-framework/direct/direct_request_client.h"

#include "plugin-manager/app_module.h"

namespace Vesk::Client {

void DirectNotificationTarget::Post(const std::string& jobName, std::function<void()> job)
{
    std::lock_guard<std::mutex> hold(lock);
    if (module != nullptr)
        module->QueueJobAt(jobName, std::move(job), module->Now());
}

void DirectNotificationTarget::Detach()
{
    std::lock_guard<std::mutex> hold(lock);
    module = nullptr;
}

DirectRequestClient::DirectRequestClient(AppModule& module, std::string pluginName)
    : module(&module),
      pluginName(std::move(pluginName)),
      target(std::make_shared<DirectNotificationTarget>(module))
{
}

std::string DirectRequestClient::GetNotificationJobName() const
{
    return "ObserverNotify-" + pluginName + "-to-" + module->GetModuleNameData();
}

DirectRequestClient::~DirectRequestClient()
{
    target->Detach();
}

std::weak_ptr<const bool> DirectMirrorSubscription::Begin()
{
    live = std::make_shared<const bool>(true);
    return live;
}

void DirectMirrorSubscription::Established(std::function<void()> remove)
{
    unsubscriber = std::make_unique<std::function<void()>>(std::move(remove));
}

void DirectMirrorSubscription::End()
{
    live.reset();
    if (unsubscriber == nullptr)
        return;
    std::unique_ptr<std::function<void()>> remove = std::move(unsubscriber);
    (*remove)();
}

}  // namespace Vesk::Client
