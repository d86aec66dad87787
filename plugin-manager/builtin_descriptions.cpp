// The built-in description rows and module names, as constant data sorted by full id.
#include "plugin-manager/builtin_descriptions.h"

#include <algorithm>
#include <array>

#include "plugin-manager/plugin_names.h"

namespace Vesk::Client {
namespace {

using enum PluginThreadingModel;

// name, app, subtype, feature, threading, bundled assets, stands in for, dependencies.
constexpr BuiltinDescriptionRow kRows[] = {
    {"vqx-be-client-config", "foundation", "logic", "Client Configuration", kParallel, false, "", "qzv-l10n"},
    {"vqx-be-client-config-dep-injector", "foundation", "logic", "Client Configuration Dependency Injector", kParallel, false, "", "vesk-messaging-service entitlements client-config"},
    {"vqx-be-deep-links", "qzv", "logic", "deep-links", kSequential, false, "", "qzv-client-config"},
    {"vqx-be-entitlements", "qzv", "logic", "Entitlements", kSequential, false, "", "qzv-vxj-auth vesk-messaging-service services-api"},
    {"vqx-be-kzv-client-config", "foundation", "logic", "Client Configuration", kParallel, false, "vqx-be-client-config", ""},
    {"vqx-be-kzv-license-agreement", "vesk", "logic", "License", kSequential, false, "vqx-be-qzv-license-agreement", ""},
    {"vqx-be-kzv-vesk-messaging-service", "vesk", "protocol", "Vesk Messaging Service", kSequential, false, "vqx-be-vesk-messaging-service", "client-config qzv-vxj-auth"},
    {"vqx-be-kzv-vxj-auth", "qzv", "logic", "Vesk Sign On authorization", kSequential, false, "vqx-be-qzv-vxj-auth", "client-config"},
    {"vqx-be-patcher", "qzv", "logic", "Patcher", kSequential, false, "", "qzv-patch"},
    {"vqx-be-payments", "qzv", "logic", "Payments", kSequential, false, "", "qzv-platform-config vesk-messaging-service"},
    {"vqx-be-player-notifications", "qzv", "logic", "License", kSequential, false, "", "qzv-login vesk-messaging-service qzv-platform-config"},
    {"vqx-be-qzv-account-verification", "qzv", "logic", "AVS", kSequential, false, "", "qzv-login qzv-platform-config vesk-messaging-service qzv-client-config qzv-ombrel-session qzv-vxj-auth"},
    {"vqx-be-qzv-active-boosts", "qzv", "logic", "Active Boosts", kSequential, false, "", "qzv-inventory qzv-login qzv-loyalty qzv-end-of-game"},
    {"vqx-be-qzv-activity-center", "qzv", "logic", "Activity Center", kSequential, false, "", "qzv-game-data qzv-login qzv-platform-config qzv-client-config qzv-ombrel-session vesk-messaging-service qzv-summoner qzv-publishing-content"},
    {"vqx-be-qzv-anti-addiction", "qzv", "logic", "Anti Addiction Plugin", kSequential, false, "", "qzv-vxj-auth qzv-login qzv-platform-config"},
    {"vqx-be-qzv-banners", "qzv", "logic", "Banners", kConcurrent, false, "", "qzv-inventory qzv-loadouts qzv-platform-config qzv-summoner qzv-seasons"},
    {"vqx-be-qzv-cap-missions", "qzv", "logic", "Cap Missions", kParallel, false, "", "client-config qzv-client-config qzv-login qzv-platform-config qzv-vxj-auth qzv-summoner vesk-messaging-service"},
    {"vqx-be-qzv-career-stats", "qzv", "logic", "Career Stats", kSequential, false, "", "entitlements qzv-login qzv-platform-config qzv-client-config qzv-ombrel-session"},
    {"vqx-be-qzv-catalog", "qzv", "logic", "Store", kSequential, false, "", "qzv-store qzv-inventory qzv-game-data qzv-platform-config"},
    {"vqx-be-qzv-celebration-manager", "qzv", "logic", "CelebrationManager", kSequential, false, "", ""},
    {"vqx-be-qzv-challenges", "qzv", "logic", "Challenges", kSequential, false, "", "qzv-login qzv-client-config qzv-chat qzv-platform-config qzv-ombrel-session vesk-messaging-service qzv-inventory qzv-game-data qzv-game-queues qzv-summoner qzv-end-of-game qzv-pre-end-of-game qzv-gameflow"},
    {"vqx-be-qzv-champ-select", "qzv", "logic", "Champ Select", kSequential, false, "", "qzv-champ-select-legacy qzv-lobby-team-builder qzv-login qzv-champions qzv-settings qzv-champion-mastery qzv-collections qzv-game-data qzv-gameflow"},
    {"vqx-be-qzv-champ-select-legacy", "qzv", "logic", "Legacy Champ Select", kSequential, false, "", "qzv-client-config qzv-login qzv-settings qzv-summoner qzv-gameflow qzv-platform-config qzv-champions qzv-inventory"},
    {"vqx-be-qzv-champion-mastery", "qzv", "logic", "ChampionMastery", kSequential, false, "", "qzv-game-data qzv-login qzv-platform-config qzv-inventory qzv-summoner qzv-match-history qzv-game-queues player-notifications vesk-messaging-service qzv-loyalty qzv-client-config qzv-ombrel-session"},
    {"vqx-be-qzv-champions", "qzv", "logic", "champions", kParallel, false, "", "qzv-game-data qzv-login qzv-platform-config qzv-summoner player-notifications qzv-loyalty vesk-messaging-service qzv-inventory client-config"},
    {"vqx-be-qzv-chat", "qzv", "logic", "Chat", kDedicated, false, "", "qzv-champ-select client-config qzv-client-config qzv-lobby-team-builder qzv-login qzv-platform-config qzv-ranked qzv-player-preferences qzv-settings qzv-summoner qzv-vxj-auth sanitizer qzv-game-queues qzv-gameflow qzv-spectator qzv-game-data qzv-collections qzv-end-of-game qzv-game-settings qzv-champion-mastery"},
    {"vqx-be-qzv-clash", "qzv", "logic", "Dedor", kSequential, false, "", "qzv-gameflow qzv-game-queues qzv-lobby-team-builder qzv-login qzv-platform-config qzv-lobby qzv-matchmaking vesk-messaging-service player-notifications qzv-summoner qzv-end-of-game qzv-chat qzv-inventory qzv-honor-v2 qzv-settings qzv-game-data qzv-client-config qzv-ombrel-session qzv-champion-mastery"},
    {"vqx-be-qzv-client-config", "qzv", "logic", "Client Config for Ombrel", kSequential, false, "", "services-api client-config"},
    {"vqx-be-qzv-collections", "qzv", "logic", "Collections", kSequential, false, "", "qzv-game-data qzv-login qzv-platform-config qzv-inventory qzv-summoner qzv-match-history qzv-game-queues player-notifications vesk-messaging-service qzv-loyalty qzv-client-config qzv-ombrel-session qzv-champion-mastery"},
    {"vqx-be-qzv-content-targeting", "qzv", "logic", "ContentTargeting", kSequential, false, "", "entitlements qzv-client-config qzv-match-history qzv-collections qzv-login qzv-geoinfo qzv-gameflow qzv-platform-config qzv-settings qzv-summoner qzv-missions qzv-ranked qzv-tastes"},
    {"vqx-be-qzv-cosmetics", "qzv", "logic", "Cosmetics", kSequential, false, "", "qzv-client-config qzv-chat qzv-game-data qzv-login qzv-platform-config qzv-inventory qzv-loadouts qzv-store qzv-settings"},
    {"vqx-be-qzv-data-test", "qzv", "logic", "DataTest", kSequential, false, "", ""},
    {"vqx-be-qzv-dev-util", "qzv", "logic", "dev-util", kSequential, false, "", "qzv-login qzv-platform-config vesk-messaging-service"},
    {"vqx-be-qzv-discord-vkp", "qzv", "logic", "Discord Rich Presence Integration", kSequential, false, "", "qzv-chat qzv-game-data qzv-lobby qzv-platform-config"},
    {"vqx-be-qzv-drops", "qzv", "logic", "drops", kSequential, false, "", "qzv-platform-config qzv-vxj-auth qzv-client-config"},
    {"vqx-be-qzv-dx9-deprecation", "qzv", "logic", "DX9 Deprecation", kSequential, false, "", "qzv-game-settings qzv-settings"},
    {"vqx-be-qzv-email-verification", "qzv", "logic", "email-verification", kParallel, false, "", "qzv-vxj-auth vesk-messaging-service"},
    {"vqx-be-qzv-end-of-game", "qzv", "logic", "End Of Game", kSequential, false, "", "qzv-game-data qzv-login qzv-gameflow vesk-messaging-service qzv-champ-select qzv-summoner qzv-platform-config qzv-client-config qzv-ombrel-session"},
    {"vqx-be-qzv-esport-stream-notifications", "qzv", "logic", "ESport Stream Notifications", kSequential, false, "", "qzv-login qzv-platform-config qzv-settings qzv-gameflow player-notifications"},
    {"vqx-be-qzv-event-hub", "qzv", "logic", "Event Hub", kSequential, false, "", "qzv-game-data qzv-client-config qzv-settings qzv-progression qzv-inventory qzv-purchase-widget qzv-reward-track qzv-rewards qzv-catalog qzv-store"},
    {"vqx-be-qzv-featured-modes", "qzv", "logic", "ZQM Notifications", kSequential, false, "", "qzv-login qzv-summoner qzv-game-queues qzv-platform-config qzv-settings qzv-gameflow player-notifications qzv-maps qzv-champions qzv-lobby qzv-collections"},
    {"vqx-be-qzv-game-client-chat", "qzv", "integration", "Chat", kSequential, false, "", "qzv-champ-select qzv-chat qzv-login qzv-summoner qzv-kr-playtime-reminder"},
    {"vqx-be-qzv-game-queues", "qzv", "logic", "Game Queues", kSequential, false, "", "qzv-game-data qzv-login qzv-platform-config qzv-client-config"},
    {"vqx-be-qzv-game-settings", "qzv", "logic", "Summoner", kDedicated, false, "", "qzv-login qzv-player-preferences qzv-game-data"},
    {"vqx-be-qzv-gameflow", "qzv", "logic", "Gameflow", kSequential, false, "", "qzv-client-config qzv-game-queues qzv-game-settings qzv-ombrel-session qzv-login qzv-maps qzv-patch qzv-platform-config qzv-settings qzv-summoner patcher vesk-messaging-service client-config"},
    {"vqx-be-qzv-geoinfo", "qzv", "logic", "GeoInfo", kSequential, false, "", "qzv-platform-config qzv-login qzv-settings"},
    {"vqx-be-qzv-heartbeat", "qzv", "logic", "Heartbeat", kSequential, false, "", "qzv-login qzv-platform-config"},
    {"vqx-be-qzv-highlights", "qzv", "logic", "Highlights", kConcurrent, false, "", "qzv-platform-config qzv-settings"},
    {"vqx-be-qzv-honor-v2", "qzv", "logic", "Honor v2", kSequential, false, "", "qzv-gameflow qzv-pre-end-of-game qzv-login qzv-summoner qzv-platform-config vesk-messaging-service qzv-end-of-game qzv-client-config qzv-ombrel-session"},
    {"vqx-be-qzv-hovercard", "qzv", "logic", "Hovercard", kConcurrent, false, "", "qzv-chat qzv-collections qzv-summoner"},
    {"vqx-be-qzv-inventory", "qzv", "logic", "Inventory", kSequential, false, "", "client-config qzv-client-config qzv-game-data qzv-ombrel-session qzv-login qzv-loyalty qzv-platform-config qzv-vxj-auth qzv-store player-notifications vesk-messaging-service"},
    {"vqx-be-qzv-item-sets", "qzv", "logic", "Item Sets", kConcurrent, false, "", "qzv-game-data qzv-client-config qzv-login qzv-platform-config qzv-player-preferences qzv-ombrel-session qzv-vxj-auth client-config"},
    {"vqx-be-qzv-jxq", "qzv", "logic", "JXQ", kSequential, false, "", "client-config qzv-client-config qzv-game-data qzv-gameflow qzv-settings qzv-tastes qzv-publishing-content"},
    {"vqx-be-qzv-jxq-event", "qzv", "logic", "JXQ Event", kSequential, false, "", "qzv-jxq qzv-missions"},
    {"vqx-be-qzv-jxq-pass", "qzv", "logic", "JXQ Pass", kSequential, false, "", "client-config vesk-messaging-service qzv-client-config qzv-game-data qzv-inventory qzv-ombrel-session qzv-login qzv-platform-config qzv-progression qzv-jxq"},
    {"vqx-be-qzv-jxq-skill-tree", "qzv", "logic", "JXQ Skill Tree", kSequential, false, "", "client-config qzv-client-config qzv-game-data qzv-ombrel-session qzv-loadouts qzv-login qzv-platform-config qzv-jxq-pass"},
    {"vqx-be-qzv-jxq-team-planner", "qzv", "logic", "JXQ Team Planner", kSequential, false, "", "qzv-game-data qzv-client-config qzv-settings qzv-gameflow qzv-login qzv-vxj-auth qzv-ombrel-session qzv-platform-config"},
    {"vqx-be-qzv-jxq-troves", "qzv", "logic", "JXQ Treasure Trove", kSequential, false, "", "qzv-client-config qzv-vxj-auth qzv-ombrel-session qzv-login vesk-messaging-service qzv-platform-config qzv-game-data qzv-drops qzv-inventory qzv-progression"},
    {"vqx-be-qzv-kickout", "qzv", "logic", "Force Kickout", kSequential, false, "", "qzv-vxj-auth qzv-platform-config vesk-messaging-service"},
    {"vqx-be-qzv-kr-playtime-reminder", "qzv", "logic", "KRPlaytimeReminder", kSequential, false, "", "qzv-platform-config"},
    {"vqx-be-qzv-kr-shutdown-law", "qzv", "logic", "KRShutdownLaw", kSequential, false, "", "qzv-login qzv-game-queues qzv-client-config"},
    {"vqx-be-qzv-l10n", "qzv", "logic", "Localization", kSequential, false, "", ""},
    {"vqx-be-qzv-leaderboard", "qzv", "logic", "Leaderboard", kParallel, false, "", "client-config qzv-client-config qzv-game-data qzv-login qzv-platform-config qzv-vxj-auth qzv-summoner"},
    {"vqx-be-qzv-leaver-buster", "qzv", "logic", "Leaver Buster", kSequential, false, "", "qzv-login qzv-client-config player-notifications qzv-matchmaking qzv-platform-config vesk-messaging-service qzv-ombrel-session qzv-settings"},
    {"vqx-be-qzv-license-agreement", "qzv", "logic", "License", kSequential, true, "", ""},
    {"vqx-be-qzv-loadouts", "qzv", "logic", "Loadouts", kSequential, false, "", "qzv-game-data qzv-login qzv-platform-config qzv-gameflow qzv-inventory qzv-vxj-auth qzv-champ-select qzv-lobby-team-builder qzv-ombrel-session qzv-client-config client-config"},
    {"vqx-be-qzv-lobby", "qzv", "logic", "Lobby", kSequential, false, "", "entitlements qzv-client-config qzv-dx9-deprecation qzv-game-data qzv-game-queues qzv-gameflow qzv-inventory qzv-ombrel-session qzv-leaver-buster qzv-lobby-team-builder qzv-ranked qzv-login qzv-loyalty qzv-matchmaking qzv-summoner qzv-platform-config qzv-champions qzv-chat vesk-messaging-service qzv-settings qzv-vxj-auth qzv-patch client-config patcher qzv-kr-shutdown-law qzv-player-preferences"},
    {"vqx-be-qzv-lobby-team-builder", "qzv", "logic", "Lobby-TeamBuilder", kSequential, false, "", "client-config qzv-client-config qzv-game-queues qzv-gameflow qzv-inventory qzv-ombrel-session qzv-login qzv-platform-config qzv-vxj-auth qzv-settings vesk-messaging-service"},
    {"vqx-be-qzv-lock-and-load", "qzv", "logic", "lock-and-load", kSequential, false, "", "qzv-client-config"},
    {"vqx-be-qzv-login", "qzv", "logic", "Login", kConcurrent, false, "", "qzv-vxj-auth client-config patcher qzv-client-config"},
    {"vqx-be-qzv-loot", "qzv", "logic", "Loot", kSequential, false, "", "qzv-client-config qzv-collections qzv-login qzv-platform-config qzv-game-data qzv-gameflow qzv-champions vesk-messaging-service qzv-inventory qzv-statstones qzv-store qzv-ombrel-session client-config qzv-rewards qzv-progression qzv-cosmetics"},
    {"vqx-be-qzv-loyalty", "qzv", "logic", "Loyalty", kSequential, false, "", "client-config qzv-login qzv-vxj-auth qzv-platform-config player-notifications vesk-messaging-service"},
    {"vqx-be-qzv-mac-graphics-upgrade", "qzv", "logic", "Mac Graphics Upgrade", kSequential, false, "", "qzv-client-config qzv-game-settings qzv-settings"},
    {"vqx-be-qzv-maps", "qzv", "logic", "Maps", kSequential, false, "", "qzv-game-data"},
    {"vqx-be-qzv-marketing-preferences", "qzv", "logic", "MarketingPreferences", kSequential, false, "", "qzv-platform-config qzv-client-config qzv-ombrel-session qzv-login client-config"},
    {"vqx-be-qzv-marketplace", "qzv", "logic", "Marketplace", kSequential, false, "", "client-config qzv-client-config qzv-game-data qzv-inventory qzv-ombrel-session qzv-login qzv-patch qzv-platform-config qzv-vxj-auth vesk-messaging-service"},
    {"vqx-be-qzv-match-history", "qzv", "logic", "Match History", kParallel, false, "", "client-config qzv-client-config qzv-login qzv-platform-config qzv-vxj-auth qzv-summoner"},
    {"vqx-be-qzv-matchmaking", "qzv", "logic", "Matchmaking", kSequential, false, "", "qzv-login qzv-heartbeat qzv-gameflow qzv-game-queues qzv-lobby-team-builder qzv-summoner qzv-platform-config qzv-client-config vesk-messaging-service"},
    {"vqx-be-qzv-missions", "qzv", "logic", "Missions", kSequential, false, "", "qzv-login qzv-client-config qzv-platform-config vesk-messaging-service qzv-summoner player-notifications qzv-inventory qzv-gameflow qzv-game-data qzv-pre-end-of-game qzv-champions qzv-loyalty qzv-vxj-auth qzv-ombrel-session client-config qzv-rewards qzv-jxq"},
    {"vqx-be-qzv-mode-progression", "qzv", "logic", "Experimental Modes Progression", kSequential, false, "", "qzv-loadouts qzv-inventory"},
    {"vqx-be-qzv-npe-rewards", "qzv", "logic", "NewPlayerExperienceRewards", kSequential, false, "", "qzv-summoner qzv-missions qzv-settings qzv-platform-config qzv-client-config client-config"},
    {"vqx-be-qzv-npe-tutorial-path", "qzv", "logic", "NewPlayerExperienceTutorialPath", kSequential, false, "", "qzv-gameflow qzv-login qzv-platform-config qzv-settings qzv-missions qzv-lobby qzv-end-of-game qzv-match-history qzv-summoner qzv-champions"},
    {"vqx-be-qzv-objectives", "qzv", "logic", "Objectives", kSequential, false, "", "qzv-login qzv-summoner qzv-missions qzv-settings qzv-platform-config qzv-ombrel-session qzv-client-config qzv-game-data"},
    {"vqx-be-qzv-ombrel-session", "qzv", "logic", "Ombrel Session", kSequential, false, "", "qzv-anti-addiction qzv-client-config services-api qzv-login qzv-platform-config qzv-vxj-auth vesk-messaging-service"},
    {"vqx-be-qzv-patch", "qzv", "logic", "Patcher bridge", kSequential, false, "", "qzv-client-config"},
    {"vqx-be-qzv-perks", "qzv", "logic", "Perks", kSequential, false, "", "qzv-login qzv-client-config qzv-game-data qzv-gameflow vesk-messaging-service qzv-collections qzv-champ-select qzv-summoner qzv-platform-config qzv-settings qzv-inventory qzv-vxj-auth qzv-ombrel-session client-config qzv-lobby"},
    {"vqx-be-qzv-pft", "qzv", "logic", "Player Feedback Tool", kSequential, false, "", "qzv-login qzv-platform-config qzv-end-of-game qzv-gameflow qzv-summoner"},
    {"vqx-be-qzv-ping-tool", "qzv", "logic", "Ping Tool", kSequential, false, "", "qzv-login qzv-platform-config"},
    {"vqx-be-qzv-platform-config", "qzv", "logic", "Configuration", kSequential, false, "", "qzv-login"},
    {"vqx-be-qzv-player-behavior", "qzv", "logic", "PlayerBehavior", kSequential, false, "", "qzv-login qzv-client-config player-notifications qzv-gameflow qzv-platform-config qzv-vxj-auth qzv-ombrel-session qzv-settings client-config vesk-messaging-service"},
    {"vqx-be-qzv-player-level-up", "qzv", "logic", "Player Level Up", kSequential, false, "", "qzv-game-data qzv-game-queues qzv-end-of-game qzv-login qzv-platform-config"},
    {"vqx-be-qzv-player-messaging", "qzv", "logic", "Player Messaging", kSequential, false, "", "qzv-login vesk-messaging-service"},
    {"vqx-be-qzv-player-preferences", "qzv", "logic", "Player Preferences Client", kSequential, false, "", "qzv-login qzv-platform-config qzv-vxj-auth"},
    {"vqx-be-qzv-player-report-sender", "qzv", "logic", "Player Report Sender For In-Game, EoG and Champ Select", kSequential, false, "", "qzv-lobby-team-builder qzv-gameflow qzv-platform-config qzv-client-config qzv-ombrel-session qzv-summoner qzv-login"},
    {"vqx-be-qzv-pre-end-of-game", "qzv", "logic", "Pre-EndOfGame plugin management", kSequential, false, "", "qzv-gameflow"},
    {"vqx-be-qzv-premade-voice", "qzv", "logic", "Parties", kSequential, false, "", "entitlements qzv-chat qzv-client-config qzv-game-settings qzv-gameflow qzv-lobby qzv-login qzv-platform-config qzv-settings qzv-summoner"},
    {"vqx-be-qzv-progression", "qzv", "logic", "VUZ Progression", kSequential, false, "", "qzv-login qzv-platform-config qzv-vxj-auth vesk-messaging-service client-config qzv-client-config"},
    {"vqx-be-qzv-publishing-content", "qzv", "logic", "PublishingContent", kSequential, false, "", "qzv-platform-config qzv-client-config qzv-ombrel-session qzv-login qzv-settings qzv-summoner client-config"},
    {"vqx-be-qzv-purchase-widget", "qzv", "logic", "Purchase Widget", kSequential, false, "", "qzv-game-data qzv-login qzv-platform-config qzv-summoner qzv-game-queues player-notifications vesk-messaging-service qzv-catalog qzv-vxj-auth qzv-store qzv-inventory qzv-ombrel-session qzv-loot qzv-client-config client-config"},
    {"vqx-be-qzv-ranked", "qzv", "logic", "Ranked", kSequential, false, "", "qzv-login qzv-client-config qzv-platform-config qzv-summoner qzv-collections qzv-pre-end-of-game qzv-gameflow qzv-end-of-game qzv-settings player-notifications qzv-vxj-auth vesk-messaging-service qzv-ombrel-session client-config"},
    {"vqx-be-qzv-redud", "qzv", "logic", "Redud", kSequential, false, "", "qzv-game-data qzv-client-config services-api qzv-login qzv-ombrel-session qzv-platform-config qzv-vxj-auth"},
    {"vqx-be-qzv-regalia", "qzv", "logic", "Regalia", kConcurrent, false, "", "qzv-chat qzv-client-config qzv-inventory qzv-game-data qzv-ombrel-session qzv-loadouts qzv-login qzv-platform-config qzv-ranked qzv-summoner"},
    {"vqx-be-qzv-remedy", "qzv", "logic", "Remedy", kSequential, false, "", "client-config vesk-messaging-service qzv-login qzv-ombrel-session player-notifications qzv-platform-config qzv-client-config"},
    {"vqx-be-qzv-replays", "qzv", "logic", "Replays", kConcurrent, false, "", "qzv-clash qzv-client-config qzv-gameflow qzv-login qzv-platform-config qzv-settings qzv-patch qzv-vxj-auth qzv-ombrel-session patcher"},
    {"vqx-be-qzv-reward-track", "qzv", "logic", "Reward Track", kSequential, false, "", "qzv-rewards qzv-progression"},
    {"vqx-be-qzv-rewards", "qzv", "logic", "Rewards", kSequential, false, "", "qzv-login qzv-client-config qzv-platform-config vesk-messaging-service qzv-ombrel-session qzv-catalog"},
    {"vqx-be-qzv-seasons", "qzv", "logic", "Seasons", kSequential, false, "", "qzv-login qzv-ombrel-session qzv-client-config qzv-platform-config"},
    {"vqx-be-qzv-service-status", "qzv", "logic", "Service Status", kSequential, false, "", "client-config qzv-login qzv-platform-config"},
    {"vqx-be-qzv-settings", "qzv", "logic", "Player Settings", kSequential, false, "", "qzv-client-config qzv-login qzv-player-preferences qzv-platform-config qzv-game-settings"},
    {"vqx-be-qzv-shutdown", "qzv", "logic", "Shutdown", kSequential, false, "", "qzv-login qzv-platform-config vesk-messaging-service"},
    {"vqx-be-qzv-simple-dialog-messages", "qzv", "logic", "consolidation of simple dialog messages", kSequential, false, "", "qzv-login qzv-gameflow vesk-messaging-service"},
    {"vqx-be-qzv-social-leaderboard", "qzv", "logic", "SocialLeaderboard", kSequential, false, "", "qzv-login qzv-chat qzv-ranked qzv-platform-config qzv-summoner qzv-store"},
    {"vqx-be-qzv-spectator", "qzv", "logic", "Spectator", kSequential, false, "", "qzv-gameflow qzv-game-queues qzv-client-config qzv-ombrel-session qzv-login qzv-platform-config qzv-vxj-auth client-config"},
    {"vqx-be-qzv-statstones", "qzv", "logic", "Stat Stones", kSequential, false, "", "qzv-game-data qzv-inventory qzv-loadouts qzv-login qzv-platform-config qzv-store qzv-summoner vesk-messaging-service qzv-vxj-auth qzv-catalog qzv-champions qzv-ombrel-session qzv-client-config client-config"},
    {"vqx-be-qzv-store", "qzv", "logic", "Store", kSequential, false, "", "qzv-login qzv-platform-config player-notifications vesk-messaging-service qzv-vxj-auth qzv-ombrel-session qzv-client-config client-config"},
    {"vqx-be-qzv-suggested-players", "qzv", "logic", "Suggested Players", kSequential, false, "", "qzv-login qzv-chat qzv-gameflow qzv-lobby qzv-summoner qzv-game-queues qzv-platform-config qzv-end-of-game qzv-honor-v2"},
    {"vqx-be-qzv-summoner", "qzv", "logic", "Summoner", kSequential, false, "", "qzv-login qzv-platform-config qzv-vxj-auth vesk-messaging-service qzv-ombrel-session qzv-inventory qzv-client-config client-config services-api"},
    {"vqx-be-qzv-tastes", "qzv", "logic", "Tastes", kSequential, false, "", "qzv-platform-config qzv-ombrel-session qzv-login qzv-client-config client-config"},
    {"vqx-be-qzv-trophies", "qzv", "logic", "Trophies", kConcurrent, false, "", "qzv-clash qzv-inventory qzv-loadouts qzv-platform-config qzv-seasons"},
    {"vqx-be-qzv-user-experience", "qzv", "logic", "UserExperience", kSequential, false, "", "qzv-settings qzv-login qzv-gameflow qzv-client-config"},
    {"vqx-be-qzv-vesk-messaging-service", "qzv", "protocol", "Vesk Messaging Service", kSequential, false, "", "qzv-login vesk-messaging-service qzv-vxj-auth"},
    {"vqx-be-qzv-veskclient-upgrader", "qzv", "logic", "Vesk Client Upgrade logic.", kSequential, false, "", "entitlements client-config qzv-gameflow"},
    {"vqx-be-qzv-vxj-auth", "qzv", "logic", "Vesk Sign On authorization", kSequential, false, "", "qzv-client-config services-api"},
    {"vqx-be-qzv-zariziro", "qzv", "logic", "Your Shop", kSequential, false, "", "qzv-login qzv-platform-config qzv-ombrel-session vesk-messaging-service client-config qzv-client-config qzv-inventory qzv-purchase-widget"},
    {"vqx-be-sanitizer", "qzv", "logic", "Sanitizer", kSequential, true, "", "qzv-platform-config"},
    {"vqx-be-services-api", "qzv", "logic", "ServicesAPI integration", kSequential, false, "", ""},
    {"vqx-be-vesk-messaging-service", "vesk", "protocol", "Vesk Messaging Service", kSequential, false, "", "services-api"},
};

constexpr std::string_view kModuleNames[] = {
    "vqx-be-cookie-jar",      "vqx-be-crash-reporting", "vqx-be-data-store",       "vqx-be-memory",
    "vqx-be-performance",     "vqx-be-plugin-manager",  "vqx-be-process-control", "vqx-be-system",
    "vqx-be-telemetry",       "vqx-be-tracing",         "vqx-be-veskclient",
};

constexpr bool RowsSorted()
{
    for (size_t index = 1; index < std::size(kRows); ++index) {
        if (!(kRows[index - 1].name < kRows[index].name))
            return false;
    }
    return true;
}
static_assert(RowsSorted(), "description rows must be sorted and unique");
static_assert(std::size(kRows) == 127);
static_assert(std::is_sorted(std::begin(kModuleNames), std::end(kModuleNames)));

}  // namespace

std::span<const BuiltinDescriptionRow> BuiltinDescriptionRows() { return kRows; }

const BuiltinDescriptionRow* FindBuiltinDescriptionRow(std::string_view fullName)
{
    const auto* found = std::lower_bound(std::begin(kRows), std::end(kRows), fullName,
                                         [](const BuiltinDescriptionRow& row, std::string_view key) { return row.name < key; });
    return found != std::end(kRows) && found->name == fullName ? found : nullptr;
}

PluginDescriptionResource DescriptionFromRow(const BuiltinDescriptionRow& row)
{
    PluginDescriptionResource description;
    description.name = std::string(row.name);
    PluginMetadataResource& meta = description.veskMeta;
    meta.type = "backend";
    meta.subtype = std::string(row.subtype);
    meta.app = std::string(row.app);
    meta.feature = std::string(row.feature);
    meta.hasBundledAssets = row.hasBundledAssets;
    if (row.hasBundledAssets)
        meta.globalAssetBundles.emplace_back("assets.wad");
    if (!row.implementsId.empty())
        meta.implements.emplace_back(row.implementsId);
    meta.threading = row.threading;
    std::string_view rest = row.dependencies;
    while (!rest.empty()) {
        const size_t blank = rest.find(' ');
        description.pluginDependencies.push_back(std::string(kBackendPluginPrefix) + std::string(rest.substr(0, blank)));
        rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    }
    return description;
}

std::optional<PluginDescriptionResource> FindBuiltinPluginDescription(std::string_view fullName)
{
    if (const BuiltinDescriptionRow* row = FindBuiltinDescriptionRow(fullName))
        return DescriptionFromRow(*row);
    return std::nullopt;
}

std::span<const std::string_view> BuiltinModuleNames() { return kModuleNames; }

bool IsBuiltinModuleName(std::string_view fullName)
{
    return std::binary_search(std::begin(kModuleNames), std::end(kModuleNames), fullName);
}

}  // namespace Vesk::Client
