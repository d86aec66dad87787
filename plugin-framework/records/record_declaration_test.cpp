// Declarations of described records in a BindingManager: the same declarations as the AddField
// chains written by hand, the same conversions through them as the standalone ones, the plug-in's
// prefix and tags, and the lists of fields left out of the declaration, a direction or equality.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/binding/binding_manager.h"
#include "foundation/conversion/binding_conversion.h"
#include "foundation/conversion/field_converters.h"
#include "plugin-framework/records/record_declaration.h"
#include "plugin-framework/records/record_schema.h"
#include "plugin-framework/records/testing/lobby_sample_records.h"
#include "plugin-manager/plugin_app_module.h"
#include "remoting/formats/json_conversion.h"

namespace Vesk::Client::Records {
namespace {

using namespace LobbySample;

template <typename Enum>
BindingStructBuilder DeclareEnumByHand(BindingManager& manager, const std::string& name)
{
    return manager.DeclareType(sizeof(Enum), "QzvLobby" + name, StaticType::Id<Enum>(), true).AddTags({"Plugins"});
}

template <typename Record>
BindingStructBuilder DeclareRecordByHand(BindingManager& manager, const std::string& name)
{
    return manager.DeclareType(sizeof(Record), "QzvLobby" + name, StaticType::Id<Record>(), false).AddTags({"Plugins"});
}

// The family declared the way records are declared without the kit.
void DeclareFamilyByHand(BindingManager& manager)
{
    DeclareEnumByHand<LobbyBotDifficulty>(manager, "LobbyBotDifficulty")
        .AddEnumValue("NONE", -1).AddEnumValue("EASY", 0).AddEnumValue("MEDIUM", 1).AddEnumValue("HARD", 2)
        .AddEnumValue("UBER", 3).AddEnumValue("TUTORIAL", 4).AddEnumValue("INTRO", 5).AddEnumValue("VZSINTRO", 6)
        .AddEnumValue("VZSBEGINNER", 7).AddEnumValue("VZSINTERMEDIATE", 8);
    DeclareEnumByHand<LobbyInvitationState>(manager, "LobbyInvitationState")
        .AddEnumValue("Requested", 0).AddEnumValue("Pending", 1).AddEnumValue("Accepted", 2).AddEnumValue("Joined", 3)
        .AddEnumValue("Declined", 4).AddEnumValue("Kicked", 5).AddEnumValue("OnHold", 6).AddEnumValue("Error", 7);
    DeclareEnumByHand<InvitationType>(manager, "InvitationType")
        .AddEnumValue("invalid", 0).AddEnumValue("lobby", 1).AddEnumValue("party", 2);
    BindingStructBuilder codes = DeclareEnumByHand<EligibilityRestrictionCode>(manager, "EligibilityRestrictionCode");
    const BindingType& described = SchemaOf<EligibilityRestrictionCode>().standalone;
    for (const auto& [name, value] : described.values)  // 59 values, the same table
        codes.AddEnumValue(name, value.number);
    DeclareEnumByHand<QueueCustomGameSpectatorPolicy>(manager, "QueueCustomGameSpectatorPolicy")
        .AddEnumValue("NotAllowed", 0).AddEnumValue("LobbyAllowed", 1).AddEnumValue("FriendsAllowed", 2)
        .AddEnumValue("AllAllowed", 3);

    using R = EligibilityRestriction;
    DeclareRecordByHand<R>(manager, "EligibilityRestriction")
        .AddField("restrictionCode", &R::restrictionCode).AddField("restrictionArgs", &R::restrictionArgs)
        .AddField("expiredTimestamp", &R::expiredTimestamp).AddField("summonerIds", &R::summonerIds)
        .AddField("summonerIdsString", &R::summonerIdsString);
    using G = ReceivedInvitationGameConfigDto;
    DeclareRecordByHand<G>(manager, "ReceivedInvitationGameConfigDto")
        .AddField("gameMode", &G::gameMode).AddField("queueId", &G::queueId).AddField("mapId", &G::mapId)
        .AddField("inviteGameType", &G::inviteGameType);
    using I = ReceivedInvitationDto;
    DeclareRecordByHand<I>(manager, "ReceivedInvitationDto")
        .AddField("invitationId", &I::invitationId).AddField("fromSummonerId", &I::fromSummonerId)
        .AddField("state", &I::state).AddField("timestamp", &I::timestamp)
        .AddField("fromSummonerName", &I::fromSummonerName).AddField("canAcceptInvitation", &I::canAcceptInvitation)
        .AddField("restrictions", &I::restrictions).AddField("gameConfig", &I::gameConfig)
        .AddField("invitationType", &I::invitationType);
    using S = QuickPlayPresetSlotDto;
    DeclareRecordByHand<S>(manager, "QuickPlayPresetSlotDto")
        .AddField("championId", &S::championId).AddField("skinId", &S::skinId)
        .AddField("positionPreference", &S::positionPreference).AddField("perks", &S::perks)
        .AddField("spell1", &S::spell1).AddField("spell2", &S::spell2);
    using P = LobbyParticipantDto;
    DeclareRecordByHand<P>(manager, "LobbyParticipantDto")
        .AddField("summonerId", &P::summonerId).AddField("summonerIconId", &P::summonerIconId)
        .AddField("summonerName", &P::summonerName).AddField("summonerInternalName", &P::summonerInternalName)
        .AddField("puuid", &P::puuid).AddField("summonerLevel", &P::summonerLevel)
        .AddField("allowedStartActivity", &P::allowedStartActivity)
        .AddField("allowedChangeActivity", &P::allowedChangeActivity)
        .AddField("allowedToggleInvite", &P::allowedToggleInvite).AddField("allowedKickOthers", &P::allowedKickOthers)
        .AddField("allowedInviteOthers", &P::allowedInviteOthers).AddField("isLeader", &P::isLeader)
        .AddField("isSpectator", &P::isSpectator).AddField("teamId", &P::teamId)
        .AddField("firstPositionPreference", &P::firstPositionPreference)
        .AddField("secondPositionPreference", &P::secondPositionPreference).AddField("memberData", &P::memberData)
        .AddField("subteamIndex", &P::subteamIndex).AddField("intraSubteamPosition", &P::intraSubteamPosition)
        .AddField("quickplayPlayerState", &P::quickplayPlayerState).AddField("strawberryMapId", &P::strawberryMapId)
        .AddField("playerSlots", &P::playerSlots).AddField("ready", &P::ready)
        .AddField("showGhostedBanner", &P::showGhostedBanner).AddField("autoFillEligible", &P::autoFillEligible)
        .AddField("autoFillProtectedForStreaking", &P::autoFillProtectedForStreaking)
        .AddField("autoFillProtectedForPromos", &P::autoFillProtectedForPromos)
        .AddField("autoFillProtectedForSoloing", &P::autoFillProtectedForSoloing)
        .AddField("autoFillProtectedForRemedy", &P::autoFillProtectedForRemedy).AddField("isBot", &P::isBot)
        .AddField("botId", &P::botId).AddField("botDifficulty", &P::botDifficulty)
        .AddField("botChampionId", &P::botChampionId).AddField("botPosition", &P::botPosition)
        .AddField("botUuid", &P::botUuid);
    using L = LobbyStatus;
    DeclareRecordByHand<L>(manager, "LobbyStatus")
        .AddField("queueId", &L::queueId).AddField("isCustom", &L::isCustom).AddField("isPracticeTool", &L::isPracticeTool)
        .AddField("isLeader", &L::isLeader).AddField("isSpectator", &L::isSpectator)
        .AddField("allowedPlayAgain", &L::allowedPlayAgain).AddField("memberSummonerIds", &L::memberSummonerIds)
        .AddField("invitedSummonerIds", &L::invitedSummonerIds).AddField("lobbyId", &L::lobbyId)
        .AddField("customSpectatorPolicy", &L::customSpectatorPolicy);
    using T = PlayerStatus;
    DeclareRecordByHand<T>(manager, "PlayerStatus")
        .AddField("currentLobbyStatus", &T::currentLobbyStatus)
        .AddField("lastQueuedLobbyStatus", &T::lastQueuedLobbyStatus)
        .AddField("canInviteOthersAtEog", &T::canInviteOthersAtEog);
}

// The family in declaration order: every type before the first record that uses it.
void DeclareFamily(BindingManager& manager)
{
    DeclareRecords<LobbyBotDifficulty, LobbyInvitationState, InvitationType, EligibilityRestrictionCode,
                   QueueCustomGameSpectatorPolicy, EligibilityRestriction, ReceivedInvitationGameConfigDto,
                   ReceivedInvitationDto, QuickPlayPresetSlotDto, LobbyParticipantDto, LobbyStatus, PlayerStatus>(
        manager, "QzvLobby", {"Plugins"});
}

std::string DeclarationName(const BindingType* declaration)
{
    return declaration != nullptr ? declaration->name : "(none)";
}

void ExpectSameDeclaration(const BindingType& expected, const BindingType& actual)
{
    SCOPED_TRACE(expected.name);
    EXPECT_EQ(actual.name, expected.name);
    EXPECT_EQ(actual.size, expected.size);
    EXPECT_EQ(actual.isEnum, expected.isEnum);
    EXPECT_EQ(actual.typeId, expected.typeId);
    EXPECT_EQ(actual.typeHash, expected.typeHash);
    EXPECT_EQ(actual.tags, expected.tags);
    ASSERT_EQ(actual.values.size(), expected.values.size());
    for (const auto& [name, value] : expected.values) {
        const auto found = actual.values.find(name);
        ASSERT_NE(found, actual.values.end()) << name;
        EXPECT_EQ(found->second.number, value.number) << name;
    }
    ASSERT_EQ(actual.fields.size(), expected.fields.size());
    for (size_t index = 0; index < expected.fields.size(); ++index) {
        const BindingFieldDescriptor& want = expected.fields[index];
        const BindingFieldDescriptor& got = actual.fields[index];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(got.name, want.name);
        EXPECT_EQ(got.nameHash, want.nameHash);
        EXPECT_EQ(got.offset, want.offset);
        EXPECT_EQ(got.typeId, want.typeId);
        EXPECT_EQ(got.type.kind, want.type.kind);
        EXPECT_EQ(got.type.elementKind, want.type.elementKind);
        EXPECT_EQ(DeclarationName(got.type.declaration), DeclarationName(want.type.declaration));
        EXPECT_EQ(got.flags, want.flags);
        EXPECT_EQ(got.optional, want.optional);
        EXPECT_NE(got.converter, nullptr);
        EXPECT_EQ(got.owner, &actual);
    }
}

TEST(RecordDeclaration, DeclaresWhatTheAddFieldChainsDeclare)
{
    BindingManager byHand;
    DeclareFamilyByHand(byHand);
    BindingManager described;
    DeclareFamily(described);
    const BindingTypeMap expected = byHand.SnapshotTypes();
    EXPECT_EQ(described.SnapshotTypes().size(), expected.size());
    for (const auto& [name, type] : expected) {
        const BindingType* actual = described.FindTypeByName(name);
        ASSERT_NE(actual, nullptr) << name;
        ExpectSameDeclaration(*type, *actual);
    }
    // The standalone declaration of a record is the same but for the prefix and tags.
    const BindingType& standalone = SchemaOf<LobbyParticipantDto>().standalone;
    EXPECT_EQ(standalone.name, "LobbyParticipantDto");
    ASSERT_EQ(standalone.fields.size(), 35u);
    EXPECT_EQ(standalone.fields[31].name, "botDifficulty");
    EXPECT_EQ(standalone.fields[31].type.declaration, &SchemaOf<LobbyBotDifficulty>().standalone);
}

TEST(RecordDeclaration, ConvertsThroughTheManagerAsStandalone)
{
    BindingManager manager;
    DeclareFamily(manager);
    ReceivedInvitationDto invitation;
    invitation.invitationId = "i";
    invitation.state = LobbyInvitationState::Kicked;
    invitation.invitationType = InvitationType::party;
    invitation.restrictions.resize(1);
    invitation.restrictions[0].restrictionCode = EligibilityRestrictionCode::FullPartyUnranked;
    invitation.restrictions[0].restrictionArgs = {{"k", "v"}};
    invitation.gameConfig.queueId = 450;

    // Native to value: the manager's values name their enumerations when it serialises them.
    BindingResult declared;
    ConvertStructToBindingProperty(declared, &invitation, manager.FindType(StaticType::Id<ReceivedInvitationDto>()),
                                   &manager);
    ASSERT_TRUE(declared.ok);
    const std::string json = BindingPropertyToJson(ToBindingProperty(invitation));
    EXPECT_EQ(BindingPropertyToJson(declared.value, &manager), json);

    // Value to native, and a failure with the same message both ways (messages that name a type
    // name it as it is declared: with the plug-in's prefix through the manager).
    ReceivedInvitationDto read;
    BindingResult status;
    AssignStructFromBindingProperty(status, &read, ParseJsonToBindingProperty(json).value, "ReceivedInvitationDto",
                                    manager.FindType(StaticType::Id<ReceivedInvitationDto>()), &manager, 0);
    ASSERT_TRUE(status.ok) << status.GetErrorMessage();
    EXPECT_EQ(read, invitation);
    const BindingProperty bad = ParseJsonToBindingProperty(R"({"gameConfig":{"queueId":"x"}})").value;
    AssignStructFromBindingProperty(status, &read, bad, "ReceivedInvitationDto",
                                    manager.FindType(StaticType::Id<ReceivedInvitationDto>()), &manager, 0);
    ASSERT_FALSE(status.ok);
    MaybeType<Failure, ReceivedInvitationDto> standalone = FromBindingProperty<ReceivedInvitationDto>(bad);
    ASSERT_TRUE(standalone.IsFailed());
    EXPECT_EQ(std::string(standalone.GetFailure().GetMessage()), status.GetErrorMessage());
}

TEST(RecordDeclaration, NestedTypesAreDeclaredFirst)
{
    // Declared alone, the invitation would leave its state, restrictions and game without types.
    BindingManager manager;
    EXPECT_DEBUG_DEATH(DeclareRecords<ReceivedInvitationDto>(manager), "declared before the record");
}

class RecordsTestPlugin : public PluginAppModule {
public:
    void RegisterApi() override
    {
        DeclareRecords<InvitationType, LobbyInvitationState, EligibilityRestrictionCode, EligibilityRestriction,
                       ReceivedInvitationGameConfigDto, ReceivedInvitationDto>(*this);
    }
};

TEST(RecordDeclaration, PluginDeclaresUnderItsPrefixWithItsTagsOnce)
{
    auto plugin = std::make_unique<RecordsTestPlugin>();
    PluginFactoryResult out;
    PluginAppModule::RegisterPlugin(plugin.get(), &out, "qzv-lobby");
    const BindingManager& manager = *plugin->GetBindingManager();
    const BindingType* invitation = manager.FindTypeByName("QzvLobbyReceivedInvitationDto");
    ASSERT_NE(invitation, nullptr);
    EXPECT_EQ(manager.FindType(StaticType::Id<ReceivedInvitationDto>()), invitation);
    EXPECT_EQ(invitation->tags, (std::vector<std::string>{"Plugins", "Plugin qzv-lobby"}));
    EXPECT_EQ(DeclarationName(invitation->fields[7].type.declaration), "QzvLobbyReceivedInvitationGameConfigDto");
    const BindingType* type = manager.FindTypeByName("QzvLobbyInvitationType");
    ASSERT_NE(type, nullptr);
    EXPECT_TRUE(type->isEnum);
    EXPECT_EQ(type->size, 4u);

    // A second run changes nothing.
    plugin->RegisterApi();
    EXPECT_EQ(invitation->fields.size(), 9u);
    EXPECT_EQ(invitation->tags.size(), 2u);
    EXPECT_EQ(type->values.size(), 3u);
}

// A record with a renamed field and one member in each list.
struct FieldListsSample {
    int32_t id = 0;
    std::string defaultText;     // key "default"
    int32_t championId = 0;      // native only
    std::string secret;          // read, never written
    std::string serverStamp;     // written, never read
    std::string cacheKey;        // not compared
    int32_t count = 0;           // required
    int32_t bonus = 0;           // left out when zero
};

void DescribeRecord(RecordFields<FieldListsSample>& record)
{
    VESK_RECORD_FIELDS(record.Name("FieldListsSample"), id);
    record.Field("default", &FieldListsSample::defaultText);
    VESK_RECORD_FIELDS(record, championId, secret, serverStamp, cacheKey, count, bonus);
    record.NotDeclared(&FieldListsSample::championId)
        .NotWritten(&FieldListsSample::secret)
        .NotRead(&FieldListsSample::serverStamp)
        .NotCompared(&FieldListsSample::cacheKey)
        .Required(&FieldListsSample::count)
        .OmitWhenEmpty(&FieldListsSample::bonus);
}

FieldListsSample FilledSample()
{
    return {1, "d", 7, "s", "stamp", "c", 2, 0};
}

TEST(RecordDeclaration, FieldListsHoldInBothConversionsAndInEquality)
{
    BindingManager manager;
    DeclareRecords<FieldListsSample>(manager);
    const BindingType* declared = manager.FindTypeByName("FieldListsSample");
    ASSERT_NE(declared, nullptr);
    std::vector<std::string> names;
    for (const BindingFieldDescriptor& field : declared->fields)
        names.push_back(field.name);
    EXPECT_EQ(names, (std::vector<std::string>{"id", "default", "secret", "serverStamp", "cacheKey", "count", "bonus"}));

    // Written: no native-only, no read-only field, no zero bonus; the same through the manager.
    const FieldListsSample sample = FilledSample();
    const std::string written = R"({"cacheKey":"c","count":2,"default":"d","id":1,"serverStamp":"stamp"})";
    EXPECT_EQ(BindingPropertyToJson(ToBindingProperty(sample)), written);
    BindingResult throughManager;
    ConvertStructToBindingProperty(throughManager, &sample, declared, &manager);
    EXPECT_EQ(BindingPropertyToJson(throughManager.value, &manager), written);
    FieldListsSample withBonus = sample;
    withBonus.bonus = 5;
    EXPECT_EQ(ToBindingProperty(withBonus).GetMember("bonus").ToInt64Or(0), 5);

    // Read: the secret is read, the stamp and the native-only field are not; the same through the
    // manager.
    const BindingProperty input = ParseJsonToBindingProperty(
        R"({"id":3,"default":"x","championId":9,"secret":"new","serverStamp":"forged","count":4,"bonus":6})").value;
    MaybeType<Failure, FieldListsSample> read = FromBindingProperty<FieldListsSample>(input);
    ASSERT_FALSE(read.IsFailed()) << read.GetFailure().GetMessage();
    EXPECT_EQ(read->id, 3);
    EXPECT_EQ(read->defaultText, "x");
    EXPECT_EQ(read->championId, 0);
    EXPECT_EQ(read->secret, "new");
    EXPECT_EQ(read->serverStamp, "");
    EXPECT_EQ(read->bonus, 6);
    FieldListsSample readByManager;
    BindingResult status;
    AssignStructFromBindingProperty(status, &readByManager, input, "FieldListsSample", declared, &manager, 0);
    ASSERT_TRUE(status.ok);
    EXPECT_TRUE(Equal(readByManager, *read));
    EXPECT_EQ(readByManager.serverStamp, "");

    // A required field that is missing fails.
    MaybeType<Failure, FieldListsSample> missing =
        FromBindingProperty<FieldListsSample>(ParseJsonToBindingProperty(R"({"id":3})").value);
    ASSERT_TRUE(missing.IsFailed());
    EXPECT_EQ(std::string(missing.GetFailure().GetMessage()),
              "Couldn't assign value to 'FieldListsSample' of type FieldListsSample because the input structure "
              "doesn't have required field 'count'.");

    // Equality sees every field but the cache key, the native-only one included.
    struct Row {
        const char* label;
        void (*change)(FieldListsSample&);
        bool equal;
    };
    for (const Row& row : {Row{"cache key", [](FieldListsSample& s) { s.cacheKey = "other"; }, true},
                           Row{"native only", [](FieldListsSample& s) { s.championId = 8; }, false},
                           Row{"read only", [](FieldListsSample& s) { s.secret = "other"; }, false},
                           Row{"write only", [](FieldListsSample& s) { s.serverStamp = "other"; }, false},
                           Row{"renamed", [](FieldListsSample& s) { s.defaultText = "other"; }, false}}) {
        SCOPED_TRACE(row.label);
        FieldListsSample changed = sample;
        row.change(changed);
        EXPECT_EQ(Equal(changed, sample), row.equal);
    }
}

}  // namespace
}  // namespace Vesk::Client::Records
