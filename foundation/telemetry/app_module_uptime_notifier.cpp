// Uptime notifications posted to the telemetry module's routes.
#include "foundation/telemetry/app_module_uptime_notifier.h"

#include "foundation/values/binding_property.h"

namespace Vesk {

AppModuleUptimeNotifier::AppModuleUptimeNotifier(UptimeRequestPoster poster) : poster(std::move(poster))
{
}

void AppModuleUptimeNotifier::NotifySuccess(const AString& checkName)
{
    if (!poster)
        return;
    BindingProperty body = BindingProperty::NewStructure();
    body["name"].SetString(checkName);
    poster(kUptimeNotifySuccessRoute, body);
}

void AppModuleUptimeNotifier::NotifyFailure(const AString& checkName, const AString& message)
{
    if (!poster)
        return;
    BindingProperty body = BindingProperty::NewStructure();
    body["name"].SetString(checkName);
    body["message"].SetString(message);
    poster(kUptimeNotifyFailureRoute, body);
}

}  // namespace Vesk
