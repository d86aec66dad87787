// The records of the compile-cost comparison (described with the kit). The same records in both forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/astring.h"
#include "plugin-framework/records/record.h"

namespace Vesk {
class BindingManager;
}  // namespace Vesk

namespace Vesk::Client::RecordsBench::Kit {

enum class EligibilityRestrictionCode : int32_t { QueueDisabled, QueueUnsupported, PlayerLevelRestriction, PlayerTimedRestriction, PlayerBannedRestriction, PlayerAvailableChampionRestriction, TeamDivisionRestriction, TeamSkillRestriction, TeamMaxSizeRestriction, TeamMinSizeRestriction, PlayerBingeRestriction, PlayerDodgeRestriction, PlayerReadyCheckFailRestriction, PlayerInGameRestriction, PlayerLeaverBustedRestriction, PlayerLeaverQueueLockoutRestriction, PlayerLeaverTaintedWarningRestriction, PlayerGameBasedRankRestriction, PlayerTimeBasedRankRestriction, PlayerMaxLevelRestriction, PlayerMinLevelRestriction, PlayerMinorRestriction, PlayerTimePlayedRestriction, PlayerRankSoloOnlyRestriction, PlayerRankedSuspensionRestriction, TeamHighMMRMaxSizeRestriction, TeamSizeRestriction, PrerequisiteQueuesNotPlayedRestriction, GameVersionMismatch, GameVersionMissing, GameVersionNotSupported, QueueEntryNotEntitledRestriction, JXQNewPlayerRestriction, SeasonVersionLockout, UnknownRestriction, QZVNewPlayerRestriction, MinNormalGamesForRankedRestriction, QPPlayerScarcePositionCoverageRestriction, QPPartyPositionCoverageRestriction, QPPlayerPositionCoverageRestriction, QPPartyChampionCoverageRestriction, QPPlayerChampionCoverageRestriction, QPInvalidNumberOfPlayerSlotsRestriction, QPInvalidPositionSelectionRestriction, QPInvalidChampionSelectionRestriction, QPNonUniquePrimarySlotRestriction, QPScarcePositionsNotAvailableRestriction, QPInsufficientPlayerChampionCoveragePopularChampion, TooManyIncompleteSubteamsRestriction, BanInfoNotAvailable, MinorInfoNotAvailable, SummonerInfoNotAvailable, OmbrelsInfoNotAvailable, InventoryChampsInfoNotAvailable, InventoryQueuesInfoNotAvailable, UserInfoNotAvailable, MmrStandardDeviationTooLarge, PlayerNoRankedUpdatesDueToRankDisparity, FullPartyUnranked };
void DescribeEnum(Records::EnumNames<EligibilityRestrictionCode>& names);
enum class QueueGameCategory : int32_t { None, Custom, PvP, VersusAi, Alpha };
void DescribeEnum(Records::EnumNames<QueueGameCategory>& names);
enum class QueueAvailability : int32_t { Available, PlatformDisabled, DoesntMeetRequirements };
void DescribeEnum(Records::EnumNames<QueueAvailability>& names);
enum class LobbyPartyRewardType : int32_t { Ip = 1, Icon = 2, None = 9999 };
void DescribeEnum(Records::EnumNames<LobbyPartyRewardType>& names);
enum class LobbyInvitationState : int32_t { Requested, Pending, Accepted, Joined, Declined, Kicked, OnHold, Error };
void DescribeEnum(Records::EnumNames<LobbyInvitationState>& names);
enum class InvitationType : int32_t { invalid, lobby, party };
void DescribeEnum(Records::EnumNames<InvitationType>& names);
enum class LobbyBotDifficulty : int32_t { NONE = -1, EASY = 0, MEDIUM, HARD, UBER, TUTORIAL, INTRO, VZSINTRO, VZSBEGINNER, VZSINTERMEDIATE };
void DescribeEnum(Records::EnumNames<LobbyBotDifficulty>& names);
enum class QueueCustomGameSpectatorPolicy : int32_t { NotAllowed, LobbyAllowed, FriendsAllowed, AllAllowed };
void DescribeEnum(Records::EnumNames<QueueCustomGameSpectatorPolicy>& names);

struct EligibilityRestriction {
    EligibilityRestrictionCode restrictionCode = EligibilityRestrictionCode::QueueUnsupported;
    std::unordered_map<std::string, std::string> restrictionArgs;
    uint64_t expiredTimestamp = 0;
    std::vector<uint64_t> summonerIds;
    std::string summonerIdsString;

    bool operator==(const EligibilityRestriction& other) const;
};
void DescribeRecord(Records::RecordFields<EligibilityRestriction>& record);

struct Eligibility {
    int32_t queueId = -1;
    bool eligible = true;
    std::vector<EligibilityRestriction> restrictions;

    bool operator==(const Eligibility& other) const;
};
void DescribeRecord(Records::RecordFields<Eligibility>& record);

struct QueueReward {
    bool isIpEnabled = false;
    bool isXpEnabled = false;
    bool isChampionPointsEnabled = false;
    std::vector<int32_t> partySizeIpRewards;

    bool operator==(const QueueReward& other) const;
};
void DescribeRecord(Records::RecordFields<QueueReward>& record);

struct QueueGameTypeConfig {
    int64_t id = 0;
    std::string name;
    int32_t maxAllowableBans = 0;
    bool allowTrades = false;
    bool exclusivePick = false;
    bool duplicatePick = false;
    bool teamChampionPool = false;
    bool crossTeamChampionPool = false;
    bool advancedLearningQuests = false;
    bool battleBoost = false;
    bool deathMatch = false;
    bool doNotRemove = false;
    bool learningQuests = false;
    bool onboardCoopBeginner = false;
    bool reroll = false;
    int32_t mainPickTimerDuration = 0;
    int32_t postPickTimerDuration = 0;
    int32_t banTimerDuration = 0;
    std::string pickMode;
    std::string banMode;
    std::optional<std::string> gameModeOverride;
    std::optional<int32_t> numPlayersPerTeamOverride;

    bool operator==(const QueueGameTypeConfig& other) const;
};
void DescribeRecord(Records::RecordFields<QueueGameTypeConfig>& record);

struct Queue {
    int32_t id = -1;
    int32_t mapId = 0;
    std::string name;
    std::string shortName;
    std::string description;
    std::string detailedDescription;
    std::string type;
    std::string gameMode;
    std::string assetMutator;
    std::string maxTierForPremadeSize2;
    std::string maxDivisionForPremadeSize2;
    QueueGameCategory category = QueueGameCategory::None;
    QueueGameTypeConfig gameTypeConfig;
    int32_t numPlayersPerTeam = 0;
    int32_t minimumParticipantListSize = 0;
    int32_t maximumParticipantListSize = 0;
    uint32_t minLevel = 0;
    bool isRanked = false;
    bool areFreeChampionsAllowed = false;
    bool isTeamBuilderManaged = false;
    QueueAvailability queueAvailability = QueueAvailability::Available;
    bool isVisible = false;
    QueueReward queueRewards;
    bool spectatorEnabled = false;
    uint32_t championsRequiredToPlay = 0;
    std::vector<int32_t> allowablePremadeSizes;
    bool showPositionSelector = false;
    bool showQuickPlaySlotSelection = false;
    uint64_t lastToggledOffTime = 0;
    uint64_t lastToggledOnTime = 0;
    bool removalFromGameAllowed = false;
    int32_t removalFromGameDelayMinutes = 0;
    AString gameSelectModeGroup;
    AString gameSelectCategory;
    uint8_t gameSelectPriority = 0;
    bool isSkillTreeQueue = false;
    bool isCustom = false;
    uint32_t numberOfTeamsInLobby = 0;
    uint32_t maxLobbySpectatorCount = 0;

    bool operator==(const Queue& other) const;
};
void DescribeRecord(Records::RecordFields<Queue>& record);

struct QueueCustomGame {
    QueueAvailability queueAvailability = QueueAvailability::Available;

    bool operator==(const QueueCustomGame& other) const;
};
void DescribeRecord(Records::RecordFields<QueueCustomGame>& record);

struct LobbyLastQueuedMember {
    uint64_t id = 0;

    bool operator==(const LobbyLastQueuedMember& other) const;
};
void DescribeRecord(Records::RecordFields<LobbyLastQueuedMember>& record);

struct LobbyLastQueuedLobby {
    int32_t queueId = -1;
    bool wasOwner = false;
    bool canPlayAgain = false;
    std::vector<LobbyLastQueuedMember> members;

    bool operator==(const LobbyLastQueuedLobby& other) const;
};
void DescribeRecord(Records::RecordFields<LobbyLastQueuedLobby>& record);

struct PartyReward {
    int32_t premadeSize = 0;
    LobbyPartyRewardType type = LobbyPartyRewardType::None;
    std::string value;

    bool operator==(const PartyReward& other) const;
};
void DescribeRecord(Records::RecordFields<PartyReward>& record);

struct LobbyPartyRewards {
    bool isEnabled = false;
    int32_t queueId = -1;
    bool isCustom = false;
    std::vector<PartyReward> partyRewards;

    bool operator==(const LobbyPartyRewards& other) const;
};
void DescribeRecord(Records::RecordFields<LobbyPartyRewards>& record);

struct MucJwtDto {
    std::string jwt;
    std::string channelClaim;
    std::string domain;
    std::string targetRegion;

    bool operator==(const MucJwtDto& other) const;
};
void DescribeRecord(Records::RecordFields<MucJwtDto>& record);

struct ReceivedInvitationGameConfigDto {
    std::string gameMode;
    int32_t queueId = -1;
    int32_t mapId = -1;
    std::string inviteGameType;

    bool operator==(const ReceivedInvitationGameConfigDto& other) const;
};
void DescribeRecord(Records::RecordFields<ReceivedInvitationGameConfigDto>& record);

struct ReceivedInvitationDto {
    std::string invitationId;
    uint64_t fromSummonerId = 0;
    LobbyInvitationState state = LobbyInvitationState::Pending;
    std::string timestamp;
    std::string fromSummonerName;
    bool canAcceptInvitation = false;
    std::vector<EligibilityRestriction> restrictions;
    ReceivedInvitationGameConfigDto gameConfig;
    InvitationType invitationType = InvitationType::invalid;

    bool operator==(const ReceivedInvitationDto& other) const;
};
void DescribeRecord(Records::RecordFields<ReceivedInvitationDto>& record);

struct LobbyInvitationDto {
    std::string invitationId;
    uint64_t toSummonerId = 0;
    LobbyInvitationState state = LobbyInvitationState::Pending;
    std::string timestamp;
    std::string toSummonerName;
    InvitationType invitationType = InvitationType::invalid;

    bool operator==(const LobbyInvitationDto& other) const;
};
void DescribeRecord(Records::RecordFields<LobbyInvitationDto>& record);

struct QuickPlayPresetSlotDto {
    int32_t championId = 0;
    int32_t skinId = 0;
    AString positionPreference;
    AString perks;
    uint64_t spell1 = 0;
    uint64_t spell2 = 0;

    bool operator==(const QuickPlayPresetSlotDto& other) const;
};
void DescribeRecord(Records::RecordFields<QuickPlayPresetSlotDto>& record);

struct LobbyParticipantDto {
    uint64_t summonerId = 0;
    int32_t summonerIconId = -1;
    std::string summonerName;
    std::string summonerInternalName;
    std::string puuid;
    uint32_t summonerLevel = 0;
    bool allowedStartActivity = false;
    bool allowedChangeActivity = false;
    bool allowedToggleInvite = false;
    bool allowedKickOthers = false;
    bool allowedInviteOthers = false;
    bool isLeader = false;
    bool isSpectator = false;
    int32_t teamId = 0;
    std::string firstPositionPreference;
    std::string secondPositionPreference;
    std::optional<std::unordered_map<std::string, std::string>> memberData;
    std::optional<int8_t> subteamIndex;
    std::optional<int8_t> intraSubteamPosition;
    std::optional<std::string> quickplayPlayerState;
    std::optional<std::string> strawberryMapId;
    std::vector<QuickPlayPresetSlotDto> playerSlots;
    bool ready = false;
    bool showGhostedBanner = false;
    bool autoFillEligible = false;
    bool autoFillProtectedForStreaking = false;
    bool autoFillProtectedForPromos = false;
    bool autoFillProtectedForSoloing = false;
    bool autoFillProtectedForRemedy = false;
    bool isBot = false;
    std::string botId;
    LobbyBotDifficulty botDifficulty = LobbyBotDifficulty::NONE;
    int32_t botChampionId = 0;
    std::string botPosition = "NONE";
    std::string botUuid;

    bool operator==(const LobbyParticipantDto& other) const;
};
void DescribeRecord(Records::RecordFields<LobbyParticipantDto>& record);

struct LobbyGameConfigDto {
    std::string gameMode;
    int32_t mapId = -1;
    int32_t queueId = -1;
    std::string pickType;
    int32_t maxTeamSize = 0;
    int32_t maxLobbySize = 0;
    int32_t maxHumanPlayers = 0;
    std::vector<int32_t> allowablePremadeSizes;
    bool premadeSizeAllowed = false;
    bool isTeamBuilderManaged = false;
    bool isCustom = false;
    bool showPositionSelector = false;
    bool showQuickPlaySlotSelection = false;
    bool isLobbyFull = false;
    bool shouldForceScarcePositionSelection = false;
    std::string customLobbyName;
    std::string customMutatorName;
    std::vector<LobbyParticipantDto> customTeam100;
    std::vector<LobbyParticipantDto> customTeam200;
    std::vector<LobbyParticipantDto> customSpectators;
    QueueCustomGameSpectatorPolicy customSpectatorPolicy = QueueCustomGameSpectatorPolicy::NotAllowed;
    std::vector<std::string> customRewardsDisabledReasons;

    bool operator==(const LobbyGameConfigDto& other) const;
};
void DescribeRecord(Records::RecordFields<LobbyGameConfigDto>& record);

struct LobbyDto {
    std::string partyId;
    std::string partyType;
    std::vector<LobbyParticipantDto> members;
    LobbyParticipantDto localMember;
    std::vector<LobbyInvitationDto> invitations;
    bool canStartActivity = false;
    std::optional<std::vector<EligibilityRestriction>> restrictions;
    std::optional<std::vector<EligibilityRestriction>> warnings;
    LobbyGameConfigDto gameConfig;
    std::string multiUserChatId;
    std::string multiUserChatPassword;
    MucJwtDto mucJwtDto;
    std::vector<std::string> scarcePositions;
    std::vector<uint64_t> popularChampions;

    bool operator==(const LobbyDto& other) const;
};
void DescribeRecord(Records::RecordFields<LobbyDto>& record);

struct LobbyNotification {
    std::string notificationId;
    std::string notificationReason;
    std::vector<uint64_t> summonerIds;
    uint64_t timestamp = 0;

    bool operator==(const LobbyNotification& other) const;
};
void DescribeRecord(Records::RecordFields<LobbyNotification>& record);

struct LobbyStatus {
    int32_t queueId = 0;
    bool isCustom = false;
    bool isPracticeTool = false;
    bool isLeader = false;
    bool isSpectator = false;
    bool allowedPlayAgain = false;
    std::vector<uint64_t> memberSummonerIds;
    std::vector<uint64_t> invitedSummonerIds;
    std::optional<std::string> lobbyId;
    QueueCustomGameSpectatorPolicy customSpectatorPolicy = QueueCustomGameSpectatorPolicy::NotAllowed;

    bool operator==(const LobbyStatus& other) const;
};
void DescribeRecord(Records::RecordFields<LobbyStatus>& record);

struct PlayerStatus {
    std::optional<LobbyStatus> currentLobbyStatus;
    std::optional<LobbyStatus> lastQueuedLobbyStatus;
    bool canInviteOthersAtEog = false;

    bool operator==(const PlayerStatus& other) const;
};
void DescribeRecord(Records::RecordFields<PlayerStatus>& record);

struct LobbyTimer {
    bool enabled = false;
    int64_t countdown = 0;

    bool operator==(const LobbyTimer& other) const;
};
void DescribeRecord(Records::RecordFields<LobbyTimer>& record);

struct StrawberryMapUpdateDto {
    std::string contentId;
    int32_t itemId = 0;

    bool operator==(const StrawberryMapUpdateDto& other) const;
};
void DescribeRecord(Records::RecordFields<StrawberryMapUpdateDto>& record);

// Declares every type above, in order, under the prefix with the tags.
void DeclareBenchRecords(BindingManager& manager, const std::string& prefix, const std::vector<std::string>& tags);

}  // namespace Vesk::Client::RecordsBench::Kit
