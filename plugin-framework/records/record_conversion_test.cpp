// The standalone conversions and the equality of described records, on a family of the lobby's
// records: JSON round trips, what defaults and enumerations look like, a table of malformed
// values, and the equalities with their skipped fields.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "plugin-framework/records/record.h"
#include "plugin-framework/records/testing/lobby_sample_records.h"
#include "remoting/formats/json_conversion.h"

namespace Vesk::Client::Records {
namespace {

using namespace LobbySample;

BindingProperty JsonValue(const std::string& text)
{
    BindingResult parsed = ParseJsonToBindingProperty(text);
    EXPECT_TRUE(parsed.ok) << text;
    return std::move(parsed.value);
}

template <typename T>
std::string JsonOf(const T& record)
{
    return BindingPropertyToJson(ToBindingProperty(record));
}

// Writes the record as JSON text, reads the text back into a fresh record and checks both agree:
// equal records and the same text again (which also covers fields that equality skips).
template <typename T>
void ExpectRoundTrip(const T& record)
{
    const std::string json = JsonOf(record);
    MaybeType<Failure, T> back = FromBindingProperty<T>(JsonValue(json));
    ASSERT_FALSE(back.IsFailed()) << back.GetFailure().GetMessage() << "\n" << json;
    EXPECT_TRUE(Equal(record, *back)) << json;
    EXPECT_EQ(JsonOf(*back), json);
}

ReceivedInvitationDto SampleInvitation()
{
    ReceivedInvitationDto invitation;
    invitation.invitationId = "inv-1";
    invitation.fromSummonerId = 18446744073709551615ull;
    invitation.state = LobbyInvitationState::Accepted;
    invitation.timestamp = "2026-01-02T03:04:05Z";
    invitation.fromSummonerName = "Zo\xc3\xab \"the\" 1st";
    invitation.canAcceptInvitation = true;
    EligibilityRestriction level;
    level.restrictionCode = EligibilityRestrictionCode::PlayerLevelRestriction;
    level.restrictionArgs = {{"minLevel", "30"}, {"current", "12"}};
    level.expiredTimestamp = 1700000000000;
    level.summonerIds = {1, 2};
    level.summonerIdsString = "1,2";
    invitation.restrictions = {level, EligibilityRestriction{}};
    invitation.gameConfig = {"CLASSIC", 420, 11, "party"};
    invitation.invitationType = InvitationType::lobby;
    return invitation;
}

LobbyParticipantDto SampleParticipant()
{
    LobbyParticipantDto member;
    member.summonerId = 42;
    member.summonerIconId = 7;
    member.summonerName = "Ann";
    member.puuid = "p-42";
    member.summonerLevel = 4294967295u;
    member.isLeader = true;
    member.teamId = 100;
    member.firstPositionPreference = "TOP";
    member.memberData = std::unordered_map<std::string, std::string>{{"a", "1"}, {"b", ""}};
    member.subteamIndex = -128;
    member.intraSubteamPosition = 0;
    member.strawberryMapId = "";
    QuickPlayPresetSlotDto slot;
    slot.championId = 17;
    slot.positionPreference = "JUNGLE";
    slot.perks = "{\"perkIds\":[1,2]}";
    slot.spell2 = 12;
    member.playerSlots = {slot, QuickPlayPresetSlotDto{}};
    member.autoFillProtectedForRemedy = true;
    member.botDifficulty = LobbyBotDifficulty::VZSINTERMEDIATE;
    member.botUuid = "b-1";
    return member;
}

TEST(RecordConversion, RoundTripsThroughJsonText)
{
    ExpectRoundTrip(SampleInvitation());
    ExpectRoundTrip(ReceivedInvitationDto{});
    ExpectRoundTrip(SampleParticipant());
    ExpectRoundTrip(LobbyParticipantDto{});

    PlayerStatus status;
    LobbyStatus current;
    current.queueId = 420;
    current.isLeader = true;
    current.memberSummonerIds = {1, 2, 3};
    current.lobbyId = "L1";
    current.customSpectatorPolicy = QueueCustomGameSpectatorPolicy::AllAllowed;
    status.currentLobbyStatus = current;
    status.canInviteOthersAtEog = true;
    ExpectRoundTrip(status);
    ExpectRoundTrip(PlayerStatus{});
}

TEST(RecordConversion, WritesEveryFieldUnderItsKeyAndEnumerationsByName)
{
    EXPECT_EQ(JsonOf(SampleInvitation()),
              R"({"canAcceptInvitation":true,"fromSummonerId":18446744073709551615,)"
              R"("fromSummonerName":"Zoë \"the\" 1st","gameConfig":{"gameMode":"CLASSIC","inviteGameType":"party",)"
              R"("mapId":11,"queueId":420},"invitationId":"inv-1","invitationType":"lobby","restrictions":[)"
              R"({"expiredTimestamp":1700000000000,"restrictionArgs":{"current":"12","minLevel":"30"},)"
              R"("restrictionCode":"PlayerLevelRestriction","summonerIds":[1,2],"summonerIdsString":"1,2"},)"
              R"({"expiredTimestamp":0,"restrictionArgs":{},"restrictionCode":"QueueUnsupported","summonerIds":[],)"
              R"("summonerIdsString":""}],"state":"Accepted","timestamp":"2026-01-02T03:04:05Z"})");

    // A default participant: all 35 members, absent optionals as empty members, a negative
    // enumeration value by its name.
    const BindingProperty member = ToBindingProperty(LobbyParticipantDto{});
    EXPECT_EQ(member.GetSize(), 35u);
    EXPECT_EQ(member.GetMember("summonerIconId").ToInt64Or(0), -1);
    EXPECT_EQ(member.GetMember("botDifficulty").ToString(), "NONE");
    EXPECT_EQ(member.GetMember("botPosition").ToString(), "NONE");
    for (const char* optional : {"memberData", "subteamIndex", "intraSubteamPosition", "quickplayPlayerState",
                                 "strawberryMapId"}) {
        SCOPED_TRACE(optional);
        EXPECT_TRUE(member.HasMember(optional));
        EXPECT_TRUE(member.GetMember(optional).IsEmpty());
    }
    // Present but empty optionals stay present.
    const BindingProperty sample = ToBindingProperty(SampleParticipant());
    EXPECT_EQ(BindingPropertyToJson(sample.GetMember("strawberryMapId")), "\"\"");
    EXPECT_EQ(BindingPropertyToJson(sample.GetMember("intraSubteamPosition")), "0");

    // A number the enumeration does not name is written as the number.
    LobbyParticipantDto odd;
    odd.botDifficulty = static_cast<LobbyBotDifficulty>(42);
    EXPECT_EQ(BindingPropertyToJson(ToBindingProperty(odd).GetMember("botDifficulty")), "42");
}

TEST(RecordConversion, ReadsEnumerationsByNameOrDeclaredNumber)
{
    struct Row {
        const char* input;
        InvitationType expected;
    };
    for (const Row& row : {Row{R"("lobby")", InvitationType::lobby}, Row{R"("party")", InvitationType::party},
                           Row{"2", InvitationType::party}, Row{R"("1")", InvitationType::lobby},
                           Row{"0", InvitationType::invalid}}) {
        SCOPED_TRACE(row.input);
        MaybeType<Failure, ReceivedInvitationDto> read =
            FromBindingProperty<ReceivedInvitationDto>(JsonValue(std::string(R"({"invitationType":)") + row.input + "}"));
        ASSERT_FALSE(read.IsFailed()) << read.GetFailure().GetMessage();
        EXPECT_EQ(read->invitationType, row.expected);
    }
    MaybeType<Failure, LobbyParticipantDto> bot =
        FromBindingProperty<LobbyParticipantDto>(JsonValue(R"({"botDifficulty":-1})"));
    ASSERT_FALSE(bot.IsFailed());
    EXPECT_EQ(bot->botDifficulty, LobbyBotDifficulty::NONE);
    MaybeType<Failure, EligibilityRestriction> code =
        FromBindingProperty<EligibilityRestriction>(JsonValue(R"({"restrictionCode":"QZVNewPlayerRestriction"})"));
    ASSERT_FALSE(code.IsFailed());
    EXPECT_EQ(static_cast<int32_t>(code->restrictionCode), 35);
}

TEST(RecordConversion, IgnoresUnknownMembersAndKeepsFieldsTheValueLacks)
{
    LobbyParticipantDto member = SampleParticipant();
    MaybeType<Failure, void> read = AssignFromBindingProperty(
        member, JsonValue(R"({"summonerName":"Bea","subteamIndex":null,"unknown":{"deep":[[[1]]]},"SummonerId":9})"));
    ASSERT_FALSE(read.IsFailed()) << read.GetFailure().GetMessage();
    LobbyParticipantDto expected = SampleParticipant();
    expected.summonerName = "Bea";  // the only member the record names; keys are case-sensitive
    EXPECT_EQ(member, expected);
    EXPECT_EQ(member.subteamIndex, std::optional<int8_t>(-128));  // null leaves the field as it was

    // A fresh record keeps its defaults; a list that is read replaces the list.
    MaybeType<Failure, LobbyParticipantDto> fresh =
        FromBindingProperty<LobbyParticipantDto>(JsonValue(R"({"playerSlots":[{"skinId":3},null]})"));
    ASSERT_FALSE(fresh.IsFailed());
    EXPECT_EQ(fresh->summonerIconId, -1);
    EXPECT_EQ(fresh->botPosition, "NONE");
    EXPECT_FALSE(fresh->memberData.has_value());
    ASSERT_EQ(fresh->playerSlots.size(), 2u);
    EXPECT_EQ(fresh->playerSlots[0].skinId, 3);
    EXPECT_EQ(fresh->playerSlots[1], QuickPlayPresetSlotDto{});
}

// `depth` arrays around a 1.
std::string Nested(int depth)
{
    return std::string(static_cast<size_t>(depth), '[') + "1" + std::string(static_cast<size_t>(depth), ']');
}

TEST(RecordConversion, MalformedValuesFailWithTheFieldNamed)
{
    using Reader = std::function<MaybeType<Failure, void>(const BindingProperty&)>;
    const Reader invitation = [](const BindingProperty& value) {
        ReceivedInvitationDto record;
        return AssignFromBindingProperty(record, value);
    };
    const Reader participant = [](const BindingProperty& value) {
        LobbyParticipantDto record;
        return AssignFromBindingProperty(record, value);
    };
    struct Row {
        const char* label;
        const Reader* read;
        std::string json;
        std::string message;  // empty: the value is read
    };
    const std::vector<Row> rows = {
        // Wrong kinds.
        {"text for a number", &invitation, R"({"fromSummonerId":"abc"})",
         "Value abc for 'fromSummonerId' of type uint64 is in an incorrect format"},
        {"bool for a number", &invitation, R"({"fromSummonerId":true})",
         "Couldn't assign value to 'fromSummonerId' of type uint64 because the input is of an invalid type bool."},
        {"word for a flag", &invitation, R"({"canAcceptInvitation":"yes"})",
         "Value yes for 'canAcceptInvitation' of type bool is in an incorrect format. Options are \"true\", "
         "\"false\", \"1\", \"0\"."},
        {"array for a record", &invitation, R"({"gameConfig":[]})",
         "Couldn't assign value to 'gameConfig' of type ReceivedInvitationGameConfigDto because the input not a "
         "structure."},
        {"object for a list", &invitation, R"({"restrictions":{}})",
         "Couldn't assign value to 'restrictions' of type vector because the input not a collection."},
        {"text in a list of records", &invitation, R"({"restrictions":[{}, "x"]})",
         "Couldn't assign value to 'restrictions' of type EligibilityRestriction because the input not a "
         "structure."},
        {"number in a string map", &invitation, R"({"restrictions":[{"restrictionArgs":{"a":1}}]})",
         "Couldn't assign value to 'restrictionArgs' because the input is not a string."},
        {"number for a framework string", &participant, R"({"playerSlots":[{"perks":5}]})",
         "Couldn't assign value to 'perks' because the input is not a string."},
        {"list for a map", &participant, R"({"memberData":["a"]})",
         "Couldn't assign value to 'memberData' of type map because the input not a structure."},
        {"record for a whole value", &invitation, "[]",
         "Couldn't assign value to 'ReceivedInvitationDto' of type ReceivedInvitationDto because the input not a "
         "structure."},
        {"no value at all", &invitation, "null", "A value for 'ReceivedInvitationDto' is required."},
        // Enumerations: names are case-sensitive, numbers must be declared.
        {"unknown name", &invitation, R"({"state":"Gone"})",
         "Gone is not a valid LobbyInvitationState enumeration value for 'state'."},
        {"name in another case", &invitation, R"({"invitationType":"LOBBY"})",
         "LOBBY is not a valid InvitationType enumeration value for 'invitationType'."},
        {"undeclared number", &invitation, R"({"restrictions":[{"restrictionCode":59}]})",
         "59 is not a valid EligibilityRestrictionCode enumeration value for 'restrictionCode'."},
        {"negative undeclared number", &invitation, R"({"state":-1})",
         "-1 is not a valid LobbyInvitationState enumeration value for 'state'."},
        // Huge numbers.
        {"2^64 for uint64", &invitation, R"({"fromSummonerId":18446744073709551616})",
         "Value 1.84467e+19 for 'fromSummonerId' of type uint64 is out of range"},
        {"20 digits in text for uint64", &invitation, R"({"fromSummonerId":"99999999999999999999"})",
         "Value 99999999999999999999 for 'fromSummonerId' of type uint64 is out of range"},
        {"negative for uint64", &invitation, R"({"fromSummonerId":-1})",
         "Value -1 for 'fromSummonerId' of type uint64 is out of range"},
        {"2^31 for int32", &invitation, R"({"gameConfig":{"queueId":2147483648}})",
         "Value 2147483648 for 'queueId' of type int32 is out of range"},
        {"1e300 for uint32", &participant, R"({"summonerLevel":1e300})",
         "Value 1e+300 for 'summonerLevel' of type uint32 is out of range"},
        {"128 for an optional int8", &participant, R"({"subteamIndex":128})",
         "Value 128 for 'subteamIndex' of type int8 is out of range"},
        {"fraction for int32", &participant, R"({"teamId":1.5})", ""},
        // Deep nesting: where a record is expected it fails at once; in a member the record does not
        // name it is ignored.
        {"deep list for a record", &invitation, R"({"gameConfig":)" + Nested(400) + "}",
         "Couldn't assign value to 'gameConfig' of type ReceivedInvitationGameConfigDto because the input not a "
         "structure."},
        {"deep list for a list of records", &invitation, R"({"restrictions":)" + Nested(400) + "}",
         "Couldn't assign value to 'restrictions' of type EligibilityRestriction because the input not a "
         "structure."},
        {"deep value in an unknown member", &invitation, R"({"extra":)" + Nested(400) + "}", ""},
        // Members that are missing, null or unknown are no failure.
        {"empty structure", &invitation, "{}", ""},
        {"null members", &invitation, R"({"gameConfig":null,"restrictions":[null],"state":null})", ""},
        {"unknown members", &participant, R"({"SummonerId":"x","botUuid2":[],"":{}})", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const MaybeType<Failure, void> result = (*row.read)(JsonValue(row.json));
        if (row.message.empty()) {
            EXPECT_FALSE(result.IsFailed()) << result.GetFailure().GetMessage();
        } else {
            ASSERT_TRUE(result.IsFailed());
            EXPECT_EQ(std::string(result.GetFailure().GetMessage()), row.message);
            EXPECT_EQ(result.GetFailure().GetCode(), 0);
        }
    }
}

TEST(RecordEquality, ComparesEveryFieldButTheSkippedOnes)
{
    using Change = std::function<void(LobbyParticipantDto&)>;
    struct Row {
        const char* label;
        Change change;
        bool equal;
    };
    const std::vector<Row> rows = {
        {"nothing", [](LobbyParticipantDto&) {}, true},
        {"skipped flag", [](LobbyParticipantDto& m) { m.autoFillProtectedForRemedy = false; }, true},
        {"skipped text", [](LobbyParticipantDto& m) { m.botUuid = "other"; }, true},
        {"first field", [](LobbyParticipantDto& m) { m.summonerId = 43; }, false},
        {"last compared field", [](LobbyParticipantDto& m) { m.botPosition = "MIDDLE"; }, false},
        {"enumeration", [](LobbyParticipantDto& m) { m.botDifficulty = LobbyBotDifficulty::EASY; }, false},
        {"optional number absent", [](LobbyParticipantDto& m) { m.intraSubteamPosition.reset(); }, false},
        {"optional text absent against empty", [](LobbyParticipantDto& m) { m.strawberryMapId.reset(); }, false},
        {"optional map absent against held", [](LobbyParticipantDto& m) { m.memberData.reset(); }, false},
        {"map value", [](LobbyParticipantDto& m) { (*m.memberData)["b"] = "x"; }, false},
        {"map key", [](LobbyParticipantDto& m) { m.memberData->erase("b"); (*m.memberData)["c"] = ""; }, false},
        {"map built in another order",
         [](LobbyParticipantDto& m) {
             std::unordered_map<std::string, std::string> rebuilt;
             rebuilt.reserve(64);
             rebuilt["b"] = "";
             rebuilt["a"] = "1";
             m.memberData = rebuilt;
         },
         true},
        {"framework string in a nested record", [](LobbyParticipantDto& m) { m.playerSlots[0].perks = "{}"; }, false},
        {"list order", [](LobbyParticipantDto& m) { std::swap(m.playerSlots[0], m.playerSlots[1]); }, false},
        {"list length", [](LobbyParticipantDto& m) { m.playerSlots.pop_back(); }, false},
    };
    const LobbyParticipantDto base = SampleParticipant();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        LobbyParticipantDto changed = base;
        row.change(changed);
        EXPECT_EQ(changed == base, row.equal);
        EXPECT_EQ(base == changed, row.equal);
    }
}

TEST(RecordEquality, NestedRecordsCompareByTheirOwnDescription)
{
    // Restrictions inside an invitation: by every field, the map in any order.
    const ReceivedInvitationDto base = SampleInvitation();
    ReceivedInvitationDto same = base;
    same.restrictions[0].restrictionArgs = {{"current", "12"}, {"minLevel", "30"}};
    EXPECT_EQ(same, base);
    ReceivedInvitationDto later = base;
    later.restrictions[0].expiredTimestamp += 1;
    EXPECT_NE(later, base);
    ReceivedInvitationDto reordered = base;
    std::swap(reordered.restrictions[0], reordered.restrictions[1]);
    EXPECT_NE(reordered, base);
    ReceivedInvitationDto otherGame = base;
    otherGame.gameConfig.mapId = 12;
    EXPECT_NE(otherGame, base);

    // Optional records: absent against default, and held ones field by field.
    PlayerStatus status;
    PlayerStatus held;
    held.lastQueuedLobbyStatus = LobbyStatus{};
    EXPECT_FALSE(Equal(status, held));
    status.lastQueuedLobbyStatus = LobbyStatus{};
    EXPECT_TRUE(Equal(status, held));
    held.lastQueuedLobbyStatus->lobbyId = "";
    EXPECT_FALSE(Equal(status, held));
}

}  // namespace
}  // namespace Vesk::Client::Records
