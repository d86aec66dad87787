// The declared flex classes, message ids and builders, and the machine texts of the login.
#include <gtest/gtest.h>

#include <thread>

#include "legacy/amf/testing/amf_test_util.h"
#include "legacy/flex/flex_messages.h"
#include "legacy/rtmp/rtmp_connection.h"

namespace Vesk::RTMP {
namespace {

using AMF::Testing::Describe;

std::vector<std::string> Kinds(const AMF::Amf3Traits& traits)
{
    std::vector<std::string> kinds;
    for (const auto* hint : traits.hints)
        kinds.push_back(std::to_string(hint->kind));
    return kinds;
}

TEST(FlexMessageClassesTest, DeclaredClassesAreRegisteredOnceWithTheirMembersInOrder)
{
    // Concurrent first uses agree on one definition.
    std::vector<AMF::SharedTraits> seen(4);
    {
        std::vector<std::jthread> threads;
        for (size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&seen, i] { seen[i] = GetCommandMessageClass(); });
    }
    for (const auto& traits : seen)
        EXPECT_EQ(traits, seen.front());

    struct Row {
        AMF::SharedTraits traits;
        const char* name;
        std::vector<std::string> members;
        std::vector<std::string> kinds;
    };
    const std::vector<std::string> abstractMembers = {"body",      "clientId",  "destination", "headers",
                                                      "messageId", "timestamp", "timeToLive"};
    const std::vector<std::string> abstractKinds = {"0", "4", "4", "12", "4", "5", "5"};
    auto plus = [](std::vector<std::string> list, std::initializer_list<std::string> more) {
        list.insert(list.end(), more);
        return list;
    };
    const Row rows[] = {
        {GetAbstractMessageClass(), kAbstractMessageClassName, abstractMembers, abstractKinds},
        {GetAsyncMessageClass(), kAsyncMessageClassName, plus(abstractMembers, {"correlationId"}),
         plus(abstractKinds, {"4"})},
        {GetCommandMessageClass(), kCommandMessageClassName, plus(abstractMembers, {"correlationId", "operation"}),
         plus(abstractKinds, {"4", "2"})},
        {GetRemotingMessageClass(), kRemotingMessageClassName, plus(abstractMembers, {"source", "operation"}),
         plus(abstractKinds, {"4", "4"})},
        {GetAuthenticationCredentialsClass(), kAuthenticationCredentialsClassName,
         {"macAddress", "authToken", "userInfoTokenJwe", "ombrelSessionToken", "sessionIpToken", "domain",
          "securityAnswer", "oldPassword", "clientVersion", "locale", "username", "partnerCredentials",
          "operatingSystem", "password"},
         std::vector<std::string>(14, "4")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(row.traits);
        EXPECT_EQ(row.traits->className, row.name);
        EXPECT_EQ(row.traits->sealedNames, row.members);
        EXPECT_EQ(Kinds(*row.traits), row.kinds);
        EXPECT_FALSE(row.traits->dynamic);
        EXPECT_FALSE(row.traits->externalizable);
        EXPECT_EQ(AMF::FindClass(row.name), row.traits);  // the registered definition itself
    }
}

TEST(FlexMessageClassesTest, AnEarlierRegistrationOfTheNameIsAdopted)
{
    // Whichever comes first, a registration made elsewhere or the getter, both see one definition.
    if (!AMF::FindClass(kAsyncMessageClassName)) {
        auto traits = std::make_shared<AMF::Amf3Traits>(*GetAbstractMessageClass());
        traits->className = kAsyncMessageClassName;
        static const AMF::AmfTypeHint text{4, nullptr, nullptr};
        traits->AddSealed("correlationId", &text);
        AMF::RegisterClass(traits);
    }
    EXPECT_EQ(GetAsyncMessageClass(), AMF::FindClass(kAsyncMessageClassName));
    EXPECT_EQ(GetCommandMessageClass()->sealedNames.size(), 9u);
}

TEST(FlexMessageBuildersTest, MessagesCarryConsecutiveIdsUnderTheConnectionPrefix)
{
    FlexMessageIdPrefix().store(4000000000u);
    FlexMessageCounter().store(0);
    const auto command = MakeCommandMessage("", kSubscribeOperation);
    const auto remoting = MakeRemotingMessage();
    EXPECT_EQ(Describe(command.AsObject()->GetMember("messageId")), "'4000000000-0'");
    EXPECT_EQ(Describe(remoting.AsObject()->GetMember("messageId")), "'4000000000-1'");

    EXPECT_EQ(command.AsObject()->GetClass(), GetCommandMessageClass());
    EXPECT_EQ(Describe(command.AsObject()->GetMember("correlationId")), "''");
    EXPECT_EQ(Describe(command.AsObject()->GetMember("operation")), "i0");
    EXPECT_EQ(Describe(command.AsObject()->GetMember("body")), "undefined");

    EXPECT_EQ(remoting.AsObject()->GetClass(), GetRemotingMessageClass());
    EXPECT_EQ(remoting.AsObject()->GetMember("timestamp").GetType(), AMF::Amf3Type::Date);
    EXPECT_EQ(remoting.AsObject()->GetClass()->FindSealed("correlationId"), -1);

    // A new prefix starts again at 0.
    FlexMessageIdPrefix().store(12);
    FlexMessageCounter().store(0);
    EXPECT_EQ(Describe(MakeCommandMessage("c", kChannelLoginOperation).AsObject()->GetMember("messageId")), "'12-0'");
}

TEST(FlexMachineTextsTest, HardwareAddressLists)
{
    struct Row {
        std::vector<std::array<uint8_t, 6>> addresses;
        const char* text;
    };
    const Row rows[] = {
        {{}, ""},
        {{{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}}, "001A2B3C4D5E"},
        {{{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}, {0xff, 0x01, 0x02, 0x03, 0x04, 0x0a}}, "001A2B3C4D5E,FF010203040A"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(FormatMacAddresses(row.addresses), row.text);
    }
    // The machine's own list has the same shape.
    const std::string local = FormatMacAddresses();
    EXPECT_EQ(local.find(' '), std::string::npos);
    if (!local.empty()) {
        EXPECT_EQ((local.size() + 1) % 13, 0u) << local;
    }
}

TEST(FlexMachineTextsTest, OperatingSystemJsonHasItsMembersInNameOrder)
{
    EXPECT_EQ(OperatingSystemJson({"Linux", "6", "1", "Debian GNU/Linux 12, x64", "#1 SMP"}),
              R"({"buildNumber":"#1 SMP","edition":"Debian GNU/Linux 12, x64","platform":"Linux",)"
              R"("versionMajor":"6","versionMinor":"1"})");
    // Empty members are still written; quotes and control characters are escaped.
    EXPECT_EQ(OperatingSystemJson({"", "", "", "say \"hi\"\\\n", ""}),
              R"({"buildNumber":"","edition":"say \"hi\"\\\u000a","platform":"",)"
              R"("versionMajor":"","versionMinor":""})");
    const std::string local = GetOperatingSystemJson();
    EXPECT_EQ(local.rfind("{\"buildNumber\":", 0), 0u) << local;
    EXPECT_NE(local.find("\"platform\":\"Linux\""), std::string::npos) << local;
}

}  // namespace
}  // namespace Vesk::RTMP
