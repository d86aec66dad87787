// The ids of every built-in back-end plug-in, and the constant rows of a plug-in table built from
// them at compile time. The plug-in manager keeps only the ids; the table with the factories of a
// build is made above every plug-in (plugins/registry/) and handed to the manager.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "plugin-manager/plugin_registry.h"

namespace Vesk::Client {

// The 126 ids, sorted in byte order.
inline constexpr std::string_view kBuiltinPluginIds[] = {
    "vqx-be-client-config", "vqx-be-client-config-dep-injector", "vqx-be-deep-links", "vqx-be-entitlements",
    "vqx-be-kzv-client-config", "vqx-be-kzv-license-agreement", "vqx-be-kzv-vesk-messaging-service",
    "vqx-be-kzv-vxj-auth", "vqx-be-patcher", "vqx-be-payments", "vqx-be-player-notifications",
    "vqx-be-qzv-account-verification", "vqx-be-qzv-active-boosts", "vqx-be-qzv-activity-center",
    "vqx-be-qzv-anti-addiction", "vqx-be-qzv-banners", "vqx-be-qzv-cap-missions", "vqx-be-qzv-career-stats",
    "vqx-be-qzv-catalog", "vqx-be-qzv-celebration-manager", "vqx-be-qzv-challenges", "vqx-be-qzv-champ-select",
    "vqx-be-qzv-champ-select-legacy", "vqx-be-qzv-champion-mastery", "vqx-be-qzv-champions", "vqx-be-qzv-chat",
    "vqx-be-qzv-clash", "vqx-be-qzv-client-config", "vqx-be-qzv-collections", "vqx-be-qzv-content-targeting",
    "vqx-be-qzv-cosmetics", "vqx-be-qzv-data-test", "vqx-be-qzv-discord-vkp", "vqx-be-qzv-drops",
    "vqx-be-qzv-dx9-deprecation", "vqx-be-qzv-email-verification", "vqx-be-qzv-end-of-game",
    "vqx-be-qzv-esport-stream-notifications", "vqx-be-qzv-event-hub", "vqx-be-qzv-featured-modes",
    "vqx-be-qzv-game-client-chat", "vqx-be-qzv-game-queues", "vqx-be-qzv-game-settings", "vqx-be-qzv-gameflow",
    "vqx-be-qzv-geoinfo", "vqx-be-qzv-heartbeat", "vqx-be-qzv-highlights", "vqx-be-qzv-honor-v2",
    "vqx-be-qzv-hovercard", "vqx-be-qzv-inventory", "vqx-be-qzv-item-sets", "vqx-be-qzv-jxq", "vqx-be-qzv-jxq-event",
    "vqx-be-qzv-jxq-pass", "vqx-be-qzv-jxq-skill-tree", "vqx-be-qzv-jxq-team-planner", "vqx-be-qzv-jxq-troves",
    "vqx-be-qzv-kickout", "vqx-be-qzv-kr-playtime-reminder", "vqx-be-qzv-kr-shutdown-law", "vqx-be-qzv-l10n",
    "vqx-be-qzv-leaderboard", "vqx-be-qzv-leaver-buster", "vqx-be-qzv-license-agreement", "vqx-be-qzv-loadouts",
    "vqx-be-qzv-lobby", "vqx-be-qzv-lobby-team-builder", "vqx-be-qzv-lock-and-load", "vqx-be-qzv-login",
    "vqx-be-qzv-loot", "vqx-be-qzv-loyalty", "vqx-be-qzv-mac-graphics-upgrade", "vqx-be-qzv-maps",
    "vqx-be-qzv-marketing-preferences", "vqx-be-qzv-marketplace", "vqx-be-qzv-match-history",
    "vqx-be-qzv-matchmaking", "vqx-be-qzv-missions", "vqx-be-qzv-mode-progression", "vqx-be-qzv-npe-rewards",
    "vqx-be-qzv-npe-tutorial-path", "vqx-be-qzv-objectives", "vqx-be-qzv-ombrel-session", "vqx-be-qzv-patch",
    "vqx-be-qzv-perks", "vqx-be-qzv-pft", "vqx-be-qzv-ping-tool", "vqx-be-qzv-platform-config",
    "vqx-be-qzv-player-behavior", "vqx-be-qzv-player-level-up", "vqx-be-qzv-player-messaging",
    "vqx-be-qzv-player-preferences", "vqx-be-qzv-player-report-sender", "vqx-be-qzv-pre-end-of-game",
    "vqx-be-qzv-premade-voice", "vqx-be-qzv-progression", "vqx-be-qzv-publishing-content",
    "vqx-be-qzv-purchase-widget", "vqx-be-qzv-ranked", "vqx-be-qzv-redud", "vqx-be-qzv-regalia", "vqx-be-qzv-remedy",
    "vqx-be-qzv-replays", "vqx-be-qzv-reward-track", "vqx-be-qzv-rewards", "vqx-be-qzv-seasons",
    "vqx-be-qzv-service-status", "vqx-be-qzv-settings", "vqx-be-qzv-shutdown", "vqx-be-qzv-simple-dialog-messages",
    "vqx-be-qzv-social-leaderboard", "vqx-be-qzv-spectator", "vqx-be-qzv-statstones", "vqx-be-qzv-store",
    "vqx-be-qzv-suggested-players", "vqx-be-qzv-summoner", "vqx-be-qzv-tastes", "vqx-be-qzv-trophies",
    "vqx-be-qzv-user-experience", "vqx-be-qzv-vesk-messaging-service", "vqx-be-qzv-veskclient-upgrader",
    "vqx-be-qzv-vxj-auth", "vqx-be-qzv-zariziro", "vqx-be-sanitizer", "vqx-be-services-api",
    "vqx-be-vesk-messaging-service",
};
inline constexpr size_t kBuiltinPluginCount = std::size(kBuiltinPluginIds);

// True when every row of `built` names a built-in id, in byte order and without duplicates.
template <size_t N>
consteval bool AreBuiltinPluginRows(const std::array<PluginRegistryEntry, N>& built)
{
    for (size_t i = 0; i < N; ++i) {
        if (i > 0 && !(built[i - 1].id < built[i].id))
            return false;
        bool known = false;
        for (std::string_view id : kBuiltinPluginIds)
            known = known || id == built[i].id;
        if (!known || built[i].factory == nullptr)
            return false;
    }
    return true;
}

// One row per built-in id, with the factory of the matching row of `built` (none where it has no
// row: the plug-in is not part of the build).
template <size_t N>
consteval std::array<PluginRegistryEntry, kBuiltinPluginCount> MakeBuiltinPluginRows(
    const std::array<PluginRegistryEntry, N>& built)
{
    std::array<PluginRegistryEntry, kBuiltinPluginCount> rows{};
    for (size_t i = 0; i < kBuiltinPluginCount; ++i) {
        rows[i].id = kBuiltinPluginIds[i];
        for (const PluginRegistryEntry& row : built) {
            if (row.id == rows[i].id)
                rows[i].factory = row.factory;
        }
    }
    return rows;
}

// The table of every built-in id without factories: what the manager uses when it is handed none.
const PluginRegistry& PluginRegistryWithoutFactories();

}  // namespace Vesk::Client
