// Initialising the launcher library once the launch decision has let the back end continue: the
// library's settings document (the settings token the launcher client passed, the install's build
// number and, for a reduced set-up, an allow-list of plug-in ids), the creation of the library
// instance and the log callable through which the library writes into the back end's log.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/launcher/launcher_library_binding.h"
#include "foundation/failures/maybe_type.h"

namespace Vesk {
class BindingProperty;
}

namespace Vesk::Client {

// The plug-ins the library loads in the reduced set-up, in this order.
inline constexpr const char* kLauncherLibraryLiteAllowList[] = {
    "vqx-be-vxj-auth",          "vqx-be-client-config",          "vqx-be-player-affinity",
    "vqx-be-product-session",   "vqx-be-vesk-messaging-service", "vqx-be-vesk-client-auth",
    "vqx-be-client-config-dep-injector", "vqx-be-private-settings", "vqx-be-vesk-login",
    "vqx-be-entitlements",
};

// The settings document as indented JSON text with "\r\n" line ends:
// "veskgamesapi"."settings-token", "veskgamesapi"."plugins"."allowlist" (only when lite is set) and
// "app"."build_number" (the system setting "app"."build_number" read as an integer, 0 when it is
// not one, or 1 when the setting is absent).
std::string BuildLauncherLibrarySettings(const std::string& settingsToken, bool lite,
                                         const BindingProperty& systemSettings);

// The library's log callable: levels 0 and 3 at Okay in GEN, 1 at Warning in DBG, 2 at Error in
// DBG, as "ZevaRuruzApi | <text>"; other levels write nothing.
void LauncherLogSink(int32_t level, const char* text);

// Creates the library instance for the hand-off object's settings token, lite flag and system
// settings. Failures, code 110: "Error initializing ZevaRuruzApi, Settings token not provided."
// (the library is neither opened nor called), and "Error creating ZevaRuruzApi instance: <code>,
// <message>" with the inner failure (a library that cannot be opened or makes no object). Main
// thread, once, before the App exists; the caller owns the handle.
MaybeType<Failure, std::unique_ptr<ZevaRuruzApiHandle>> InitializeLauncherLibrary(
    std::shared_ptr<ZevaRuruzApiLibrary> library, const std::string& settingsToken, bool lite,
    const BindingProperty& systemSettings);
// The same, opening the library at the path first.
MaybeType<Failure, std::unique_ptr<ZevaRuruzApiHandle>> InitializeLauncherLibrary(
    const std::string& libraryPath, const std::string& settingsToken, bool lite,
    const BindingProperty& systemSettings);

}  // namespace Vesk::Client
