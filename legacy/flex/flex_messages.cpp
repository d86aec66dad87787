// The flex message classes, message ids and message builders.
#include "legacy/flex/flex_messages.h"

#include <cstdio>
#include <mutex>

#include "foundation/clocks.h"
#include "foundation/system/string_utils.h"
#include "foundation/system/system_information.h"
#include "foundation/system_info.h"
#include "legacy/rtmp/rtmp_connection.h"

namespace Vesk::RTMP {

using namespace Vesk::AMF;

namespace {

// The type hints of the declared members, by kind.
const AmfTypeHint* Hint(int32_t kind)
{
    static const AmfTypeHint hints[] = {{0, nullptr, nullptr}, {2, nullptr, nullptr}, {4, nullptr, nullptr},
                                        {5, nullptr, nullptr}, {12, nullptr, nullptr}};
    for (const auto& hint : hints)
        if (hint.kind == kind)
            return &hint;
    return &AmfTypeHint::None();
}

struct Member {
    const char* name;
    int32_t kind;
};

// A definition that copies its parent's members, then adds its own; an existing registration of
// the name is used instead.
SharedTraits Declare(const char* className, const SharedTraits& parent, std::initializer_list<Member> members)
{
    if (auto existing = FindClass(className))
        return existing;
    auto traits = std::make_shared<Amf3Traits>();
    traits->className = className;
    if (parent) {
        traits->sealedNames = parent->sealedNames;
        traits->hints = parent->hints;
    }
    for (const auto& member : members)
        traits->AddSealed(member.name, Hint(member.kind));
    return RegisterClass(std::move(traits));
}

}  // namespace

SharedTraits GetAbstractMessageClass()
{
    static const SharedTraits traits = Declare(kAbstractMessageClassName, nullptr,
                                               {{"body", 0},
                                                {"clientId", 4},
                                                {"destination", 4},
                                                {"headers", 12},
                                                {"messageId", 4},
                                                {"timestamp", 5},
                                                {"timeToLive", 5}});
    return traits;
}

SharedTraits GetAsyncMessageClass()
{
    static const SharedTraits traits =
        Declare(kAsyncMessageClassName, GetAbstractMessageClass(), {{"correlationId", 4}});
    return traits;
}

SharedTraits GetCommandMessageClass()
{
    static const SharedTraits traits = Declare(kCommandMessageClassName, GetAsyncMessageClass(), {{"operation", 2}});
    return traits;
}

SharedTraits GetRemotingMessageClass()
{
    static const SharedTraits traits =
        Declare(kRemotingMessageClassName, GetAbstractMessageClass(), {{"source", 4}, {"operation", 4}});
    return traits;
}

SharedTraits GetAuthenticationCredentialsClass()
{
    static const SharedTraits traits = Declare(kAuthenticationCredentialsClassName, nullptr,
                                               {{"macAddress", 4},
                                                {"authToken", 4},
                                                {"userInfoTokenJwe", 4},
                                                {"ombrelSessionToken", 4},
                                                {"sessionIpToken", 4},
                                                {"domain", 4},
                                                {"securityAnswer", 4},
                                                {"oldPassword", 4},
                                                {"clientVersion", 4},
                                                {"locale", 4},
                                                {"username", 4},
                                                {"partnerCredentials", 4},
                                                {"operatingSystem", 4},
                                                {"password", 4}});
    return traits;
}

std::string MakeFlexMessageId()
{
    const uint32_t counter = FlexMessageCounter().fetch_add(1);
    const uint32_t prefix = FlexMessageIdPrefix().load();
    return std::to_string(prefix) + "-" + std::to_string(counter);
}

Amf3Item MakeCommandMessage(const std::string& correlationId, int32_t operation)
{
    const std::string id = MakeFlexMessageId();
    Amf3Item message = MakeAmf3Object(GetCommandMessageClass());
    auto object = message.AsObject();
    object->SetMember("messageId", MakeAmf3String(id));
    object->SetMember("correlationId", MakeAmf3String(correlationId));
    object->SetMember("operation", Amf3Item::Integer(operation));
    return message;
}

Amf3Item MakeRemotingMessage()
{
    const std::string id = MakeFlexMessageId();
    Amf3Item message = MakeAmf3Object(GetRemotingMessageClass());
    auto object = message.AsObject();
    object->SetMember("messageId", MakeAmf3String(id));
    // Milliseconds of the process's monotonic clock, as the service has always been sent.
    object->SetMember("timestamp", Amf3Item::Date(GetMonotonicTimeMs()));
    return message;
}

std::string FormatMacAddresses(const std::vector<std::array<uint8_t, 6>>& addresses)
{
    std::vector<std::string> texts;
    for (const auto& address : addresses) {
        char text[13];
        std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", address[0], address[1], address[2], address[3],
                      address[4], address[5]);
        texts.emplace_back(text);
    }
    return JoinStrings(texts, ",");
}

std::string FormatMacAddresses()
{
    return FormatMacAddresses(GetMacAddresses());
}

namespace {

void AppendJsonString(std::string& out, const std::string& text)
{
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

}  // namespace

std::string OperatingSystemJson(const OperatingSystemDescription& description)
{
    const std::pair<const char*, const std::string*> members[] = {
        {"buildNumber", &description.buildNumber}, {"edition", &description.edition},
        {"platform", &description.platform},       {"versionMajor", &description.versionMajor},
        {"versionMinor", &description.versionMinor}};
    std::string json = "{";
    for (const auto& [name, value] : members) {
        if (json.size() > 1)
            json += ',';
        AppendJsonString(json, name);
        json += ':';
        AppendJsonString(json, *value);
    }
    return json + "}";
}

OperatingSystemDescription DescribeOperatingSystem()
{
    OperatingSystemDescription description;
    description.platform = "Linux";
    OperatingSystemInfo info;
    if (!GetOperatingSystemInfo(info))
        return description;  // the members the query did not fill stay empty
    if (!info.name.empty())
        description.platform = info.name;
    // The kernel release "6.1.0-18-amd64": major and minor are its first two numbers.
    const auto numbers = SplitString(info.version.substr(0, info.version.find_first_not_of("0123456789.")), ".");
    if (!numbers.empty())
        description.versionMajor = numbers[0];
    if (numbers.size() > 1)
        description.versionMinor = numbers[1];
    description.edition = info.edition;
    description.buildNumber = info.build;
    return description;
}

std::string GetOperatingSystemJson()
{
    return OperatingSystemJson(DescribeOperatingSystem());
}

}  // namespace Vesk::RTMP
