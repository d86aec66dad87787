// The registry of this build. No plug-in of the table is compiled in yet: every row is present so
// that the manager knows the id, and reports the plug-in as not available.
#include "plugin-manager/plugin_registry.h"

#include <algorithm>
#include <iterator>

namespace Vesk::Client {
namespace {

constexpr PluginRegistryEntry kRows[] = {
    {"vqx-be-client-config", nullptr},
    {"vqx-be-client-config-dep-injector", nullptr},
    {"vqx-be-deep-links", nullptr},
    {"vqx-be-entitlements", nullptr},
    {"vqx-be-kzv-client-config", nullptr},
    {"vqx-be-kzv-license-agreement", nullptr},
    {"vqx-be-kzv-vesk-messaging-service", nullptr},
    {"vqx-be-kzv-vxj-auth", nullptr},
    {"vqx-be-patcher", nullptr},
    {"vqx-be-payments", nullptr},
    {"vqx-be-player-notifications", nullptr},
    {"vqx-be-qzv-account-verification", nullptr},
    {"vqx-be-qzv-active-boosts", nullptr},
    {"vqx-be-qzv-activity-center", nullptr},
    {"vqx-be-qzv-anti-addiction", nullptr},
    {"vqx-be-qzv-banners", nullptr},
    {"vqx-be-qzv-cap-missions", nullptr},
    {"vqx-be-qzv-career-stats", nullptr},
    {"vqx-be-qzv-catalog", nullptr},
    {"vqx-be-qzv-celebration-manager", nullptr},
    {"vqx-be-qzv-challenges", nullptr},
    {"vqx-be-qzv-champ-select", nullptr},
    {"vqx-be-qzv-champ-select-legacy", nullptr},
    {"vqx-be-qzv-champion-mastery", nullptr},
    {"vqx-be-qzv-champions", nullptr},
    {"vqx-be-qzv-chat", nullptr},
    {"vqx-be-qzv-clash", nullptr},
    {"vqx-be-qzv-client-config", nullptr},
    {"vqx-be-qzv-collections", nullptr},
    {"vqx-be-qzv-content-targeting", nullptr},
    {"vqx-be-qzv-cosmetics", nullptr},
    {"vqx-be-qzv-data-test", nullptr},
    {"vqx-be-qzv-discord-vkp", nullptr},
    {"vqx-be-qzv-drops", nullptr},
    {"vqx-be-qzv-dx9-deprecation", nullptr},
    {"vqx-be-qzv-email-verification", nullptr},
    {"vqx-be-qzv-end-of-game", nullptr},
    {"vqx-be-qzv-esport-stream-notifications", nullptr},
    {"vqx-be-qzv-event-hub", nullptr},
    {"vqx-be-qzv-featured-modes", nullptr},
    {"vqx-be-qzv-game-client-chat", nullptr},
    {"vqx-be-qzv-game-queues", nullptr},
    {"vqx-be-qzv-game-settings", nullptr},
    {"vqx-be-qzv-gameflow", nullptr},
    {"vqx-be-qzv-geoinfo", nullptr},
    {"vqx-be-qzv-heartbeat", nullptr},
    {"vqx-be-qzv-highlights", nullptr},
    {"vqx-be-qzv-honor-v2", nullptr},
    {"vqx-be-qzv-hovercard", nullptr},
    {"vqx-be-qzv-inventory", nullptr},
    {"vqx-be-qzv-item-sets", nullptr},
    {"vqx-be-qzv-jxq", nullptr},
    {"vqx-be-qzv-jxq-event", nullptr},
    {"vqx-be-qzv-jxq-pass", nullptr},
    {"vqx-be-qzv-jxq-skill-tree", nullptr},
    {"vqx-be-qzv-jxq-team-planner", nullptr},
    {"vqx-be-qzv-jxq-troves", nullptr},
    {"vqx-be-qzv-kickout", nullptr},
    {"vqx-be-qzv-kr-playtime-reminder", nullptr},
    {"vqx-be-qzv-kr-shutdown-law", nullptr},
    {"vqx-be-qzv-l10n", nullptr},
    {"vqx-be-qzv-leaderboard", nullptr},
    {"vqx-be-qzv-leaver-buster", nullptr},
    {"vqx-be-qzv-license-agreement", nullptr},
    {"vqx-be-qzv-loadouts", nullptr},
    {"vqx-be-qzv-lobby", nullptr},
    {"vqx-be-qzv-lobby-team-builder", nullptr},
    {"vqx-be-qzv-lock-and-load", nullptr},
    {"vqx-be-qzv-login", nullptr},
    {"vqx-be-qzv-loot", nullptr},
    {"vqx-be-qzv-loyalty", nullptr},
    {"vqx-be-qzv-mac-graphics-upgrade", nullptr},
    {"vqx-be-qzv-maps", nullptr},
    {"vqx-be-qzv-marketing-preferences", nullptr},
    {"vqx-be-qzv-marketplace", nullptr},
    {"vqx-be-qzv-match-history", nullptr},
    {"vqx-be-qzv-matchmaking", nullptr},
    {"vqx-be-qzv-missions", nullptr},
    {"vqx-be-qzv-mode-progression", nullptr},
    {"vqx-be-qzv-npe-rewards", nullptr},
    {"vqx-be-qzv-npe-tutorial-path", nullptr},
    {"vqx-be-qzv-objectives", nullptr},
    {"vqx-be-qzv-ombrel-session", nullptr},
    {"vqx-be-qzv-patch", nullptr},
    {"vqx-be-qzv-perks", nullptr},
    {"vqx-be-qzv-pft", nullptr},
    {"vqx-be-qzv-ping-tool", nullptr},
    {"vqx-be-qzv-platform-config", nullptr},
    {"vqx-be-qzv-player-behavior", nullptr},
    {"vqx-be-qzv-player-level-up", nullptr},
    {"vqx-be-qzv-player-messaging", nullptr},
    {"vqx-be-qzv-player-preferences", nullptr},
    {"vqx-be-qzv-player-report-sender", nullptr},
    {"vqx-be-qzv-pre-end-of-game", nullptr},
    {"vqx-be-qzv-premade-voice", nullptr},
    {"vqx-be-qzv-progression", nullptr},
    {"vqx-be-qzv-publishing-content", nullptr},
    {"vqx-be-qzv-purchase-widget", nullptr},
    {"vqx-be-qzv-ranked", nullptr},
    {"vqx-be-qzv-redud", nullptr},
    {"vqx-be-qzv-regalia", nullptr},
    {"vqx-be-qzv-remedy", nullptr},
    {"vqx-be-qzv-replays", nullptr},
    {"vqx-be-qzv-reward-track", nullptr},
    {"vqx-be-qzv-rewards", nullptr},
    {"vqx-be-qzv-seasons", nullptr},
    {"vqx-be-qzv-service-status", nullptr},
    {"vqx-be-qzv-settings", nullptr},
    {"vqx-be-qzv-shutdown", nullptr},
    {"vqx-be-qzv-simple-dialog-messages", nullptr},
    {"vqx-be-qzv-social-leaderboard", nullptr},
    {"vqx-be-qzv-spectator", nullptr},
    {"vqx-be-qzv-statstones", nullptr},
    {"vqx-be-qzv-store", nullptr},
    {"vqx-be-qzv-suggested-players", nullptr},
    {"vqx-be-qzv-summoner", nullptr},
    {"vqx-be-qzv-tastes", nullptr},
    {"vqx-be-qzv-trophies", nullptr},
    {"vqx-be-qzv-user-experience", nullptr},
    {"vqx-be-qzv-vesk-messaging-service", nullptr},
    {"vqx-be-qzv-veskclient-upgrader", nullptr},
    {"vqx-be-qzv-vxj-auth", nullptr},
    {"vqx-be-qzv-zariziro", nullptr},
    {"vqx-be-sanitizer", nullptr},
    {"vqx-be-services-api", nullptr},
    {"vqx-be-vesk-messaging-service", nullptr},
};

static_assert(std::size(kRows) == 126);

constexpr PluginRegistry kRegistry{kRows};

}  // namespace

const PluginRegistryEntry* PluginRegistry::Find(std::string_view id) const
{
    const auto found = std::lower_bound(rows.begin(), rows.end(), id,
                                         [](const PluginRegistryEntry& row, std::string_view key) { return row.id < key; });
    return found != rows.end() && found->id == id ? &*found : nullptr;
}

bool PluginRegistry::IsSorted() const
{
    return std::adjacent_find(rows.begin(), rows.end(), [](const PluginRegistryEntry& a, const PluginRegistryEntry& b) {
               return !(a.id < b.id);
           }) == rows.end();
}

const PluginRegistry& BuiltinPluginRegistry() { return kRegistry; }

}  // namespace Vesk::Client
