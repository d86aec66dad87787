// The records of the compile-cost comparison described with the kit.
#include "plugin-framework/records/bench/kit_records.h"

#include "plugin-framework/records/record_declaration.h"
#include "plugin-framework/records/record_fields.h"

namespace Vesk::Client::RecordsBench::Kit {

void DescribeEnum(Records::EnumNames<EligibilityRestrictionCode>& names)
{
    VESK_ENUM_VALUES(names.Name("EligibilityRestrictionCode"), QueueDisabled, QueueUnsupported, PlayerLevelRestriction, PlayerTimedRestriction, PlayerBannedRestriction, PlayerAvailableChampionRestriction, TeamDivisionRestriction, TeamSkillRestriction, TeamMaxSizeRestriction, TeamMinSizeRestriction, PlayerBingeRestriction, PlayerDodgeRestriction, PlayerReadyCheckFailRestriction, PlayerInGameRestriction, PlayerLeaverBustedRestriction, PlayerLeaverQueueLockoutRestriction, PlayerLeaverTaintedWarningRestriction, PlayerGameBasedRankRestriction, PlayerTimeBasedRankRestriction, PlayerMaxLevelRestriction, PlayerMinLevelRestriction, PlayerMinorRestriction, PlayerTimePlayedRestriction, PlayerRankSoloOnlyRestriction, PlayerRankedSuspensionRestriction, TeamHighMMRMaxSizeRestriction, TeamSizeRestriction, PrerequisiteQueuesNotPlayedRestriction, GameVersionMismatch, GameVersionMissing, GameVersionNotSupported, QueueEntryNotEntitledRestriction, JXQNewPlayerRestriction, SeasonVersionLockout, UnknownRestriction, QZVNewPlayerRestriction, MinNormalGamesForRankedRestriction, QPPlayerScarcePositionCoverageRestriction, QPPartyPositionCoverageRestriction, QPPlayerPositionCoverageRestriction, QPPartyChampionCoverageRestriction, QPPlayerChampionCoverageRestriction, QPInvalidNumberOfPlayerSlotsRestriction, QPInvalidPositionSelectionRestriction, QPInvalidChampionSelectionRestriction, QPNonUniquePrimarySlotRestriction, QPScarcePositionsNotAvailableRestriction, QPInsufficientPlayerChampionCoveragePopularChampion, TooManyIncompleteSubteamsRestriction, BanInfoNotAvailable, MinorInfoNotAvailable, SummonerInfoNotAvailable, OmbrelsInfoNotAvailable, InventoryChampsInfoNotAvailable, InventoryQueuesInfoNotAvailable, UserInfoNotAvailable, MmrStandardDeviationTooLarge, PlayerNoRankedUpdatesDueToRankDisparity, FullPartyUnranked);
}

void DescribeEnum(Records::EnumNames<QueueGameCategory>& names)
{
    VESK_ENUM_VALUES(names.Name("QueueGameCategory"), None, Custom, PvP, VersusAi, Alpha);
}

void DescribeEnum(Records::EnumNames<QueueAvailability>& names)
{
    VESK_ENUM_VALUES(names.Name("QueueAvailability"), Available, PlatformDisabled, DoesntMeetRequirements);
}

void DescribeEnum(Records::EnumNames<LobbyPartyRewardType>& names)
{
    VESK_ENUM_VALUES(names.Name("LobbyPartyRewardType"), Ip, Icon, None);
}

void DescribeEnum(Records::EnumNames<LobbyInvitationState>& names)
{
    VESK_ENUM_VALUES(names.Name("LobbyInvitationState"), Requested, Pending, Accepted, Joined, Declined, Kicked, OnHold, Error);
}

void DescribeEnum(Records::EnumNames<InvitationType>& names)
{
    VESK_ENUM_VALUES(names.Name("InvitationType"), invalid, lobby, party);
}

void DescribeEnum(Records::EnumNames<LobbyBotDifficulty>& names)
{
    VESK_ENUM_VALUES(names.Name("LobbyBotDifficulty"), NONE, EASY, MEDIUM, HARD, UBER, TUTORIAL, INTRO, VZSINTRO, VZSBEGINNER, VZSINTERMEDIATE);
}

void DescribeEnum(Records::EnumNames<QueueCustomGameSpectatorPolicy>& names)
{
    VESK_ENUM_VALUES(names.Name("QueueCustomGameSpectatorPolicy"), NotAllowed, LobbyAllowed, FriendsAllowed, AllAllowed);
}

void DescribeRecord(Records::RecordFields<EligibilityRestriction>& record)
{
    record.Name("EligibilityRestriction");
    VESK_RECORD_FIELDS(record, restrictionCode, restrictionArgs, expiredTimestamp, summonerIds, summonerIdsString);
}

bool EligibilityRestriction::operator==(const EligibilityRestriction& other) const
{
    return Records::Equal(*this, other);
}

void DescribeRecord(Records::RecordFields<Eligibility>& record)
{
    record.Name("Eligibility");
    VESK_RECORD_FIELDS(record, queueId, eligible, restrictions);
}

bool Eligibility::operator==(const Eligibility& other) const
{
    return Records::Equal(*this, other);
}

void DescribeRecord(Records::RecordFields<QueueReward>& record)
{
    record.Name("QueueReward");
    VESK_RECORD_FIELDS(record, isIpEnabled, isXpEnabled, isChampionPointsEnabled, partySizeIpRewards);
}

bool QueueReward::operator==(const QueueReward& other) const
{
    return Records::Equal(*this, other);
}

void DescribeRecord(Records::RecordFields<QueueGameTypeConfig>& record)
{
    record.Name("QueueGameTypeConfig");
    VESK_RECORD_FIELDS(record, id, name, maxAllowableBans, allowTrades, exclusivePick, duplicatePick, teamChampionPool, crossTeamChampionPool, advancedLearningQuests, battleBoost, deathMatch, doNotRemove, learningQuests, onboardCoopBeginner, reroll, mainPickTimerDuration, postPickTimerDuration, banTimerDuration, pickMode, banMode, gameModeOverride, numPlayersPerTeamOverride);
}

bool QueueGameTypeConfig::operator==(const QueueGameTypeConfig& other) const
{
    return Records::Equal(*this, other);
}

void DescribeRecord(Records::RecordFields<Queue>& record)
{
    record.Name("Queue");
    VESK_RECORD_FIELDS(record, id, mapId, name, shortName, description, detailedDescription, type, gameMode, assetMutator, maxTierForPremadeSize2, maxDivisionForPremadeSize2, category, gameTypeConfig, numPlayersPerTeam, minimumParticipantListSize, maximumParticipantListSize, minLevel, isRanked, areFreeChampionsAllowed, isTeamBuilderManaged, queueAvailability, isVisible, queueRewards, spectatorEnabled, championsRequiredToPlay, allowablePremadeSizes, showPositionSelector, showQuickPlaySlotSelection, lastToggledOffTime, lastToggledOnTime, removalFromGameAllowed, removalFromGameDelayMinutes, gameSelectModeGroup, gameSelectCategory, gameSelectPriority, isSkillTreeQueue, isCustom, numberOfTeamsInLobby, maxLobbySpectatorCount);
}

bool Queue::operator==(const Queue& other) const
{
    return Records::Equal(*this, other);
}

void DescribeRecord(Records::RecordFields<QueueCustomGame>& record)
{
    record.Name("QueueCustomGame");
    VESK_RECORD_FIELDS(record, queueAvailability);
}

bool QueueCustomGame::operator==(const QueueCustomGame& other) const
{
    return Records::Equal(*this, other);
}

void DescribeRecord(Records::RecordFields<LobbyLastQueuedMember>& record)
{
    record.Name("LobbyLastQueuedMember");
    VESK_RECORD_FIELDS(record, id);
}

bool LobbyLastQueuedMember::operator==(const LobbyLastQueuedMember& other) const
{
    return Records::Equal(*this, other);
}

void DescribeRecord(Records::RecordFields<LobbyLastQueuedLobby>& record)
{
    record.Name("LobbyLastQueuedLobby");
    VESK_RECORD_FIELDS(record, queueId, wasOwner, canPlayAgain, members);
}

bool LobbyLastQueuedLobby::operator==(const LobbyLastQueuedLobby& other) const
{
    return Records::Equal(*this, other);
}

void DescribeRecord(Records::RecordFields<PartyReward>& record)
{
    record.Name("PartyReward");
    VESK_RECORD_FIELDS(record, premadeSize, type, value);
}

bool PartyReward::operator==(const PartyReward& other) const
{
    return Records::Equal(*this, other);
}

void DescribeRecord(Records::RecordFields<LobbyPartyRewards>& record)
{
    record.Name("LobbyPartyRewards");
    VESK_RECORD_FIELDS(record, isEnabled, queueId, isCustom, partyRewards);
}

bool LobbyPartyRewards::operator==(const LobbyPartyRewards& other) const
{
    return Records::Equal(*this, other);
}

void DescribeRecord(Records::RecordFields<MucJwtDto>& record)
{
    record.Name("MucJwtDto");
    VESK_RECORD_FIELDS(record, jwt, channelClaim, domain, targetRegion);
}

bool MucJwtDto::operator==(const MucJwtDto& other) const
{
    return Records::Equal(*this, other);
}

void DescribeRecord(Records::RecordFields<ReceivedInvitationGameConfigDto>& record)
{
    record.Name("ReceivedInvitationGameConfigDto");
    VESK_RECORD_FIELDS(record, gameMode, queueId, mapId, inviteGameType);
}

bool ReceivedInvitationGameConfigDto::operator==(const ReceivedInvitationGameConfigDto& other) const
{
    return Records::Equal(*this, other);
}

void DescribeRecord(Records::RecordFields<ReceivedInvitationDto>& record)
{
    record.Name("ReceivedInvitationDto");
    VESK_RECORD_FIELDS(record, invitationId, fromSummonerId, state, timestamp, fromSummonerName, canAcceptInvitation, restrictions, gameConfig, invitationType);
}

bool ReceivedInvitationDto::operator==(const ReceivedInvitationDto& other) const
{
    return Records::Equal(*this, other);
}

void DescribeRecord(Records::RecordFields<LobbyInvitationDto>& record)
{
    record.Name("LobbyInvitationDto");
    VESK_RECORD_FIELDS(record, invitationId, toSummonerId, state, timestamp, toSummonerName, invitationType);
}

bool LobbyInvitationDto::operator==(const LobbyInvitationDto& other) const
{
    return Records::Equal(*this, other);
}

void DescribeRecord(Records::RecordFields<QuickPlayPresetSlotDto>& record)
{
    record.Name("QuickPlayPresetSlotDto");
    VESK_RECORD_FIELDS(record, championId, skinId, positionPreference, perks, spell1, spell2);
}

bool QuickPlayPresetSlotDto::operator==(const QuickPlayPresetSlotDto& other) const
{
    return Records::Equal(*this, other);
}

void DescribeRecord(Records::RecordFields<LobbyParticipantDto>& record)
{
    record.Name("LobbyParticipantDto");
    VESK_RECORD_FIELDS(record, summonerId, summonerIconId, summonerName, summonerInternalName, puuid, summonerLevel, allowedStartActivity, allowedChangeActivity, allowedToggleInvite, allowedKickOthers, allowedInviteOthers, isLeader, isSpectator, teamId, firstPositionPreference, secondPositionPreference, memberData, subteamIndex, intraSubteamPosition, quickplayPlayerState, strawberryMapId, playerSlots, ready, showGhostedBanner, autoFillEligible, autoFillProtectedForStreaking, autoFillProtectedForPromos, autoFillProtectedForSoloing, autoFillProtectedForRemedy, isBot, botId, botDifficulty, botChampionId, botPosition, botUuid);
    record.NotCompared(&LobbyParticipantDto::autoFillProtectedForRemedy, &LobbyParticipantDto::botUuid);
}

bool LobbyParticipantDto::operator==(const LobbyParticipantDto& other) const
{
    return Records::Equal(*this, other);
}

void DescribeRecord(Records::RecordFields<LobbyGameConfigDto>& record)
{
    record.Name("LobbyGameConfigDto");
    VESK_RECORD_FIELDS(record, gameMode, mapId, queueId, pickType, maxTeamSize, maxLobbySize, maxHumanPlayers, allowablePremadeSizes, premadeSizeAllowed, isTeamBuilderManaged, isCustom, showPositionSelector, showQuickPlaySlotSelection, isLobbyFull, shouldForceScarcePositionSelection, customLobbyName, customMutatorName, customTeam100, customTeam200, customSpectators, customSpectatorPolicy, customRewardsDisabledReasons);
    record.NotCompared(&LobbyGameConfigDto::shouldForceScarcePositionSelection, &LobbyGameConfigDto::customMutatorName);
}

bool LobbyGameConfigDto::operator==(const LobbyGameConfigDto& other) const
{
    return Records::Equal(*this, other);
}

void DescribeRecord(Records::RecordFields<LobbyDto>& record)
{
    record.Name("LobbyDto");
    VESK_RECORD_FIELDS(record, partyId, partyType, members, localMember, invitations, canStartActivity, restrictions, warnings, gameConfig, multiUserChatId, multiUserChatPassword, mucJwtDto, scarcePositions, popularChampions);
}

bool LobbyDto::operator==(const LobbyDto& other) const
{
    return Records::Equal(*this, other);
}

void DescribeRecord(Records::RecordFields<LobbyNotification>& record)
{
    record.Name("LobbyNotification");
    VESK_RECORD_FIELDS(record, notificationId, notificationReason, summonerIds, timestamp);
}

bool LobbyNotification::operator==(const LobbyNotification& other) const
{
    return Records::Equal(*this, other);
}

void DescribeRecord(Records::RecordFields<LobbyStatus>& record)
{
    record.Name("LobbyStatus");
    VESK_RECORD_FIELDS(record, queueId, isCustom, isPracticeTool, isLeader, isSpectator, allowedPlayAgain, memberSummonerIds, invitedSummonerIds, lobbyId, customSpectatorPolicy);
}

bool LobbyStatus::operator==(const LobbyStatus& other) const
{
    return Records::Equal(*this, other);
}

void DescribeRecord(Records::RecordFields<PlayerStatus>& record)
{
    record.Name("PlayerStatus");
    VESK_RECORD_FIELDS(record, currentLobbyStatus, lastQueuedLobbyStatus, canInviteOthersAtEog);
}

bool PlayerStatus::operator==(const PlayerStatus& other) const
{
    return Records::Equal(*this, other);
}

void DescribeRecord(Records::RecordFields<LobbyTimer>& record)
{
    record.Name("LobbyTimer");
    VESK_RECORD_FIELDS(record, enabled, countdown);
}

bool LobbyTimer::operator==(const LobbyTimer& other) const
{
    return Records::Equal(*this, other);
}

void DescribeRecord(Records::RecordFields<StrawberryMapUpdateDto>& record)
{
    record.Name("StrawberryMapUpdateDto");
    VESK_RECORD_FIELDS(record, contentId, itemId);
}

bool StrawberryMapUpdateDto::operator==(const StrawberryMapUpdateDto& other) const
{
    return Records::Equal(*this, other);
}

void DeclareBenchRecords(BindingManager& manager, const std::string& prefix, const std::vector<std::string>& tags)
{
    Records::DeclareRecords<EligibilityRestrictionCode, QueueGameCategory, QueueAvailability, LobbyPartyRewardType, LobbyInvitationState, InvitationType, LobbyBotDifficulty, QueueCustomGameSpectatorPolicy, EligibilityRestriction, Eligibility, QueueReward, QueueGameTypeConfig, Queue, QueueCustomGame, LobbyLastQueuedMember, LobbyLastQueuedLobby, PartyReward, LobbyPartyRewards, MucJwtDto, ReceivedInvitationGameConfigDto, ReceivedInvitationDto, LobbyInvitationDto, QuickPlayPresetSlotDto, LobbyParticipantDto, LobbyGameConfigDto, LobbyDto, LobbyNotification, LobbyStatus, PlayerStatus, LobbyTimer, StrawberryMapUpdateDto>(manager, prefix, tags);
}

}  // namespace Vesk::Client::RecordsBench::Kit
