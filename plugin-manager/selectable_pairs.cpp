#include "plugin-manager/selectable_pairs.h"

#include <iterator>

namespace Vesk::Client {
namespace {

constexpr SelectablePluginPair kPairs[] = {
    {1, "vqx-be-vesk-messaging-service", "vqx-be-kzv-vesk-messaging-service"},
    {2, "vqx-be-qzv-vxj-auth", "vqx-be-kzv-vxj-auth"},
    {4, "vqx-be-client-config", "vqx-be-kzv-client-config"},
    {8, "vqx-be-qzv-license-agreement", "vqx-be-kzv-license-agreement"},
};

const char* ActiveText(uint64_t mask, std::string_view id)
{
    return SelectablePluginPairs::IsSelected(mask, id) ? "ACTIVE" : "INACTIVE";
}

}  // namespace

std::span<const SelectablePluginPair> SelectablePluginPairs::Pairs() { return kPairs; }

const SelectablePluginPair* SelectablePluginPairs::FindPair(std::string_view id)
{
    for (const SelectablePluginPair& pair : kPairs) {
        if (pair.low == id || pair.high == id)
            return &pair;
    }
    return nullptr;
}

bool SelectablePluginPairs::IsSelected(uint64_t mask, std::string_view id)
{
    const SelectablePluginPair* pair = FindPair(id);
    if (pair == nullptr)
        return false;
    return (mask & pair->bit) != 0 ? id == pair->high : id == pair->low;
}

std::string SelectablePluginPairs::StatusText(uint64_t mask)
{
    std::string text = "Plugin Selection Status:\n";
    for (const SelectablePluginPair& pair : kPairs) {
        text += "Selectable Plugin Pair\n{\n";
        text += "\t LOW - " + std::string(pair.low) + ": " + ActiveText(mask, pair.low) + "\n";
        text += "\tHIGH - " + std::string(pair.high) + ": " + ActiveText(mask, pair.high) + "\n";
        text += "}\n";
    }
    return text;
}

}  // namespace Vesk::Client
