// The records of the compile-cost comparison declared by hand with AddField chains and compared by
// hand-written equalities.
#include "plugin-framework/records/bench/hand_records.h"

#include "foundation/binding/binding_manager.h"
#include "foundation/conversion/field_converters.h"

namespace Vesk::Client::RecordsBench::Hand {

bool EligibilityRestriction::operator==(const EligibilityRestriction& other) const
{
    return restrictionCode == other.restrictionCode
        && restrictionArgs == other.restrictionArgs
        && expiredTimestamp == other.expiredTimestamp
        && summonerIds == other.summonerIds
        && summonerIdsString == other.summonerIdsString;
}

bool Eligibility::operator==(const Eligibility& other) const
{
    return queueId == other.queueId
        && eligible == other.eligible
        && restrictions == other.restrictions;
}

bool QueueReward::operator==(const QueueReward& other) const
{
    return isIpEnabled == other.isIpEnabled
        && isXpEnabled == other.isXpEnabled
        && isChampionPointsEnabled == other.isChampionPointsEnabled
        && partySizeIpRewards == other.partySizeIpRewards;
}

bool QueueGameTypeConfig::operator==(const QueueGameTypeConfig& other) const
{
    return id == other.id
        && name == other.name
        && maxAllowableBans == other.maxAllowableBans
        && allowTrades == other.allowTrades
        && exclusivePick == other.exclusivePick
        && duplicatePick == other.duplicatePick
        && teamChampionPool == other.teamChampionPool
        && crossTeamChampionPool == other.crossTeamChampionPool
        && advancedLearningQuests == other.advancedLearningQuests
        && battleBoost == other.battleBoost
        && deathMatch == other.deathMatch
        && doNotRemove == other.doNotRemove
        && learningQuests == other.learningQuests
        && onboardCoopBeginner == other.onboardCoopBeginner
        && reroll == other.reroll
        && mainPickTimerDuration == other.mainPickTimerDuration
        && postPickTimerDuration == other.postPickTimerDuration
        && banTimerDuration == other.banTimerDuration
        && pickMode == other.pickMode
        && banMode == other.banMode
        && gameModeOverride == other.gameModeOverride
        && numPlayersPerTeamOverride == other.numPlayersPerTeamOverride;
}

bool Queue::operator==(const Queue& other) const
{
    return id == other.id
        && mapId == other.mapId
        && name == other.name
        && shortName == other.shortName
        && description == other.description
        && detailedDescription == other.detailedDescription
        && type == other.type
        && gameMode == other.gameMode
        && assetMutator == other.assetMutator
        && maxTierForPremadeSize2 == other.maxTierForPremadeSize2
        && maxDivisionForPremadeSize2 == other.maxDivisionForPremadeSize2
        && category == other.category
        && gameTypeConfig == other.gameTypeConfig
        && numPlayersPerTeam == other.numPlayersPerTeam
        && minimumParticipantListSize == other.minimumParticipantListSize
        && maximumParticipantListSize == other.maximumParticipantListSize
        && minLevel == other.minLevel
        && isRanked == other.isRanked
        && areFreeChampionsAllowed == other.areFreeChampionsAllowed
        && isTeamBuilderManaged == other.isTeamBuilderManaged
        && queueAvailability == other.queueAvailability
        && isVisible == other.isVisible
        && queueRewards == other.queueRewards
        && spectatorEnabled == other.spectatorEnabled
        && championsRequiredToPlay == other.championsRequiredToPlay
        && allowablePremadeSizes == other.allowablePremadeSizes
        && showPositionSelector == other.showPositionSelector
        && showQuickPlaySlotSelection == other.showQuickPlaySlotSelection
        && lastToggledOffTime == other.lastToggledOffTime
        && lastToggledOnTime == other.lastToggledOnTime
        && removalFromGameAllowed == other.removalFromGameAllowed
        && removalFromGameDelayMinutes == other.removalFromGameDelayMinutes
        && gameSelectModeGroup == other.gameSelectModeGroup
        && gameSelectCategory == other.gameSelectCategory
        && gameSelectPriority == other.gameSelectPriority
        && isSkillTreeQueue == other.isSkillTreeQueue
        && isCustom == other.isCustom
        && numberOfTeamsInLobby == other.numberOfTeamsInLobby
        && maxLobbySpectatorCount == other.maxLobbySpectatorCount;
}

bool QueueCustomGame::operator==(const QueueCustomGame& other) const
{
    return queueAvailability == other.queueAvailability;
}

bool LobbyLastQueuedMember::operator==(const LobbyLastQueuedMember& other) const
{
    return id == other.id;
}

bool LobbyLastQueuedLobby::operator==(const LobbyLastQueuedLobby& other) const
{
    return queueId == other.queueId
        && wasOwner == other.wasOwner
        && canPlayAgain == other.canPlayAgain
        && members == other.members;
}

bool PartyReward::operator==(const PartyReward& other) const
{
    return premadeSize == other.premadeSize
        && type == other.type
        && value == other.value;
}

bool LobbyPartyRewards::operator==(const LobbyPartyRewards& other) const
{
    return isEnabled == other.isEnabled
        && queueId == other.queueId
        && isCustom == other.isCustom
        && partyRewards == other.partyRewards;
}

bool MucJwtDto::operator==(const MucJwtDto& other) const
{
    return jwt == other.jwt
        && channelClaim == other.channelClaim
        && domain == other.domain
        && targetRegion == other.targetRegion;
}

bool ReceivedInvitationGameConfigDto::operator==(const ReceivedInvitationGameConfigDto& other) const
{
    return gameMode == other.gameMode
        && queueId == other.queueId
        && mapId == other.mapId
        && inviteGameType == other.inviteGameType;
}

bool ReceivedInvitationDto::operator==(const ReceivedInvitationDto& other) const
{
    return invitationId == other.invitationId
        && fromSummonerId == other.fromSummonerId
        && state == other.state
        && timestamp == other.timestamp
        && fromSummonerName == other.fromSummonerName
        && canAcceptInvitation == other.canAcceptInvitation
        && restrictions == other.restrictions
        && gameConfig == other.gameConfig
        && invitationType == other.invitationType;
}

bool LobbyInvitationDto::operator==(const LobbyInvitationDto& other) const
{
    return invitationId == other.invitationId
        && toSummonerId == other.toSummonerId
        && state == other.state
        && timestamp == other.timestamp
        && toSummonerName == other.toSummonerName
        && invitationType == other.invitationType;
}

bool QuickPlayPresetSlotDto::operator==(const QuickPlayPresetSlotDto& other) const
{
    return championId == other.championId
        && skinId == other.skinId
        && positionPreference == other.positionPreference
        && perks == other.perks
        && spell1 == other.spell1
        && spell2 == other.spell2;
}

bool LobbyParticipantDto::operator==(const LobbyParticipantDto& other) const
{
    return summonerId == other.summonerId
        && summonerIconId == other.summonerIconId
        && summonerName == other.summonerName
        && summonerInternalName == other.summonerInternalName
        && puuid == other.puuid
        && summonerLevel == other.summonerLevel
        && allowedStartActivity == other.allowedStartActivity
        && allowedChangeActivity == other.allowedChangeActivity
        && allowedToggleInvite == other.allowedToggleInvite
        && allowedKickOthers == other.allowedKickOthers
        && allowedInviteOthers == other.allowedInviteOthers
        && isLeader == other.isLeader
        && isSpectator == other.isSpectator
        && teamId == other.teamId
        && firstPositionPreference == other.firstPositionPreference
        && secondPositionPreference == other.secondPositionPreference
        && memberData == other.memberData
        && subteamIndex == other.subteamIndex
        && intraSubteamPosition == other.intraSubteamPosition
        && quickplayPlayerState == other.quickplayPlayerState
        && strawberryMapId == other.strawberryMapId
        && playerSlots == other.playerSlots
        && ready == other.ready
        && showGhostedBanner == other.showGhostedBanner
        && autoFillEligible == other.autoFillEligible
        && autoFillProtectedForStreaking == other.autoFillProtectedForStreaking
        && autoFillProtectedForPromos == other.autoFillProtectedForPromos
        && autoFillProtectedForSoloing == other.autoFillProtectedForSoloing
        && isBot == other.isBot
        && botId == other.botId
        && botDifficulty == other.botDifficulty
        && botChampionId == other.botChampionId
        && botPosition == other.botPosition;
}

bool LobbyGameConfigDto::operator==(const LobbyGameConfigDto& other) const
{
    return gameMode == other.gameMode
        && mapId == other.mapId
        && queueId == other.queueId
        && pickType == other.pickType
        && maxTeamSize == other.maxTeamSize
        && maxLobbySize == other.maxLobbySize
        && maxHumanPlayers == other.maxHumanPlayers
        && allowablePremadeSizes == other.allowablePremadeSizes
        && premadeSizeAllowed == other.premadeSizeAllowed
        && isTeamBuilderManaged == other.isTeamBuilderManaged
        && isCustom == other.isCustom
        && showPositionSelector == other.showPositionSelector
        && showQuickPlaySlotSelection == other.showQuickPlaySlotSelection
        && isLobbyFull == other.isLobbyFull
        && customLobbyName == other.customLobbyName
        && customTeam100 == other.customTeam100
        && customTeam200 == other.customTeam200
        && customSpectators == other.customSpectators
        && customSpectatorPolicy == other.customSpectatorPolicy
        && customRewardsDisabledReasons == other.customRewardsDisabledReasons;
}

bool LobbyDto::operator==(const LobbyDto& other) const
{
    return partyId == other.partyId
        && partyType == other.partyType
        && members == other.members
        && localMember == other.localMember
        && invitations == other.invitations
        && canStartActivity == other.canStartActivity
        && restrictions == other.restrictions
        && warnings == other.warnings
        && gameConfig == other.gameConfig
        && multiUserChatId == other.multiUserChatId
        && multiUserChatPassword == other.multiUserChatPassword
        && mucJwtDto == other.mucJwtDto
        && scarcePositions == other.scarcePositions
        && popularChampions == other.popularChampions;
}

bool LobbyNotification::operator==(const LobbyNotification& other) const
{
    return notificationId == other.notificationId
        && notificationReason == other.notificationReason
        && summonerIds == other.summonerIds
        && timestamp == other.timestamp;
}

bool LobbyStatus::operator==(const LobbyStatus& other) const
{
    return queueId == other.queueId
        && isCustom == other.isCustom
        && isPracticeTool == other.isPracticeTool
        && isLeader == other.isLeader
        && isSpectator == other.isSpectator
        && allowedPlayAgain == other.allowedPlayAgain
        && memberSummonerIds == other.memberSummonerIds
        && invitedSummonerIds == other.invitedSummonerIds
        && lobbyId == other.lobbyId
        && customSpectatorPolicy == other.customSpectatorPolicy;
}

bool PlayerStatus::operator==(const PlayerStatus& other) const
{
    return currentLobbyStatus == other.currentLobbyStatus
        && lastQueuedLobbyStatus == other.lastQueuedLobbyStatus
        && canInviteOthersAtEog == other.canInviteOthersAtEog;
}

bool LobbyTimer::operator==(const LobbyTimer& other) const
{
    return enabled == other.enabled
        && countdown == other.countdown;
}

bool StrawberryMapUpdateDto::operator==(const StrawberryMapUpdateDto& other) const
{
    return contentId == other.contentId
        && itemId == other.itemId;
}

void DeclareBenchRecords(BindingManager& manager, const std::string& prefix, const std::vector<std::string>& tags)
{
    if (BindingStructBuilder e = manager.DeclareType(sizeof(EligibilityRestrictionCode), prefix + "EligibilityRestrictionCode", StaticType::Id<EligibilityRestrictionCode>(), true); !e.alreadyDeclared) {
        e.AddTags(tags)
            .AddEnumValue("QueueDisabled", static_cast<int32_t>(EligibilityRestrictionCode::QueueDisabled))
            .AddEnumValue("QueueUnsupported", static_cast<int32_t>(EligibilityRestrictionCode::QueueUnsupported))
            .AddEnumValue("PlayerLevelRestriction", static_cast<int32_t>(EligibilityRestrictionCode::PlayerLevelRestriction))
            .AddEnumValue("PlayerTimedRestriction", static_cast<int32_t>(EligibilityRestrictionCode::PlayerTimedRestriction))
            .AddEnumValue("PlayerBannedRestriction", static_cast<int32_t>(EligibilityRestrictionCode::PlayerBannedRestriction))
            .AddEnumValue("PlayerAvailableChampionRestriction", static_cast<int32_t>(EligibilityRestrictionCode::PlayerAvailableChampionRestriction))
            .AddEnumValue("TeamDivisionRestriction", static_cast<int32_t>(EligibilityRestrictionCode::TeamDivisionRestriction))
            .AddEnumValue("TeamSkillRestriction", static_cast<int32_t>(EligibilityRestrictionCode::TeamSkillRestriction))
            .AddEnumValue("TeamMaxSizeRestriction", static_cast<int32_t>(EligibilityRestrictionCode::TeamMaxSizeRestriction))
            .AddEnumValue("TeamMinSizeRestriction", static_cast<int32_t>(EligibilityRestrictionCode::TeamMinSizeRestriction))
            .AddEnumValue("PlayerBingeRestriction", static_cast<int32_t>(EligibilityRestrictionCode::PlayerBingeRestriction))
            .AddEnumValue("PlayerDodgeRestriction", static_cast<int32_t>(EligibilityRestrictionCode::PlayerDodgeRestriction))
            .AddEnumValue("PlayerReadyCheckFailRestriction", static_cast<int32_t>(EligibilityRestrictionCode::PlayerReadyCheckFailRestriction))
            .AddEnumValue("PlayerInGameRestriction", static_cast<int32_t>(EligibilityRestrictionCode::PlayerInGameRestriction))
            .AddEnumValue("PlayerLeaverBustedRestriction", static_cast<int32_t>(EligibilityRestrictionCode::PlayerLeaverBustedRestriction))
            .AddEnumValue("PlayerLeaverQueueLockoutRestriction", static_cast<int32_t>(EligibilityRestrictionCode::PlayerLeaverQueueLockoutRestriction))
            .AddEnumValue("PlayerLeaverTaintedWarningRestriction", static_cast<int32_t>(EligibilityRestrictionCode::PlayerLeaverTaintedWarningRestriction))
            .AddEnumValue("PlayerGameBasedRankRestriction", static_cast<int32_t>(EligibilityRestrictionCode::PlayerGameBasedRankRestriction))
            .AddEnumValue("PlayerTimeBasedRankRestriction", static_cast<int32_t>(EligibilityRestrictionCode::PlayerTimeBasedRankRestriction))
            .AddEnumValue("PlayerMaxLevelRestriction", static_cast<int32_t>(EligibilityRestrictionCode::PlayerMaxLevelRestriction))
            .AddEnumValue("PlayerMinLevelRestriction", static_cast<int32_t>(EligibilityRestrictionCode::PlayerMinLevelRestriction))
            .AddEnumValue("PlayerMinorRestriction", static_cast<int32_t>(EligibilityRestrictionCode::PlayerMinorRestriction))
            .AddEnumValue("PlayerTimePlayedRestriction", static_cast<int32_t>(EligibilityRestrictionCode::PlayerTimePlayedRestriction))
            .AddEnumValue("PlayerRankSoloOnlyRestriction", static_cast<int32_t>(EligibilityRestrictionCode::PlayerRankSoloOnlyRestriction))
            .AddEnumValue("PlayerRankedSuspensionRestriction", static_cast<int32_t>(EligibilityRestrictionCode::PlayerRankedSuspensionRestriction))
            .AddEnumValue("TeamHighMMRMaxSizeRestriction", static_cast<int32_t>(EligibilityRestrictionCode::TeamHighMMRMaxSizeRestriction))
            .AddEnumValue("TeamSizeRestriction", static_cast<int32_t>(EligibilityRestrictionCode::TeamSizeRestriction))
            .AddEnumValue("PrerequisiteQueuesNotPlayedRestriction", static_cast<int32_t>(EligibilityRestrictionCode::PrerequisiteQueuesNotPlayedRestriction))
            .AddEnumValue("GameVersionMismatch", static_cast<int32_t>(EligibilityRestrictionCode::GameVersionMismatch))
            .AddEnumValue("GameVersionMissing", static_cast<int32_t>(EligibilityRestrictionCode::GameVersionMissing))
            .AddEnumValue("GameVersionNotSupported", static_cast<int32_t>(EligibilityRestrictionCode::GameVersionNotSupported))
            .AddEnumValue("QueueEntryNotEntitledRestriction", static_cast<int32_t>(EligibilityRestrictionCode::QueueEntryNotEntitledRestriction))
            .AddEnumValue("JXQNewPlayerRestriction", static_cast<int32_t>(EligibilityRestrictionCode::JXQNewPlayerRestriction))
            .AddEnumValue("SeasonVersionLockout", static_cast<int32_t>(EligibilityRestrictionCode::SeasonVersionLockout))
            .AddEnumValue("UnknownRestriction", static_cast<int32_t>(EligibilityRestrictionCode::UnknownRestriction))
            .AddEnumValue("QZVNewPlayerRestriction", static_cast<int32_t>(EligibilityRestrictionCode::QZVNewPlayerRestriction))
            .AddEnumValue("MinNormalGamesForRankedRestriction", static_cast<int32_t>(EligibilityRestrictionCode::MinNormalGamesForRankedRestriction))
            .AddEnumValue("QPPlayerScarcePositionCoverageRestriction", static_cast<int32_t>(EligibilityRestrictionCode::QPPlayerScarcePositionCoverageRestriction))
            .AddEnumValue("QPPartyPositionCoverageRestriction", static_cast<int32_t>(EligibilityRestrictionCode::QPPartyPositionCoverageRestriction))
            .AddEnumValue("QPPlayerPositionCoverageRestriction", static_cast<int32_t>(EligibilityRestrictionCode::QPPlayerPositionCoverageRestriction))
            .AddEnumValue("QPPartyChampionCoverageRestriction", static_cast<int32_t>(EligibilityRestrictionCode::QPPartyChampionCoverageRestriction))
            .AddEnumValue("QPPlayerChampionCoverageRestriction", static_cast<int32_t>(EligibilityRestrictionCode::QPPlayerChampionCoverageRestriction))
            .AddEnumValue("QPInvalidNumberOfPlayerSlotsRestriction", static_cast<int32_t>(EligibilityRestrictionCode::QPInvalidNumberOfPlayerSlotsRestriction))
            .AddEnumValue("QPInvalidPositionSelectionRestriction", static_cast<int32_t>(EligibilityRestrictionCode::QPInvalidPositionSelectionRestriction))
            .AddEnumValue("QPInvalidChampionSelectionRestriction", static_cast<int32_t>(EligibilityRestrictionCode::QPInvalidChampionSelectionRestriction))
            .AddEnumValue("QPNonUniquePrimarySlotRestriction", static_cast<int32_t>(EligibilityRestrictionCode::QPNonUniquePrimarySlotRestriction))
            .AddEnumValue("QPScarcePositionsNotAvailableRestriction", static_cast<int32_t>(EligibilityRestrictionCode::QPScarcePositionsNotAvailableRestriction))
            .AddEnumValue("QPInsufficientPlayerChampionCoveragePopularChampion", static_cast<int32_t>(EligibilityRestrictionCode::QPInsufficientPlayerChampionCoveragePopularChampion))
            .AddEnumValue("TooManyIncompleteSubteamsRestriction", static_cast<int32_t>(EligibilityRestrictionCode::TooManyIncompleteSubteamsRestriction))
            .AddEnumValue("BanInfoNotAvailable", static_cast<int32_t>(EligibilityRestrictionCode::BanInfoNotAvailable))
            .AddEnumValue("MinorInfoNotAvailable", static_cast<int32_t>(EligibilityRestrictionCode::MinorInfoNotAvailable))
            .AddEnumValue("SummonerInfoNotAvailable", static_cast<int32_t>(EligibilityRestrictionCode::SummonerInfoNotAvailable))
            .AddEnumValue("OmbrelsInfoNotAvailable", static_cast<int32_t>(EligibilityRestrictionCode::OmbrelsInfoNotAvailable))
            .AddEnumValue("InventoryChampsInfoNotAvailable", static_cast<int32_t>(EligibilityRestrictionCode::InventoryChampsInfoNotAvailable))
            .AddEnumValue("InventoryQueuesInfoNotAvailable", static_cast<int32_t>(EligibilityRestrictionCode::InventoryQueuesInfoNotAvailable))
            .AddEnumValue("UserInfoNotAvailable", static_cast<int32_t>(EligibilityRestrictionCode::UserInfoNotAvailable))
            .AddEnumValue("MmrStandardDeviationTooLarge", static_cast<int32_t>(EligibilityRestrictionCode::MmrStandardDeviationTooLarge))
            .AddEnumValue("PlayerNoRankedUpdatesDueToRankDisparity", static_cast<int32_t>(EligibilityRestrictionCode::PlayerNoRankedUpdatesDueToRankDisparity))
            .AddEnumValue("FullPartyUnranked", static_cast<int32_t>(EligibilityRestrictionCode::FullPartyUnranked));
    }
    if (BindingStructBuilder e = manager.DeclareType(sizeof(QueueGameCategory), prefix + "QueueGameCategory", StaticType::Id<QueueGameCategory>(), true); !e.alreadyDeclared) {
        e.AddTags(tags)
            .AddEnumValue("None", static_cast<int32_t>(QueueGameCategory::None))
            .AddEnumValue("Custom", static_cast<int32_t>(QueueGameCategory::Custom))
            .AddEnumValue("PvP", static_cast<int32_t>(QueueGameCategory::PvP))
            .AddEnumValue("VersusAi", static_cast<int32_t>(QueueGameCategory::VersusAi))
            .AddEnumValue("Alpha", static_cast<int32_t>(QueueGameCategory::Alpha));
    }
    if (BindingStructBuilder e = manager.DeclareType(sizeof(QueueAvailability), prefix + "QueueAvailability", StaticType::Id<QueueAvailability>(), true); !e.alreadyDeclared) {
        e.AddTags(tags)
            .AddEnumValue("Available", static_cast<int32_t>(QueueAvailability::Available))
            .AddEnumValue("PlatformDisabled", static_cast<int32_t>(QueueAvailability::PlatformDisabled))
            .AddEnumValue("DoesntMeetRequirements", static_cast<int32_t>(QueueAvailability::DoesntMeetRequirements));
    }
    if (BindingStructBuilder e = manager.DeclareType(sizeof(LobbyPartyRewardType), prefix + "LobbyPartyRewardType", StaticType::Id<LobbyPartyRewardType>(), true); !e.alreadyDeclared) {
        e.AddTags(tags)
            .AddEnumValue("Ip", static_cast<int32_t>(LobbyPartyRewardType::Ip))
            .AddEnumValue("Icon", static_cast<int32_t>(LobbyPartyRewardType::Icon))
            .AddEnumValue("None", static_cast<int32_t>(LobbyPartyRewardType::None));
    }
    if (BindingStructBuilder e = manager.DeclareType(sizeof(LobbyInvitationState), prefix + "LobbyInvitationState", StaticType::Id<LobbyInvitationState>(), true); !e.alreadyDeclared) {
        e.AddTags(tags)
            .AddEnumValue("Requested", static_cast<int32_t>(LobbyInvitationState::Requested))
            .AddEnumValue("Pending", static_cast<int32_t>(LobbyInvitationState::Pending))
            .AddEnumValue("Accepted", static_cast<int32_t>(LobbyInvitationState::Accepted))
            .AddEnumValue("Joined", static_cast<int32_t>(LobbyInvitationState::Joined))
            .AddEnumValue("Declined", static_cast<int32_t>(LobbyInvitationState::Declined))
            .AddEnumValue("Kicked", static_cast<int32_t>(LobbyInvitationState::Kicked))
            .AddEnumValue("OnHold", static_cast<int32_t>(LobbyInvitationState::OnHold))
            .AddEnumValue("Error", static_cast<int32_t>(LobbyInvitationState::Error));
    }
    if (BindingStructBuilder e = manager.DeclareType(sizeof(InvitationType), prefix + "InvitationType", StaticType::Id<InvitationType>(), true); !e.alreadyDeclared) {
        e.AddTags(tags)
            .AddEnumValue("invalid", static_cast<int32_t>(InvitationType::invalid))
            .AddEnumValue("lobby", static_cast<int32_t>(InvitationType::lobby))
            .AddEnumValue("party", static_cast<int32_t>(InvitationType::party));
    }
    if (BindingStructBuilder e = manager.DeclareType(sizeof(LobbyBotDifficulty), prefix + "LobbyBotDifficulty", StaticType::Id<LobbyBotDifficulty>(), true); !e.alreadyDeclared) {
        e.AddTags(tags)
            .AddEnumValue("NONE", static_cast<int32_t>(LobbyBotDifficulty::NONE))
            .AddEnumValue("EASY", static_cast<int32_t>(LobbyBotDifficulty::EASY))
            .AddEnumValue("MEDIUM", static_cast<int32_t>(LobbyBotDifficulty::MEDIUM))
            .AddEnumValue("HARD", static_cast<int32_t>(LobbyBotDifficulty::HARD))
            .AddEnumValue("UBER", static_cast<int32_t>(LobbyBotDifficulty::UBER))
            .AddEnumValue("TUTORIAL", static_cast<int32_t>(LobbyBotDifficulty::TUTORIAL))
            .AddEnumValue("INTRO", static_cast<int32_t>(LobbyBotDifficulty::INTRO))
            .AddEnumValue("VZSINTRO", static_cast<int32_t>(LobbyBotDifficulty::VZSINTRO))
            .AddEnumValue("VZSBEGINNER", static_cast<int32_t>(LobbyBotDifficulty::VZSBEGINNER))
            .AddEnumValue("VZSINTERMEDIATE", static_cast<int32_t>(LobbyBotDifficulty::VZSINTERMEDIATE));
    }
    if (BindingStructBuilder e = manager.DeclareType(sizeof(QueueCustomGameSpectatorPolicy), prefix + "QueueCustomGameSpectatorPolicy", StaticType::Id<QueueCustomGameSpectatorPolicy>(), true); !e.alreadyDeclared) {
        e.AddTags(tags)
            .AddEnumValue("NotAllowed", static_cast<int32_t>(QueueCustomGameSpectatorPolicy::NotAllowed))
            .AddEnumValue("LobbyAllowed", static_cast<int32_t>(QueueCustomGameSpectatorPolicy::LobbyAllowed))
            .AddEnumValue("FriendsAllowed", static_cast<int32_t>(QueueCustomGameSpectatorPolicy::FriendsAllowed))
            .AddEnumValue("AllAllowed", static_cast<int32_t>(QueueCustomGameSpectatorPolicy::AllAllowed));
    }
    manager.DeclareType(sizeof(EligibilityRestriction), prefix + "EligibilityRestriction", StaticType::Id<EligibilityRestriction>(), false)
        .AddTags(tags)
        .AddField("restrictionCode", &EligibilityRestriction::restrictionCode)
        .AddField("restrictionArgs", &EligibilityRestriction::restrictionArgs)
        .AddField("expiredTimestamp", &EligibilityRestriction::expiredTimestamp)
        .AddField("summonerIds", &EligibilityRestriction::summonerIds)
        .AddField("summonerIdsString", &EligibilityRestriction::summonerIdsString);
    manager.DeclareType(sizeof(Eligibility), prefix + "Eligibility", StaticType::Id<Eligibility>(), false)
        .AddTags(tags)
        .AddField("queueId", &Eligibility::queueId)
        .AddField("eligible", &Eligibility::eligible)
        .AddField("restrictions", &Eligibility::restrictions);
    manager.DeclareType(sizeof(QueueReward), prefix + "QueueReward", StaticType::Id<QueueReward>(), false)
        .AddTags(tags)
        .AddField("isIpEnabled", &QueueReward::isIpEnabled)
        .AddField("isXpEnabled", &QueueReward::isXpEnabled)
        .AddField("isChampionPointsEnabled", &QueueReward::isChampionPointsEnabled)
        .AddField("partySizeIpRewards", &QueueReward::partySizeIpRewards);
    manager.DeclareType(sizeof(QueueGameTypeConfig), prefix + "QueueGameTypeConfig", StaticType::Id<QueueGameTypeConfig>(), false)
        .AddTags(tags)
        .AddField("id", &QueueGameTypeConfig::id)
        .AddField("name", &QueueGameTypeConfig::name)
        .AddField("maxAllowableBans", &QueueGameTypeConfig::maxAllowableBans)
        .AddField("allowTrades", &QueueGameTypeConfig::allowTrades)
        .AddField("exclusivePick", &QueueGameTypeConfig::exclusivePick)
        .AddField("duplicatePick", &QueueGameTypeConfig::duplicatePick)
        .AddField("teamChampionPool", &QueueGameTypeConfig::teamChampionPool)
        .AddField("crossTeamChampionPool", &QueueGameTypeConfig::crossTeamChampionPool)
        .AddField("advancedLearningQuests", &QueueGameTypeConfig::advancedLearningQuests)
        .AddField("battleBoost", &QueueGameTypeConfig::battleBoost)
        .AddField("deathMatch", &QueueGameTypeConfig::deathMatch)
        .AddField("doNotRemove", &QueueGameTypeConfig::doNotRemove)
        .AddField("learningQuests", &QueueGameTypeConfig::learningQuests)
        .AddField("onboardCoopBeginner", &QueueGameTypeConfig::onboardCoopBeginner)
        .AddField("reroll", &QueueGameTypeConfig::reroll)
        .AddField("mainPickTimerDuration", &QueueGameTypeConfig::mainPickTimerDuration)
        .AddField("postPickTimerDuration", &QueueGameTypeConfig::postPickTimerDuration)
        .AddField("banTimerDuration", &QueueGameTypeConfig::banTimerDuration)
        .AddField("pickMode", &QueueGameTypeConfig::pickMode)
        .AddField("banMode", &QueueGameTypeConfig::banMode)
        .AddField("gameModeOverride", &QueueGameTypeConfig::gameModeOverride)
        .AddField("numPlayersPerTeamOverride", &QueueGameTypeConfig::numPlayersPerTeamOverride);
    manager.DeclareType(sizeof(Queue), prefix + "Queue", StaticType::Id<Queue>(), false)
        .AddTags(tags)
        .AddField("id", &Queue::id)
        .AddField("mapId", &Queue::mapId)
        .AddField("name", &Queue::name)
        .AddField("shortName", &Queue::shortName)
        .AddField("description", &Queue::description)
        .AddField("detailedDescription", &Queue::detailedDescription)
        .AddField("type", &Queue::type)
        .AddField("gameMode", &Queue::gameMode)
        .AddField("assetMutator", &Queue::assetMutator)
        .AddField("maxTierForPremadeSize2", &Queue::maxTierForPremadeSize2)
        .AddField("maxDivisionForPremadeSize2", &Queue::maxDivisionForPremadeSize2)
        .AddField("category", &Queue::category)
        .AddField("gameTypeConfig", &Queue::gameTypeConfig)
        .AddField("numPlayersPerTeam", &Queue::numPlayersPerTeam)
        .AddField("minimumParticipantListSize", &Queue::minimumParticipantListSize)
        .AddField("maximumParticipantListSize", &Queue::maximumParticipantListSize)
        .AddField("minLevel", &Queue::minLevel)
        .AddField("isRanked", &Queue::isRanked)
        .AddField("areFreeChampionsAllowed", &Queue::areFreeChampionsAllowed)
        .AddField("isTeamBuilderManaged", &Queue::isTeamBuilderManaged)
        .AddField("queueAvailability", &Queue::queueAvailability)
        .AddField("isVisible", &Queue::isVisible)
        .AddField("queueRewards", &Queue::queueRewards)
        .AddField("spectatorEnabled", &Queue::spectatorEnabled)
        .AddField("championsRequiredToPlay", &Queue::championsRequiredToPlay)
        .AddField("allowablePremadeSizes", &Queue::allowablePremadeSizes)
        .AddField("showPositionSelector", &Queue::showPositionSelector)
        .AddField("showQuickPlaySlotSelection", &Queue::showQuickPlaySlotSelection)
        .AddField("lastToggledOffTime", &Queue::lastToggledOffTime)
        .AddField("lastToggledOnTime", &Queue::lastToggledOnTime)
        .AddField("removalFromGameAllowed", &Queue::removalFromGameAllowed)
        .AddField("removalFromGameDelayMinutes", &Queue::removalFromGameDelayMinutes)
        .AddField("gameSelectModeGroup", &Queue::gameSelectModeGroup)
        .AddField("gameSelectCategory", &Queue::gameSelectCategory)
        .AddField("gameSelectPriority", &Queue::gameSelectPriority)
        .AddField("isSkillTreeQueue", &Queue::isSkillTreeQueue)
        .AddField("isCustom", &Queue::isCustom)
        .AddField("numberOfTeamsInLobby", &Queue::numberOfTeamsInLobby)
        .AddField("maxLobbySpectatorCount", &Queue::maxLobbySpectatorCount);
    manager.DeclareType(sizeof(QueueCustomGame), prefix + "QueueCustomGame", StaticType::Id<QueueCustomGame>(), false)
        .AddTags(tags)
        .AddField("queueAvailability", &QueueCustomGame::queueAvailability);
    manager.DeclareType(sizeof(LobbyLastQueuedMember), prefix + "LobbyLastQueuedMember", StaticType::Id<LobbyLastQueuedMember>(), false)
        .AddTags(tags)
        .AddField("id", &LobbyLastQueuedMember::id);
    manager.DeclareType(sizeof(LobbyLastQueuedLobby), prefix + "LobbyLastQueuedLobby", StaticType::Id<LobbyLastQueuedLobby>(), false)
        .AddTags(tags)
        .AddField("queueId", &LobbyLastQueuedLobby::queueId)
        .AddField("wasOwner", &LobbyLastQueuedLobby::wasOwner)
        .AddField("canPlayAgain", &LobbyLastQueuedLobby::canPlayAgain)
        .AddField("members", &LobbyLastQueuedLobby::members);
    manager.DeclareType(sizeof(PartyReward), prefix + "PartyReward", StaticType::Id<PartyReward>(), false)
        .AddTags(tags)
        .AddField("premadeSize", &PartyReward::premadeSize)
        .AddField("type", &PartyReward::type)
        .AddField("value", &PartyReward::value);
    manager.DeclareType(sizeof(LobbyPartyRewards), prefix + "LobbyPartyRewards", StaticType::Id<LobbyPartyRewards>(), false)
        .AddTags(tags)
        .AddField("isEnabled", &LobbyPartyRewards::isEnabled)
        .AddField("queueId", &LobbyPartyRewards::queueId)
        .AddField("isCustom", &LobbyPartyRewards::isCustom)
        .AddField("partyRewards", &LobbyPartyRewards::partyRewards);
    manager.DeclareType(sizeof(MucJwtDto), prefix + "MucJwtDto", StaticType::Id<MucJwtDto>(), false)
        .AddTags(tags)
        .AddField("jwt", &MucJwtDto::jwt)
        .AddField("channelClaim", &MucJwtDto::channelClaim)
        .AddField("domain", &MucJwtDto::domain)
        .AddField("targetRegion", &MucJwtDto::targetRegion);
    manager.DeclareType(sizeof(ReceivedInvitationGameConfigDto), prefix + "ReceivedInvitationGameConfigDto", StaticType::Id<ReceivedInvitationGameConfigDto>(), false)
        .AddTags(tags)
        .AddField("gameMode", &ReceivedInvitationGameConfigDto::gameMode)
        .AddField("queueId", &ReceivedInvitationGameConfigDto::queueId)
        .AddField("mapId", &ReceivedInvitationGameConfigDto::mapId)
        .AddField("inviteGameType", &ReceivedInvitationGameConfigDto::inviteGameType);
    manager.DeclareType(sizeof(ReceivedInvitationDto), prefix + "ReceivedInvitationDto", StaticType::Id<ReceivedInvitationDto>(), false)
        .AddTags(tags)
        .AddField("invitationId", &ReceivedInvitationDto::invitationId)
        .AddField("fromSummonerId", &ReceivedInvitationDto::fromSummonerId)
        .AddField("state", &ReceivedInvitationDto::state)
        .AddField("timestamp", &ReceivedInvitationDto::timestamp)
        .AddField("fromSummonerName", &ReceivedInvitationDto::fromSummonerName)
        .AddField("canAcceptInvitation", &ReceivedInvitationDto::canAcceptInvitation)
        .AddField("restrictions", &ReceivedInvitationDto::restrictions)
        .AddField("gameConfig", &ReceivedInvitationDto::gameConfig)
        .AddField("invitationType", &ReceivedInvitationDto::invitationType);
    manager.DeclareType(sizeof(LobbyInvitationDto), prefix + "LobbyInvitationDto", StaticType::Id<LobbyInvitationDto>(), false)
        .AddTags(tags)
        .AddField("invitationId", &LobbyInvitationDto::invitationId)
        .AddField("toSummonerId", &LobbyInvitationDto::toSummonerId)
        .AddField("state", &LobbyInvitationDto::state)
        .AddField("timestamp", &LobbyInvitationDto::timestamp)
        .AddField("toSummonerName", &LobbyInvitationDto::toSummonerName)
        .AddField("invitationType", &LobbyInvitationDto::invitationType);
    manager.DeclareType(sizeof(QuickPlayPresetSlotDto), prefix + "QuickPlayPresetSlotDto", StaticType::Id<QuickPlayPresetSlotDto>(), false)
        .AddTags(tags)
        .AddField("championId", &QuickPlayPresetSlotDto::championId)
        .AddField("skinId", &QuickPlayPresetSlotDto::skinId)
        .AddField("positionPreference", &QuickPlayPresetSlotDto::positionPreference)
        .AddField("perks", &QuickPlayPresetSlotDto::perks)
        .AddField("spell1", &QuickPlayPresetSlotDto::spell1)
        .AddField("spell2", &QuickPlayPresetSlotDto::spell2);
    manager.DeclareType(sizeof(LobbyParticipantDto), prefix + "LobbyParticipantDto", StaticType::Id<LobbyParticipantDto>(), false)
        .AddTags(tags)
        .AddField("summonerId", &LobbyParticipantDto::summonerId)
        .AddField("summonerIconId", &LobbyParticipantDto::summonerIconId)
        .AddField("summonerName", &LobbyParticipantDto::summonerName)
        .AddField("summonerInternalName", &LobbyParticipantDto::summonerInternalName)
        .AddField("puuid", &LobbyParticipantDto::puuid)
        .AddField("summonerLevel", &LobbyParticipantDto::summonerLevel)
        .AddField("allowedStartActivity", &LobbyParticipantDto::allowedStartActivity)
        .AddField("allowedChangeActivity", &LobbyParticipantDto::allowedChangeActivity)
        .AddField("allowedToggleInvite", &LobbyParticipantDto::allowedToggleInvite)
        .AddField("allowedKickOthers", &LobbyParticipantDto::allowedKickOthers)
        .AddField("allowedInviteOthers", &LobbyParticipantDto::allowedInviteOthers)
        .AddField("isLeader", &LobbyParticipantDto::isLeader)
        .AddField("isSpectator", &LobbyParticipantDto::isSpectator)
        .AddField("teamId", &LobbyParticipantDto::teamId)
        .AddField("firstPositionPreference", &LobbyParticipantDto::firstPositionPreference)
        .AddField("secondPositionPreference", &LobbyParticipantDto::secondPositionPreference)
        .AddField("memberData", &LobbyParticipantDto::memberData)
        .AddField("subteamIndex", &LobbyParticipantDto::subteamIndex)
        .AddField("intraSubteamPosition", &LobbyParticipantDto::intraSubteamPosition)
        .AddField("quickplayPlayerState", &LobbyParticipantDto::quickplayPlayerState)
        .AddField("strawberryMapId", &LobbyParticipantDto::strawberryMapId)
        .AddField("playerSlots", &LobbyParticipantDto::playerSlots)
        .AddField("ready", &LobbyParticipantDto::ready)
        .AddField("showGhostedBanner", &LobbyParticipantDto::showGhostedBanner)
        .AddField("autoFillEligible", &LobbyParticipantDto::autoFillEligible)
        .AddField("autoFillProtectedForStreaking", &LobbyParticipantDto::autoFillProtectedForStreaking)
        .AddField("autoFillProtectedForPromos", &LobbyParticipantDto::autoFillProtectedForPromos)
        .AddField("autoFillProtectedForSoloing", &LobbyParticipantDto::autoFillProtectedForSoloing)
        .AddField("autoFillProtectedForRemedy", &LobbyParticipantDto::autoFillProtectedForRemedy)
        .AddField("isBot", &LobbyParticipantDto::isBot)
        .AddField("botId", &LobbyParticipantDto::botId)
        .AddField("botDifficulty", &LobbyParticipantDto::botDifficulty)
        .AddField("botChampionId", &LobbyParticipantDto::botChampionId)
        .AddField("botPosition", &LobbyParticipantDto::botPosition)
        .AddField("botUuid", &LobbyParticipantDto::botUuid);
    manager.DeclareType(sizeof(LobbyGameConfigDto), prefix + "LobbyGameConfigDto", StaticType::Id<LobbyGameConfigDto>(), false)
        .AddTags(tags)
        .AddField("gameMode", &LobbyGameConfigDto::gameMode)
        .AddField("mapId", &LobbyGameConfigDto::mapId)
        .AddField("queueId", &LobbyGameConfigDto::queueId)
        .AddField("pickType", &LobbyGameConfigDto::pickType)
        .AddField("maxTeamSize", &LobbyGameConfigDto::maxTeamSize)
        .AddField("maxLobbySize", &LobbyGameConfigDto::maxLobbySize)
        .AddField("maxHumanPlayers", &LobbyGameConfigDto::maxHumanPlayers)
        .AddField("allowablePremadeSizes", &LobbyGameConfigDto::allowablePremadeSizes)
        .AddField("premadeSizeAllowed", &LobbyGameConfigDto::premadeSizeAllowed)
        .AddField("isTeamBuilderManaged", &LobbyGameConfigDto::isTeamBuilderManaged)
        .AddField("isCustom", &LobbyGameConfigDto::isCustom)
        .AddField("showPositionSelector", &LobbyGameConfigDto::showPositionSelector)
        .AddField("showQuickPlaySlotSelection", &LobbyGameConfigDto::showQuickPlaySlotSelection)
        .AddField("isLobbyFull", &LobbyGameConfigDto::isLobbyFull)
        .AddField("shouldForceScarcePositionSelection", &LobbyGameConfigDto::shouldForceScarcePositionSelection)
        .AddField("customLobbyName", &LobbyGameConfigDto::customLobbyName)
        .AddField("customMutatorName", &LobbyGameConfigDto::customMutatorName)
        .AddField("customTeam100", &LobbyGameConfigDto::customTeam100)
        .AddField("customTeam200", &LobbyGameConfigDto::customTeam200)
        .AddField("customSpectators", &LobbyGameConfigDto::customSpectators)
        .AddField("customSpectatorPolicy", &LobbyGameConfigDto::customSpectatorPolicy)
        .AddField("customRewardsDisabledReasons", &LobbyGameConfigDto::customRewardsDisabledReasons);
    manager.DeclareType(sizeof(LobbyDto), prefix + "LobbyDto", StaticType::Id<LobbyDto>(), false)
        .AddTags(tags)
        .AddField("partyId", &LobbyDto::partyId)
        .AddField("partyType", &LobbyDto::partyType)
        .AddField("members", &LobbyDto::members)
        .AddField("localMember", &LobbyDto::localMember)
        .AddField("invitations", &LobbyDto::invitations)
        .AddField("canStartActivity", &LobbyDto::canStartActivity)
        .AddField("restrictions", &LobbyDto::restrictions)
        .AddField("warnings", &LobbyDto::warnings)
        .AddField("gameConfig", &LobbyDto::gameConfig)
        .AddField("multiUserChatId", &LobbyDto::multiUserChatId)
        .AddField("multiUserChatPassword", &LobbyDto::multiUserChatPassword)
        .AddField("mucJwtDto", &LobbyDto::mucJwtDto)
        .AddField("scarcePositions", &LobbyDto::scarcePositions)
        .AddField("popularChampions", &LobbyDto::popularChampions);
    manager.DeclareType(sizeof(LobbyNotification), prefix + "LobbyNotification", StaticType::Id<LobbyNotification>(), false)
        .AddTags(tags)
        .AddField("notificationId", &LobbyNotification::notificationId)
        .AddField("notificationReason", &LobbyNotification::notificationReason)
        .AddField("summonerIds", &LobbyNotification::summonerIds)
        .AddField("timestamp", &LobbyNotification::timestamp);
    manager.DeclareType(sizeof(LobbyStatus), prefix + "LobbyStatus", StaticType::Id<LobbyStatus>(), false)
        .AddTags(tags)
        .AddField("queueId", &LobbyStatus::queueId)
        .AddField("isCustom", &LobbyStatus::isCustom)
        .AddField("isPracticeTool", &LobbyStatus::isPracticeTool)
        .AddField("isLeader", &LobbyStatus::isLeader)
        .AddField("isSpectator", &LobbyStatus::isSpectator)
        .AddField("allowedPlayAgain", &LobbyStatus::allowedPlayAgain)
        .AddField("memberSummonerIds", &LobbyStatus::memberSummonerIds)
        .AddField("invitedSummonerIds", &LobbyStatus::invitedSummonerIds)
        .AddField("lobbyId", &LobbyStatus::lobbyId)
        .AddField("customSpectatorPolicy", &LobbyStatus::customSpectatorPolicy);
    manager.DeclareType(sizeof(PlayerStatus), prefix + "PlayerStatus", StaticType::Id<PlayerStatus>(), false)
        .AddTags(tags)
        .AddField("currentLobbyStatus", &PlayerStatus::currentLobbyStatus)
        .AddField("lastQueuedLobbyStatus", &PlayerStatus::lastQueuedLobbyStatus)
        .AddField("canInviteOthersAtEog", &PlayerStatus::canInviteOthersAtEog);
    manager.DeclareType(sizeof(LobbyTimer), prefix + "LobbyTimer", StaticType::Id<LobbyTimer>(), false)
        .AddTags(tags)
        .AddField("enabled", &LobbyTimer::enabled)
        .AddField("countdown", &LobbyTimer::countdown);
    manager.DeclareType(sizeof(StrawberryMapUpdateDto), prefix + "StrawberryMapUpdateDto", StaticType::Id<StrawberryMapUpdateDto>(), false)
        .AddTags(tags)
        .AddField("contentId", &StrawberryMapUpdateDto::contentId)
        .AddField("itemId", &StrawberryMapUpdateDto::itemId);
}

}  // namespace Vesk::Client::RecordsBench::Hand
