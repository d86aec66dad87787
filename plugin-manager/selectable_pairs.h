// The selectable plug-in pairs: four services exist as the back end's own plug-in (LOW) and as a
// bridge to the launcher client (HIGH). One bit of the 64-bit selection mask chooses per pair: a
// clear bit selects LOW, a set bit HIGH. Plug-ins outside the pairs are not affected.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Vesk::Client {

struct SelectablePluginPair {
    uint64_t bit = 0;
    std::string_view low;
    std::string_view high;
};

class SelectablePluginPairs {
public:
    static std::span<const SelectablePluginPair> Pairs();
    // The pair the id belongs to; null when it is in none.
    static const SelectablePluginPair* FindPair(std::string_view id);
    // True when the id belongs to a pair and is that pair's selected member.
    static bool IsSelected(uint64_t mask, std::string_view id);
    // True when the id is in no pair or is selected: the rule the manager creates plug-ins by.
    static bool Admits(uint64_t mask, std::string_view id) { return FindPair(id) == nullptr || IsSelected(mask, id); }
    // "Plugin Selection Status:\n" then one block per pair with ACTIVE/INACTIVE per member.
    static std::string StatusText(uint64_t mask);
};

}  // namespace Vesk::Client
