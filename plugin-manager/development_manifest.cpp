#include "plugin-manager/development_manifest.h"

#include <functional>
#include <set>

#include "plugin-manager/builtin_descriptions.h"
#include "plugin-manager/plugin_metadata.h"

namespace Vesk::Client {
namespace {

constexpr std::string_view kIdPrefix = "vqx-be-";

struct Walk {
    std::set<std::string, std::less<>> seen;
    std::vector<std::string> preloaded;
    std::vector<std::string> ordered;

    // Depth first: every dependency before the plug-in. The built-in descriptions have no cycle.
    void Visit(std::string_view id)
    {
        if (!IsSafePluginFileName(id) || !seen.emplace(id).second)
            return;
        const BuiltinDescriptionRow* row = FindBuiltinDescriptionRow(id);
        if (row == nullptr) {
            preloaded.emplace_back(id);
            return;
        }
        std::string_view rest = row->dependencies;
        while (!rest.empty()) {
            const size_t blank = rest.find(' ');
            const std::string_view shortName = rest.substr(0, blank);
            Visit(std::string(kIdPrefix) + std::string(shortName));
            rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
        }
        ordered.emplace_back(id);
    }
};

void AppendList(std::string& out, const std::vector<std::string>& ids)
{
    out += '[';
    for (size_t i = 0; i < ids.size(); ++i) {
        out += i == 0 ? "\n    " : ",\n    ";
        out += R"({"name": ")" + ids[i] + "\"}";
    }
    out += ids.empty() ? "]" : "\n  ]";
}

}  // namespace

DevelopmentManifest MakeDevelopmentManifest(std::span<const std::string_view> ids)
{
    Walk walk;
    for (std::string_view id : ids)
        walk.Visit(id);
    DevelopmentManifest result;
    result.manifest = "{\n  \"id\": \"development\",\n  \"preloaded_plugins\": ";
    AppendList(result.manifest, walk.preloaded);
    result.manifest += ",\n  \"plugins\": ";
    AppendList(result.manifest, walk.ordered);
    result.manifest += "\n}\n";
    for (const std::string& id : walk.preloaded) {
        result.descriptionFiles.emplace_back(
            id + "/description.json",
            R"({"name": ")" + id + R"(", "veskMeta": {"type": "backend", "subtype": "asset"}})" + "\n");
    }
    return result;
}

}  // namespace Vesk::Client
