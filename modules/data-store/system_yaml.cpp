#include "modules/data-store/system_yaml.h"

#include <cstdlib>

#include "app/command_line.h"
#include "foundation/log_message.h"
#include "foundation/logging/logger.h"
#include "foundation/system_info.h"
#include "remoting/formats/yaml_conversion.h"

namespace Vesk {
namespace {

struct ServerOption {
    std::vector<const char*> names;
    std::vector<const char*> keyPath;
};

const std::vector<ServerOption>& ServerOptions()
{
    static const std::vector<ServerOption> options = {
        {{"servers.chat.chat_host", "t.chathost"}, {"servers", "chat", "chat_host"}},
        {{"servers.chat.chat_port", "t.chatport"}, {"servers", "chat", "chat_port"}},
        {{"servers.noverith_service_location", "t.location"}, {"servers", "noverith_service_location"}},
        {{"servers.chat.allow_self_signed_cert", "t.chatselfsigned"}, {"servers", "chat", "allow_self_signed_cert"}},
        {{"servers.jqzx.jqzx_host", "t.jqzxhost"}, {"servers", "jqzx", "jqzx_host"}},
        {{"servers.jqzx.jqzx_port", "t.jqzxport"}, {"servers", "jqzx", "jqzx_port"}},
        {{"vxj_platform_id", "t.vxj_platform_id"}, {"vxj_platform_id"}},
        {{"servers.jqzx.use_tls", "t.jqzxtls", "t.jzqxtls"}, {"servers", "jqzx", "use_tls"}},
        {{"servers.qjw.qjw_url", "t.qjwurl"}, {"servers", "qjw", "qjw_url"}},
        {{"servers.qjw.qjw_heartbeat_interval", "t.qjwheartbeatinterval"},
         {"servers", "qjw", "qjw_heartbeat_interval_seconds"}},
        {{"servers.ombrel_edge.ombrel_edge_url", "t.ombrel_edge_url"}, {"servers", "ombrel_edge", "ombrel_edge_url"}},
        {{"servers.client_config.client_config_url", "t.clientconfigurl"},
         {"servers", "client_config", "client_config_url"}},
        {{"servers.player_platform_edge.player_platform_edge_url", "t.player_platform_edge_url",
          "player_platform_edge_url"},
         {"servers", "player_platform_edge", "player_platform_edge_url"}},
    };
    return options;
}

}  // namespace

MaybeType<Failure, BindingProperty> LoadSystemYaml(const std::string& defaultPath,
                                                   const std::vector<std::string>& arguments)
{
    std::string path = defaultPath;
    if (auto overridePath = Client::GetOptionValue("--system-yaml-override", arguments)) {
        path = *overridePath;
        LogMessage(kLogLevelAlways, kLogCategoryDbg, "'system.yaml' path override: '%s'", path.c_str());
    }
    BindingResult loaded = ReadYamlFileToBindingProperty(path);
    if (!loaded.IsOk())
        return Failure(0, "Failed to load system.yaml");
    BindingProperty root = std::move(loaded.value);
    if (!root.IsStructure())
        return Failure(0, "Failed to load system.yaml");

    std::vector<std::optional<std::string>> values;
    for (const ServerOption& option : ServerOptions()) {
        std::optional<std::string> value;
        for (const char* name : option.names) {
            value = Client::GetOptionValue(name, arguments);
            if (value)
                break;
        }
        values.push_back(std::move(value));
    }
    BindingProperty& regions = root["region_data"];
    if (!regions.IsStructure())
        regions.MakeStructure();
    std::vector<std::string> names;
    for (auto it = regions.MembersBegin(); it != regions.MembersEnd(); ++it)
        names.push_back(it.Name());
    for (const std::string& name : names) {
        BindingProperty& region = regions[name];
        for (size_t index = 0; index < values.size(); ++index) {
            if (!values[index])
                continue;
            BindingProperty* node = &region;
            for (const char* key : ServerOptions()[index].keyPath) {
                if (!node->IsStructure())
                    node->MakeStructure();
                node = &(*node)[key];
            }
            node->SetString(*values[index]);
        }
    }
    if (auto landing = Client::GetOptionValue("landing-url", arguments))
        root["landing_url"].SetString(*landing);
    return root;
}

void FatalStartupExit(const char* code)
{
    LogErrorAndFlush(code, nullptr);
    Logger::FlushAll();
    std::_Exit(1);
}

}  // namespace Vesk
