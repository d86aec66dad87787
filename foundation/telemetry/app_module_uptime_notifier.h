// A module's uptime notifier: health-check results posted as local requests to the telemetry
// module's uptime-tracking routes. The request path is injected, so modules and tests choose how
// the request travels.
#pragma once

#include <functional>

#include "foundation/telemetry/operation_sli_fields.h"

namespace Vesk {

class BindingProperty;

inline constexpr const char* kUptimeNotifySuccessRoute = "/telemetry/v3/uptime-tracking/notify-success";
inline constexpr const char* kUptimeNotifyFailureRoute = "/telemetry/v3/uptime-tracking/notify-failure";

// Posts a local request (route, body); its result is discarded.
using UptimeRequestPoster = std::function<void(const char* route, const BindingProperty& body)>;

class AppModuleUptimeNotifier : public UptimeNotifier {
public:
    explicit AppModuleUptimeNotifier(UptimeRequestPoster poster);

    // Posts {"name": checkName} to the notify-success route.
    void NotifySuccess(const AString& checkName) override;
    // Posts {"name": checkName, "message": message} to the notify-failure route.
    void NotifyFailure(const AString& checkName, const AString& message) override;

private:
    UptimeRequestPoster poster;
};

}  // namespace Vesk
