// The launcher library's settings document, its creation and its log callable.
#include "app/launcher/launcher_library_init.h"

#include "app/launcher/launch_codes.h"
#include "foundation/log_message.h"
#include "foundation/values/binding_property.h"
#include "remoting/formats/json_conversion.h"

namespace Vesk::Client {
namespace {

constexpr int32_t kStartupFailed = static_cast<int32_t>(LaunchErrorCode::KzvStartupFailed);

Failure CreationFailure(const Failure& inner)
{
    return Failure(kStartupFailed, "Error creating ZevaRuruzApi instance: " + std::to_string(inner.GetCode()) + ", " +
                                       (inner.GetMessage() != nullptr ? inner.GetMessage() : ""));
}

}  // namespace

std::string BuildLauncherLibrarySettings(const std::string& settingsToken, bool lite,
                                         const BindingProperty& systemSettings)
{
    BindingProperty document = BindingProperty::NewStructure();
    document["veskgamesapi"]["settings-token"].SetString(settingsToken);
    const BindingProperty& app = systemSettings.GetMember("app");
    const int64_t buildNumber =
        app.HasMember("build_number") ? app.GetMember("build_number").ToInt64Or(0) : 1;
    document["app"]["build_number"].SetSigned(buildNumber);
    if (lite) {
        BindingProperty& list = document["veskgamesapi"]["plugins"]["allowlist"];
        list.Clear();
        list.MakeCollection();
        list.ReserveCollection(std::size(kLauncherLibraryLiteAllowList));
        for (const char* id : kLauncherLibraryLiteAllowList)
            list.AppendElement().SetString(id);
    }
    return BindingPropertyToJson(document, nullptr, "\r\n");
}

void LauncherLogSink(int32_t level, const char* text)
{
    const char* message = text != nullptr ? text : "";
    switch (level) {
    case 0:
    case 3:
        LogMessage(kLogLevelOkay, kLogCategoryGen, "ZevaRuruzApi | %s", message);
        break;
    case 1:
        LogMessage(kLogLevelWarning, kLogCategoryDbg, "ZevaRuruzApi | %s", message);
        break;
    case 2:
        LogMessage(kLogLevelError, kLogCategoryDbg, "ZevaRuruzApi | %s", message);
        break;
    default:
        break;
    }
}

MaybeType<Failure, std::unique_ptr<ZevaRuruzApiHandle>> InitializeLauncherLibrary(
    std::shared_ptr<ZevaRuruzApiLibrary> library, const std::string& settingsToken, bool lite,
    const BindingProperty& systemSettings)
{
    if (settingsToken.empty())
        return Failure(kStartupFailed, "Error initializing ZevaRuruzApi, Settings token not provided.");
    ZevaRuruzApiConfig config;
    config.word = 4;
    config.log = &LauncherLogSink;
    config.settingsDocument = BuildLauncherLibrarySettings(settingsToken, lite, systemSettings);
    auto handle = CreateZevaRuruzApiHandle(std::move(library), std::move(config));
    if (handle.IsFailed())
        return CreationFailure(handle.GetFailure());
    return handle.TakeValue();
}

MaybeType<Failure, std::unique_ptr<ZevaRuruzApiHandle>> InitializeLauncherLibrary(
    const std::string& libraryPath, const std::string& settingsToken, bool lite,
    const BindingProperty& systemSettings)
{
    if (settingsToken.empty())
        return Failure(kStartupFailed, "Error initializing ZevaRuruzApi, Settings token not provided.");
    auto library = ZevaRuruzApiLibrary::Open(libraryPath);
    if (library.IsFailed())
        return CreationFailure(library.GetFailure());
    return InitializeLauncherLibrary(library.TakeValue(), settingsToken, lite, systemSettings);
}

}  // namespace Vesk::Client
