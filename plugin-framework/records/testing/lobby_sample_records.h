// A family of the lobby's records described with the kit, for the kit's own tests: the received
// invitation with its game and its restrictions, the lobby participant with its preset slots, and
// the lobby status the lobby posts to game flow. Nesting, lists, maps, optionals (of texts, of
// numbers, of maps and of records), framework strings, enumerations written by name (lower-case
// ones and a negative value among them) and a field left out of equality.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/astring.h"
#include "plugin-framework/records/record_fields.h"

namespace Vesk::Client::Records::LobbySample {

enum class LobbyBotDifficulty : int32_t {
    NONE = -1,
    EASY = 0,
    MEDIUM = 1,
    HARD = 2,
    UBER = 3,
    TUTORIAL = 4,
    INTRO = 5,
    VZSINTRO = 6,
    VZSBEGINNER = 7,
    VZSINTERMEDIATE = 8,
};

enum class LobbyInvitationState : int32_t {
    Requested = 0,
    Pending = 1,
    Accepted = 2,
    Joined = 3,
    Declined = 4,
    Kicked = 5,
    OnHold = 6,
    Error = 7,
};

enum class InvitationType : int32_t { invalid = 0, lobby = 1, party = 2 };

enum class EligibilityRestrictionCode : int32_t {
    QueueDisabled, QueueUnsupported, PlayerLevelRestriction, PlayerTimedRestriction, PlayerBannedRestriction,
    PlayerAvailableChampionRestriction, TeamDivisionRestriction, TeamSkillRestriction, TeamMaxSizeRestriction,
    TeamMinSizeRestriction, PlayerBingeRestriction, PlayerDodgeRestriction, PlayerReadyCheckFailRestriction,
    PlayerInGameRestriction, PlayerLeaverBustedRestriction, PlayerLeaverQueueLockoutRestriction,
    PlayerLeaverTaintedWarningRestriction, PlayerGameBasedRankRestriction, PlayerTimeBasedRankRestriction,
    PlayerMaxLevelRestriction, PlayerMinLevelRestriction, PlayerMinorRestriction, PlayerTimePlayedRestriction,
    PlayerRankSoloOnlyRestriction, PlayerRankedSuspensionRestriction, TeamHighMMRMaxSizeRestriction,
    TeamSizeRestriction, PrerequisiteQueuesNotPlayedRestriction, GameVersionMismatch, GameVersionMissing,
    GameVersionNotSupported, QueueEntryNotEntitledRestriction, JXQNewPlayerRestriction, SeasonVersionLockout,
    UnknownRestriction, QZVNewPlayerRestriction, MinNormalGamesForRankedRestriction,
    QPPlayerScarcePositionCoverageRestriction, QPPartyPositionCoverageRestriction,
    QPPlayerPositionCoverageRestriction, QPPartyChampionCoverageRestriction, QPPlayerChampionCoverageRestriction,
    QPInvalidNumberOfPlayerSlotsRestriction, QPInvalidPositionSelectionRestriction,
    QPInvalidChampionSelectionRestriction, QPNonUniquePrimarySlotRestriction, QPScarcePositionsNotAvailableRestriction,
    QPInsufficientPlayerChampionCoveragePopularChampion, TooManyIncompleteSubteamsRestriction, BanInfoNotAvailable,
    MinorInfoNotAvailable, SummonerInfoNotAvailable, OmbrelsInfoNotAvailable, InventoryChampsInfoNotAvailable,
    InventoryQueuesInfoNotAvailable, UserInfoNotAvailable, MmrStandardDeviationTooLarge,
    PlayerNoRankedUpdatesDueToRankDisparity, FullPartyUnranked,
};

enum class QueueCustomGameSpectatorPolicy : int32_t { NotAllowed = 0, LobbyAllowed = 1, FriendsAllowed = 2, AllAllowed = 3 };

struct EligibilityRestriction {
    EligibilityRestrictionCode restrictionCode = EligibilityRestrictionCode::QueueUnsupported;
    std::unordered_map<std::string, std::string> restrictionArgs;
    uint64_t expiredTimestamp = 0;
    std::vector<uint64_t> summonerIds;
    std::string summonerIdsString;

    friend bool operator==(const EligibilityRestriction& a, const EligibilityRestriction& b) { return Equal(a, b); }
};

struct ReceivedInvitationGameConfigDto {
    std::string gameMode;
    int32_t queueId = -1;
    int32_t mapId = -1;
    std::string inviteGameType;
};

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

    friend bool operator==(const ReceivedInvitationDto& a, const ReceivedInvitationDto& b) { return Equal(a, b); }
};

struct QuickPlayPresetSlotDto {
    int32_t championId = 0;
    int32_t skinId = 0;
    AString positionPreference;
    AString perks;
    uint64_t spell1 = 0;
    uint64_t spell2 = 0;

    friend bool operator==(const QuickPlayPresetSlotDto& a, const QuickPlayPresetSlotDto& b) { return Equal(a, b); }
};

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

    friend bool operator==(const LobbyParticipantDto& a, const LobbyParticipantDto& b) { return Equal(a, b); }
};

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

    friend bool operator==(const LobbyStatus& a, const LobbyStatus& b) { return Equal(a, b); }
};

struct PlayerStatus {
    std::optional<LobbyStatus> currentLobbyStatus;
    std::optional<LobbyStatus> lastQueuedLobbyStatus;
    bool canInviteOthersAtEog = false;
};

// The descriptions, as a plug-in's record .cpp writes them (inline here: several test files
// include them).
inline void DescribeEnum(EnumNames<LobbyBotDifficulty>& names)
{
    VESK_ENUM_VALUES(names.Name("LobbyBotDifficulty"), NONE, EASY, MEDIUM, HARD, UBER, TUTORIAL, INTRO, VZSINTRO,
                     VZSBEGINNER, VZSINTERMEDIATE);
}

inline void DescribeEnum(EnumNames<LobbyInvitationState>& names)
{
    VESK_ENUM_VALUES(names.Name("LobbyInvitationState"), Requested, Pending, Accepted, Joined, Declined, Kicked, OnHold,
                     Error);
}

inline void DescribeEnum(EnumNames<InvitationType>& names)
{
    VESK_ENUM_VALUES(names.Name("InvitationType"), invalid, lobby, party);
}

inline void DescribeEnum(EnumNames<EligibilityRestrictionCode>& names)
{
    VESK_ENUM_VALUES(names.Name("EligibilityRestrictionCode"), QueueDisabled, QueueUnsupported, PlayerLevelRestriction,
                     PlayerTimedRestriction, PlayerBannedRestriction, PlayerAvailableChampionRestriction,
                     TeamDivisionRestriction, TeamSkillRestriction, TeamMaxSizeRestriction, TeamMinSizeRestriction,
                     PlayerBingeRestriction, PlayerDodgeRestriction, PlayerReadyCheckFailRestriction,
                     PlayerInGameRestriction, PlayerLeaverBustedRestriction, PlayerLeaverQueueLockoutRestriction,
                     PlayerLeaverTaintedWarningRestriction, PlayerGameBasedRankRestriction,
                     PlayerTimeBasedRankRestriction, PlayerMaxLevelRestriction, PlayerMinLevelRestriction,
                     PlayerMinorRestriction, PlayerTimePlayedRestriction, PlayerRankSoloOnlyRestriction,
                     PlayerRankedSuspensionRestriction, TeamHighMMRMaxSizeRestriction, TeamSizeRestriction,
                     PrerequisiteQueuesNotPlayedRestriction, GameVersionMismatch, GameVersionMissing,
                     GameVersionNotSupported, QueueEntryNotEntitledRestriction, JXQNewPlayerRestriction,
                     SeasonVersionLockout, UnknownRestriction, QZVNewPlayerRestriction,
                     MinNormalGamesForRankedRestriction, QPPlayerScarcePositionCoverageRestriction,
                     QPPartyPositionCoverageRestriction, QPPlayerPositionCoverageRestriction,
                     QPPartyChampionCoverageRestriction, QPPlayerChampionCoverageRestriction,
                     QPInvalidNumberOfPlayerSlotsRestriction, QPInvalidPositionSelectionRestriction,
                     QPInvalidChampionSelectionRestriction, QPNonUniquePrimarySlotRestriction,
                     QPScarcePositionsNotAvailableRestriction, QPInsufficientPlayerChampionCoveragePopularChampion,
                     TooManyIncompleteSubteamsRestriction, BanInfoNotAvailable, MinorInfoNotAvailable,
                     SummonerInfoNotAvailable, OmbrelsInfoNotAvailable, InventoryChampsInfoNotAvailable,
                     InventoryQueuesInfoNotAvailable, UserInfoNotAvailable, MmrStandardDeviationTooLarge,
                     PlayerNoRankedUpdatesDueToRankDisparity, FullPartyUnranked);
}

inline void DescribeEnum(EnumNames<QueueCustomGameSpectatorPolicy>& names)
{
    VESK_ENUM_VALUES(names.Name("QueueCustomGameSpectatorPolicy"), NotAllowed, LobbyAllowed, FriendsAllowed, AllAllowed);
}

inline void DescribeRecord(RecordFields<EligibilityRestriction>& record)
{
    VESK_RECORD_FIELDS(record.Name("EligibilityRestriction"), restrictionCode, restrictionArgs, expiredTimestamp,
                       summonerIds, summonerIdsString);
}

inline void DescribeRecord(RecordFields<ReceivedInvitationGameConfigDto>& record)
{
    VESK_RECORD_FIELDS(record.Name("ReceivedInvitationGameConfigDto"), gameMode, queueId, mapId, inviteGameType);
}

inline void DescribeRecord(RecordFields<ReceivedInvitationDto>& record)
{
    VESK_RECORD_FIELDS(record.Name("ReceivedInvitationDto"), invitationId, fromSummonerId, state, timestamp,
                       fromSummonerName, canAcceptInvitation, restrictions, gameConfig, invitationType);
}

inline void DescribeRecord(RecordFields<QuickPlayPresetSlotDto>& record)
{
    VESK_RECORD_FIELDS(record.Name("QuickPlayPresetSlotDto"), championId, skinId, positionPreference, perks, spell1,
                       spell2);
}

inline void DescribeRecord(RecordFields<LobbyParticipantDto>& record)
{
    VESK_RECORD_FIELDS(record.Name("LobbyParticipantDto"), summonerId, summonerIconId, summonerName,
                       summonerInternalName, puuid, summonerLevel, allowedStartActivity, allowedChangeActivity,
                       allowedToggleInvite, allowedKickOthers, allowedInviteOthers, isLeader, isSpectator, teamId,
                       firstPositionPreference, secondPositionPreference, memberData, subteamIndex,
                       intraSubteamPosition, quickplayPlayerState, strawberryMapId, playerSlots, ready,
                       showGhostedBanner, autoFillEligible, autoFillProtectedForStreaking, autoFillProtectedForPromos,
                       autoFillProtectedForSoloing, autoFillProtectedForRemedy, isBot, botId, botDifficulty,
                       botChampionId, botPosition, botUuid);
    record.NotCompared(&LobbyParticipantDto::autoFillProtectedForRemedy, &LobbyParticipantDto::botUuid);
}

inline void DescribeRecord(RecordFields<LobbyStatus>& record)
{
    VESK_RECORD_FIELDS(record.Name("LobbyStatus"), queueId, isCustom, isPracticeTool, isLeader, isSpectator,
                       allowedPlayAgain, memberSummonerIds, invitedSummonerIds, lobbyId, customSpectatorPolicy);
}

inline void DescribeRecord(RecordFields<PlayerStatus>& record)
{
    VESK_RECORD_FIELDS(record.Name("PlayerStatus"), currentLobbyStatus, lastQueuedLobbyStatus, canInviteOthersAtEog);
}

}  // namespace Vesk::Client::Records::LobbySample
