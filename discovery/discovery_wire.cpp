// Request building, the registration document and the reading of fetch answers.
#include "discovery/discovery_wire.h"

#include <cstdlib>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "foundation/encodings.h"
#include "foundation/json_document.h"

namespace Vesk::Discovery {
namespace {

constexpr const char* kUserAgentName = "VeskServiceDiscovery/0.4.1";
constexpr std::string_view kBlanks = " \t\n\r\f\v";

using JsonValue = rapidjson::Value;
using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

std::string_view Trim(std::string_view text)
{
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

void WriteString(JsonWriter& writer, const std::string& text)
{
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

void WriteMember(JsonWriter& writer, const char* name, const std::string& value)
{
    writer.Key(name);
    WriteString(writer, value);
}

void WritePort(JsonWriter& writer, const char* name, uint16_t port)
{
    writer.Key(name);
    writer.StartObject();
    WriteMember(writer, "@enabled", port != 0 ? "true" : "false");
    WriteMember(writer, "$", std::to_string(port));
    writer.EndObject();
}

// A missing member, or any lookup on a value that is not an object, gives null.
const JsonValue* Member(const JsonValue* value, const char* name)
{
    if (value == nullptr || !value->IsObject())
        return nullptr;
    const auto found = value->FindMember(name);
    return found == value->MemberEnd() ? nullptr : &found->value;
}

// The member's text when it is a JSON string, else the empty text.
std::string StringMember(const JsonValue* value, const char* name)
{
    const JsonValue* member = Member(value, name);
    if (member == nullptr || !member->IsString())
        return {};
    return std::string(member->GetString(), member->GetStringLength());
}

void SplitVipAddresses(const std::string& text, std::vector<std::string>& out)
{
    out.clear();
    if (text.empty())
        return;
    size_t start = text[0] == '[' ? 1 : 0;
    while (start < text.size()) {
        size_t end = text.find_first_of(",]", start);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// "@enabled" exactly "true": the leading decimal number of "$" (0 when "$" is not a string),
// kept to 16 bits. Otherwise the port stays as it was.
void ReadPort(const JsonValue* object, const char* name, uint16_t& port)
{
    const JsonValue* portObject = Member(object, name);
    if (StringMember(portObject, "@enabled") != "true")
        return;
    const JsonValue* number = Member(portObject, "$");
    if (number == nullptr || !number->IsString()) {
        port = 0;
        return;
    }
    const long long value = std::strtoll(number->GetString(), nullptr, 10);
    port = static_cast<uint16_t>(static_cast<unsigned long long>(value) & 0xFFFFu);
}

void ReadInstanceObject(const JsonValue& object, InstanceMap& instances, const std::string& appName)
{
    const std::string hostName = StringMember(&object, "hostName");
    if (hostName.empty())
        return;
    InstanceInfo& record = instances[hostName];
    record.hostName = hostName;
    record.app = appName;
    record.ipAddr = StringMember(&object, "ipAddr");
    SplitVipAddresses(StringMember(&object, "vipAddress"), record.vipAddresses);
    record.status = ReadInstanceStatus(StringMember(&object, "status"));
    ReadPort(&object, "port", record.port);
    ReadPort(&object, "securePort", record.securePort);

    const JsonValue* dataCenter = Member(&object, "dataCenterInfo");
    record.dataCenterName = ReadDataCenterName(StringMember(dataCenter, "name"));
    if (record.dataCenterName == DataCenterName::Amazon) {
        const JsonValue* cloud = Member(dataCenter, "metadata");
        record.amiLaunchIndex = StringMember(cloud, "amiLaunchIndex");
        record.localHostName = StringMember(cloud, "localHostName");
        record.availabilityZone = StringMember(cloud, "availabilityZone");
        record.instanceId = StringMember(cloud, "instanceId");
        record.publicIpv4 = StringMember(cloud, "publicIpv4");
        record.publicHostName = StringMember(cloud, "publicHostName");
        record.amiManifestPath = StringMember(cloud, "amiManifestPath");
        record.localIpv4 = StringMember(cloud, "localIpv4");
        record.hostname = StringMember(cloud, "hostname");
        record.amiId = StringMember(cloud, "amiId");
        record.instanceType = StringMember(cloud, "instanceType");
    }

    const JsonValue* lease = Member(Member(&object, "leaseInfo"), "durationInSecs");
    if (lease != nullptr && lease->IsInt64())
        record.leaseDurationInSecs = static_cast<int32_t>(static_cast<uint32_t>(lease->GetInt64()));
    else if (lease != nullptr && lease->IsUint64())
        record.leaseDurationInSecs = static_cast<int32_t>(static_cast<uint32_t>(lease->GetUint64()));
    else
        record.leaseDurationInSecs = 0;

    record.metadata.clear();
    const JsonValue* metadata = Member(&object, "metadata");
    if (metadata != nullptr && metadata->IsObject()) {
        for (auto it = metadata->MemberBegin(); it != metadata->MemberEnd(); ++it) {
            if (it->value.IsString() && it->value.GetStringLength() > 0) {
                record.metadata[std::string(it->name.GetString(), it->name.GetStringLength())] =
                    std::string(it->value.GetString(), it->value.GetStringLength());
            }
        }
    }
}

void ReadApplicationObject(const JsonValue* application, const InstanceMapLookup& mapFor)
{
    const std::string name = StringMember(application, "name");
    if (name.empty())
        return;
    InstanceMap& instances = mapFor(LowerAscii(name));
    const JsonValue* list = Member(application, "instance");
    if (list == nullptr)
        return;
    if (list->IsArray()) {
        for (const JsonValue& element : list->GetArray())
            ReadInstanceObject(element, instances, name);
    } else if (list->IsObject()) {
        ReadInstanceObject(*list, instances, name);
    }
}

bool Parse(rapidjson::Document& document, std::string_view body, std::string* error)
{
    ParseJsonDocument(document, body.data(), body.size());
    if (!document.HasParseError())
        return true;
    if (error != nullptr)
        *error = rapidjson::GetParseError_En(document.GetParseError());
    return false;
}

}  // namespace

const char* RequestKindName(RequestKind kind)
{
    switch (kind) {
    case RequestKind::Register: return "Register";
    case RequestKind::Unregister: return "Unregister";
    case RequestKind::Heartbeat: return "Heartbeat";
    case RequestKind::FetchApp: return "FetchApp";
    case RequestKind::FetchAll: return "FetchAll";
    }
    return "";
}

std::string LowerAscii(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

WireRequest BuildWireRequest(RequestKind kind, const std::string& base, const RequestTarget& target,
                             const WireSettings& settings)
{
    WireRequest request;
    // The application goes into the path escaped like the instance, so that no text of a caller
    // can change the path or add a query.
    const std::string app = PercentEncode(target.application);
    switch (kind) {
    case RequestKind::FetchAll:
        request.method = "GET";
        request.url = base + "/apps";
        request.headers.push_back("Accept: application/json");
        if (!target.etag.empty())
            request.headers.push_back("If-None-Match: " + target.etag);
        break;
    case RequestKind::FetchApp:
        request.method = "GET";
        request.url = base + (settings.federated ? "/federated" : "") + "/apps/" + app;
        if (!settings.location.empty())
            request.url += "?location=" + settings.location;
        if (settings.federated)
            request.url += settings.location.empty() ? "?federated=true" : "&federated=true";
        request.headers.push_back("Accept: application/json");
        if (!target.etag.empty())
            request.headers.push_back("If-None-Match: " + target.etag);
        break;
    case RequestKind::Register:
        request.method = "POST";
        request.url = base + "/apps/" + app;
        request.headers.push_back("Content-Type: application/json");
        if (target.record != nullptr)
            request.body = WriteRegistrationDocument(*target.record);
        break;
    case RequestKind::Heartbeat:
        request.method = "PUT";
        request.url = base + "/apps/" + app + "/" + PercentEncode(target.instance) +
                      "/status?value=" + InstanceStatusText(target.heartbeatStatus);
        request.headers.push_back("Content-Type: application/json");
        break;
    case RequestKind::Unregister:
        request.method = "DELETE";
        request.url = base + "/apps/" + app + "/" + PercentEncode(target.instance);
        break;
    }
    std::string agent = std::string("User-Agent: ") + kUserAgentName;
    if (!settings.userAgentProduct.empty() && !settings.userAgentVersion.empty())
        agent += " " + settings.userAgentProduct + "/" + settings.userAgentVersion;
    request.headers.push_back(std::move(agent));
    return request;
}

std::string WriteRegistrationDocument(const InstanceInfo& info)
{
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    writer.StartObject();
    writer.Key("instance");
    writer.StartObject();
    WriteMember(writer, "hostName", info.hostName);
    WriteMember(writer, "app", info.app);
    WriteMember(writer, "ipAddr", info.ipAddr);
    WriteMember(writer, "status", InstanceStatusText(info.status));
    std::string vip;
    for (size_t i = 0; i < info.vipAddresses.size(); ++i) {
        if (i > 0)
            vip += ",";
        vip += info.vipAddresses[i];
    }
    WriteMember(writer, "vipAddress", vip);
    WritePort(writer, "port", info.port);
    WritePort(writer, "securePort", info.securePort);

    writer.Key("dataCenterInfo");
    writer.StartObject();
    WriteMember(writer, "name", DataCenterNameText(info.dataCenterName));
    if (info.dataCenterName == DataCenterName::Amazon) {
        writer.Key("metadata");
        writer.StartObject();
        WriteMember(writer, "ami-launch-index", info.amiLaunchIndex);
        WriteMember(writer, "local-hostname", info.localHostName);
        WriteMember(writer, "availability-zone", info.availabilityZone);
        WriteMember(writer, "instance-id", info.instanceId);
        WriteMember(writer, "public-ipv4", info.publicIpv4);
        WriteMember(writer, "public-hostname", info.publicHostName);
        WriteMember(writer, "ami-manifest-path", info.amiManifestPath);
        WriteMember(writer, "local-ipv4", info.localIpv4);
        WriteMember(writer, "hostname", info.hostname);
        WriteMember(writer, "ami-id", info.amiId);
        WriteMember(writer, "instance-type", info.instanceType);
        writer.EndObject();
    }
    writer.EndObject();

    if (info.leaseDurationInSecs != 0) {
        writer.Key("leaseInfo");
        writer.StartObject();
        writer.Key("evictionDurationInSecs");
        writer.Int(info.leaseDurationInSecs);
        writer.EndObject();
    }
    if (!info.metadata.empty()) {
        writer.Key("metadata");
        writer.StartObject();
        for (const auto& [key, value] : info.metadata) {
            writer.Key(key.c_str());  // a key ends at its first NUL byte
            WriteString(writer, value);
        }
        writer.EndObject();
    }
    writer.EndObject();
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

void AddResponseHeaderLine(ResponseHeaders& headers, std::string_view line)
{
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return;
    const std::string name = LowerAscii(Trim(line.substr(0, colon)));
    const std::string_view value = Trim(line.substr(colon + 1));
    auto [it, inserted] = headers.try_emplace(name, value);
    if (!inserted) {
        it->second += ", ";
        it->second += value;
    }
}

bool ReadApplicationDocument(std::string_view body, const InstanceMapLookup& mapFor, std::string* error)
{
    rapidjson::Document document;
    if (!Parse(document, body, error))
        return false;
    ReadApplicationObject(Member(&document, "application"), mapFor);
    return true;
}

bool ReadFullFetchDocument(std::string_view body, const InstanceMapLookup& mapFor, std::string* error)
{
    rapidjson::Document document;
    if (!Parse(document, body, error))
        return false;
    const JsonValue* applications = Member(Member(&document, "applications"), "application");
    if (applications == nullptr)
        return true;
    if (applications->IsArray()) {
        for (const JsonValue& application : applications->GetArray())
            ReadApplicationObject(&application, mapFor);
    } else if (applications->IsObject()) {
        ReadApplicationObject(applications, mapFor);
    }
    return true;
}

}  // namespace Vesk::Discovery
