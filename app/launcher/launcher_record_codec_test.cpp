// Records written through a recording writer table and read from chains of library events.
#include "app/launcher/launcher_record_codec.h"

#include <gtest/gtest.h>

namespace Vesk::Client {
namespace {

// A writer table that spells every entry it receives as a token.
struct RecordingWriter {
    LibraryValueWriter table{};
    std::vector<std::string> tokens;

    static RecordingWriter& Of(LibraryValueWriter* writer) { return *reinterpret_cast<RecordingWriter*>(writer); }

    RecordingWriter()
    {
        table.Null = [](LibraryValueWriter* w) { Of(w).tokens.push_back("null"); };
        table.Bool = [](LibraryValueWriter* w, bool v) { Of(w).tokens.push_back(v ? "true" : "false"); };
        table.Signed = [](LibraryValueWriter* w, int64_t v) { Of(w).tokens.push_back("i" + std::to_string(v)); };
        table.Unsigned = [](LibraryValueWriter* w, uint64_t v) { Of(w).tokens.push_back("u" + std::to_string(v)); };
        table.String = [](LibraryValueWriter* w, const char* t, size_t n) {
            Of(w).tokens.push_back("s:" + std::string(t, n));
        };
        table.JsonText = [](LibraryValueWriter* w, const char* t, size_t n) {
            Of(w).tokens.push_back("j:" + std::string(t, n));
        };
        table.ListBegin = [](LibraryValueWriter* w, size_t n) { Of(w).tokens.push_back("[" + std::to_string(n)); };
        table.ListEnd = [](LibraryValueWriter* w) { Of(w).tokens.push_back("]"); };
        table.MapBegin = [](LibraryValueWriter* w, size_t n) { Of(w).tokens.push_back("<" + std::to_string(n)); };
        table.MapEnd = [](LibraryValueWriter* w) { Of(w).tokens.push_back(">"); };
        table.MapKey = [](LibraryValueWriter* w, const char* t, size_t n) {
            Of(w).tokens.push_back("k:" + std::string(t, n));
        };
        table.RecordBegin = [](LibraryValueWriter* w, size_t n) { Of(w).tokens.push_back("{" + std::to_string(n)); };
        table.RecordEnd = [](LibraryValueWriter* w) { Of(w).tokens.push_back("}"); };
        table.FieldName = [](LibraryValueWriter* w, const char* t, size_t n) {
            Of(w).tokens.push_back("f:" + std::string(t, n));
        };
    }

    template <typename T>
    std::string Write(const T& value)
    {
        tokens.clear();
        WriteLibraryValue(value, table);
        std::string joined;
        for (const std::string& token : tokens)
            joined += (joined.empty() ? "" : " ") + token;
        return joined;
    }
};
static_assert(offsetof(RecordingWriter, table) == 0);

LibraryReadEvent Field(uint32_t index)
{
    LibraryReadEvent event;
    event.kind = static_cast<uint32_t>(LibraryValueKind::RecordField);
    event.field.index = index;
    return event;
}
LibraryReadEvent NullOf(LibraryValueKind kind)
{
    LibraryReadEvent event;
    event.kind = static_cast<uint32_t>(kind);
    event.isNull = true;
    return event;
}
LibraryReadEvent Text(const char* text, LibraryValueKind kind = LibraryValueKind::String)
{
    LibraryReadEvent event;
    event.kind = static_cast<uint32_t>(kind);
    event.value.text = text;
    event.value.length = std::char_traits<char>::length(text);
    return event;
}
LibraryReadEvent Double(double value)
{
    LibraryReadEvent event;
    event.kind = static_cast<uint32_t>(LibraryValueKind::Double);
    event.value.doubleValue = value;
    return event;
}
LibraryReadEvent Signed(int64_t value)
{
    LibraryReadEvent event;
    event.kind = static_cast<uint32_t>(LibraryValueKind::Signed);
    event.value.signedValue = value;
    return event;
}
LibraryReadEvent Element(uint64_t index, uint64_t count)
{
    LibraryReadEvent event;
    event.kind = static_cast<uint32_t>(LibraryValueKind::ListElement);
    event.list = {index, count};
    return event;
}
LibraryReadEvent Entry(const char* key, uint64_t count)
{
    LibraryReadEvent event;
    event.kind = static_cast<uint32_t>(LibraryValueKind::MapEntry);
    event.map = {key, std::char_traits<char>::length(key), count};
    return event;
}

template <typename T>
bool Read(T& target, const std::vector<LibraryReadEvent>& chain)
{
    return ReadLibraryValuePath(LibraryDescriptorOf<T>(), &target, chain);
}

TEST(LibraryRecordWriteTest, RecordsOptionalsListsAndMaps)
{
    RecordingWriter writer;
    EXPECT_EQ(writer.Write(std::optional<LibraryMessagingSession>()), "null");
    EXPECT_EQ(writer.Write(std::optional<LibraryMessagingSession>(LibraryMessagingSession{})),
              "{3 f:state s:Disconnected f:token s: f:tokenType s:Unavailable }");

    LibrarySignOnAuthorizationResponse response;
    response.authorization.accessToken = {5, {"openid", "offline"}, "at"};
    response.authorization.idToken = {6, "it"};
    response.authorization.isDPoPBound = true;
    response.country = "XX";
    EXPECT_EQ(writer.Write(response),
              "{3 f:authorization {3 f:accessToken {3 f:expiry u5 f:scopes [2 s:openid s:offline ] f:token s:at } "
              "f:idToken {2 f:expiry u6 f:token s:it } f:isDPoPBound true } f:country s:XX f:type s: }");

    LibraryMessagingMessage message;
    message.timestamp = -3;
    EXPECT_EQ(writer.Write(message),
              "{7 f:ackRequired false f:id s: f:payload s: f:resource s: f:service s: f:timestamp i-3 f:version s: }");

    std::optional<LibraryJsonMap> map(LibraryJsonMap{{"a", {"[1]"}}});
    EXPECT_EQ(writer.Write(map), "<1 k:a j:[1] >");
    EXPECT_EQ(writer.Write(std::optional<LibraryJsonMap>()), "null");
    EXPECT_EQ(writer.Write(std::optional<LibraryJsonValue>(LibraryJsonValue{"{}"})), "j:{}");
    EXPECT_EQ(writer.Write(std::optional<std::string>()), "null");
}

TEST(LibraryRecordReadTest, OptionalRecordIsEngagedWithDefaultsAtItsFirstEvent)
{
    std::optional<LibraryMessagingSession> session;
    ASSERT_TRUE(Read(session, {NullOf(LibraryValueKind::RecordField)}));
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->state, "Disconnected");
    EXPECT_EQ(session->token, "");
    EXPECT_EQ(session->tokenType, "Unavailable");

    ASSERT_TRUE(Read(session, {Field(1), Text("tok")}));
    ASSERT_TRUE(Read(session, {Field(1), NullOf(LibraryValueKind::String)}));  // null keeps the value
    EXPECT_EQ(session->token, "tok");

    std::optional<LibraryConfigurationStatus> status;
    ASSERT_TRUE(Read(status, {Field(1), Double(1.5e19)}));
    EXPECT_EQ(status->readiness, "NotReady");
    EXPECT_EQ(status->updateId, 15000000000000000000u);

    std::optional<LibrarySignOnConfigReadyState> ready;
    EXPECT_FALSE(Read(ready, {Text("x")}));  // a record is not read from a string
    EXPECT_FALSE(ready.has_value());         // and a refused event engages nothing
}

TEST(LibraryRecordReadTest, IntegerFieldsFromEachKind)
{
    struct Row {
        const char* name;
        LibraryReadEvent event;
        bool accepted;
        int64_t value;
    };
    const Row rows[] = {
        {"signed", Signed(-7), true, -7},
        {"double truncated", Double(3.9), true, 3},
        {"negative double", Double(-2.5), true, -2},
        {"huge double", Double(1e300), false, 0},
        {"decimal text", Text("1234"), true, 1234},
        {"negative text", Text("-12"), true, -12},
        {"empty text", Text(""), true, 0},
        {"letter after digits", Text("12a"), false, 0},
        {"too large", Text("9223372036854775808"), false, 0},
        {"json text", Text("5", LibraryValueKind::JsonText), false, 0},
        {"bool", NullOf(LibraryValueKind::Bool), false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LibraryMessagingMessage message;
        message.timestamp = 99;
        EXPECT_EQ(Read(message, {Field(5), row.event}), row.accepted);
        EXPECT_EQ(message.timestamp, row.accepted ? row.value : 99);
    }

    LibrarySignOnAccount account;
    EXPECT_TRUE(Read(account, {Field(0), Double(9223372036854775808.0)}));
    EXPECT_EQ(account.currentAccountId, 9223372036854775808u);
    EXPECT_FALSE(Read(account, {Field(0), Double(-1.0)}));
    EXPECT_TRUE(Read(account, {Field(0), Text("18446744073709551615")}));
    EXPECT_EQ(account.currentAccountId, 18446744073709551615u);
    EXPECT_FALSE(Read(account, {Field(0), Text("-1")}));
}

TEST(LibraryRecordReadTest, ListsAndMapsAreSizedByTheirFirstEvent)
{
    LibrarySignOnAuthorizationResponse response;
    ASSERT_TRUE(Read(response, {Field(0), Field(0), Field(1), Element(2, 5), Text("email")}));
    const std::vector<std::string>& scopes = response.authorization.accessToken.scopes;
    ASSERT_EQ(scopes.size(), 5u);
    EXPECT_EQ(scopes[2], "email");
    ASSERT_TRUE(Read(response, {Field(0), Field(0), Field(1), Element(4, 5), Text("last")}));
    EXPECT_EQ(scopes.size(), 5u);
    EXPECT_EQ(scopes[4], "last");
    EXPECT_FALSE(Read(response, {Field(0), Field(0), Field(1), Element(5, 5), Text("past the end")}));
    EXPECT_FALSE(Read(response, {Field(0), Field(3)}));              // no such field
    EXPECT_FALSE(Read(response, {Field(1), Text("XX"), Text("y")}));  // nothing open after a scalar

    std::optional<LibraryJsonMap> map;
    ASSERT_TRUE(Read(map, {Entry("a", 3), Text("{\"b\":1}", LibraryValueKind::JsonText)}));
    ASSERT_TRUE(map.has_value());
    EXPECT_GE(map->bucket_count(), 3u);
    EXPECT_EQ(map->at("a").text, "{\"b\":1}");
    EXPECT_FALSE(Read(map, {Entry("c", 3), Text("plain")}));  // a map's values are JSON text

    std::optional<std::string> text;
    ASSERT_TRUE(Read(text, {NullOf(LibraryValueKind::String)}));
    EXPECT_EQ(text, std::optional<std::string>(""));
}

}  // namespace
}  // namespace Vesk::Client
