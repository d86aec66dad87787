#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "Ecosystem/ServicesAPI/Launcher/kzv_client.h"
#include "foundation/json_text_builder.h"
#include "foundation/log_message.h"

namespace Vesk::ServicesAPI {
namespace {

AString A(const std::string& text)
{
    return AString(text.data(), static_cast<uint32_t>(text.size()));
}

// A fresh folder only this user can enter (mkdtemp makes it 0700 with an unpredictable name).
std::optional<std::string> MakePrivateFolder(const std::string& root)
{
    std::error_code error;
    std::string base = root;
    if (base.empty())
        base = std::filesystem::temp_directory_path(error).string();
    if (error || base.empty())
        return std::nullopt;
    std::string pattern = base + "/ServicesAPI_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        return std::nullopt;
    return pattern;
}

}  // namespace

bool KZVClient::Initialize(const LauncherApiSettings&)
{
    return false;
}

std::string KZVClient::BuildSettingsJson(const std::string& region, const std::string& persistencePath,
                                         const std::string& clientId, const std::string& productId,
                                         const std::optional<ExternalSessionConfiguration>& session,
                                         const LauncherEnvironmentSettings& settings)
{
    JsonTextBuilder json;
    json.BeginObject();
    json.WriteMember("enable_vesk_login", false);
    json.BeginObjectMember("app");
    json.WriteMember("app_name", "VeskClientMobile");
    json.WriteMember("build_number", 1);
    json.EndObject();
#ifdef NDEBUG
    json.WriteMember("enable_debugger_asserts", false);
#else
    json.WriteMember("enable_debugger_asserts", true);
#endif
    json.WriteMember("publisher", "vesk");
    json.WriteMember("default_region", A(region));
    json.WriteMember("veskgamesapi.persistence-path", A(persistencePath));
    json.WriteMember("enable_settings_persistence", false);
    json.WriteMember("product_id", A(productId));
    json.WriteMember("patchline_id", A(region));
    if (session) {
        json.BeginObjectMember("veskclient");
        json.WriteMember("app-port", session->appPort);
        json.WriteMember("app-token", A(session->appToken));
        json.EndObject();
        json.BeginObjectMember("vxj_auth");
        json.WriteMember("authorization-key", A(session->authorizationKey));
        json.EndObject();
    }
    json.BeginObjectMember("region_data");
    json.BeginObjectMember(region.c_str());
    json.WriteMember("default_locale", "en_US");
    json.BeginObjectMember("vxj");
    json.WriteMember("client", A(clientId));
    json.EndObject();
    json.BeginObjectMember("servers");
    json.BeginObjectMember("client_config");
    json.WriteMember("client_config_url", A(settings.clientConfigUrl));
    json.EndObject();
    json.BeginObjectMember("qjw");
    json.WriteMember("host", A(settings.messagingUrl));
    json.EndObject();
    json.EndObject();
    json.EndObject();
    json.EndObject();
    json.EndObject();
    return json.GetText();
}

MaybeType<Failure, void> KZVClient::SelectEnvironment(const std::string& platformId, const std::string& clientId,
                                                      const std::string& productId,
                                                      const std::optional<ExternalSessionConfiguration>& session,
                                                      const LauncherEnvironmentSettings& settings)
{
    std::string region = platformId;
    for (char& c : region)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    std::optional<std::string> folder = MakePrivateFolder(settings.tempRoot);
    if (!folder) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "SelectEnvironment: no private persistence folder");
        return MaybeType<Failure, void>(Failure(std::string(kSelectEnvironmentFailed)));
    }
    LauncherApiSettings launcherSettings;
    launcherSettings.logCallback = [](int32_t, const char*) {};
    launcherSettings.settingsJson = BuildSettingsJson(region, *folder, clientId, productId, session, settings);
    if (Initialize(launcherSettings))
        return MaybeType<Failure, void>();
    LogMessage(kLogLevelError, kLogCategoryDbg, "SelectEnvironment: KZVClient initialization failed");
    return MaybeType<Failure, void>(Failure(std::string(kSelectEnvironmentFailed)));
}

}  // namespace Vesk::ServicesAPI
