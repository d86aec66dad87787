// The ready-made module services over the built-in modules' routes (telemetry, uptime reports,
// install and system settings), directory listings, the boundary record of an outgoing web request
// and the test for calls from outside the process.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <regex>

#include "foundation/log_message.h"
#include "plugin-manager/app_module.h"
#include "plugin-manager/module_templates.h"
#include "remoting/bindings/remoting_request.h"

namespace Vesk::Client {

namespace {

constexpr const char kTelemetryEvents[] = "/telemetry/v1/events/";
constexpr const char kTelemetryEventsV3[] = "/telemetry/v3/events/";
constexpr const char kTelemetryEventsOnce[] = "/telemetry/v3/events-once/";
constexpr const char kTelemetryCommonData[] = "/telemetry/v1/common-data/";
constexpr const char kSliStringDiagnostic[] = "/telemetry/v3/slis/add-string-diagnostic";
constexpr const char kNotifySuccess[] = "/telemetry/v3/uptime-tracking/notify-success";
constexpr const char kNotifyFailure[] = "/telemetry/v3/uptime-tracking/notify-failure";
constexpr const char kInstallSettings[] = "/data-store/v1/install-settings/";
constexpr const char kSystemSettings[] = "/data-store/v1/system-settings/";

// Seconds between 1601-01-01 and 1970-01-01.
constexpr uint64_t kFileTimeEpochOffsetSeconds = 11644473600ULL;

bool EqualsIgnoringCase(const std::string& a, const char* b)
{
    const size_t length = std::strlen(b);
    if (a.size() != length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

void ListDirectory(const std::string& directory, const std::regex* pattern, bool recursive,
                   std::vector<FileEntry>& out)
{
    std::error_code error;
    std::filesystem::directory_iterator entries(directory, error);
    if (error)
        return;
    for (const std::filesystem::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        std::error_code statusError;
        if (entry.is_directory(statusError)) {
            if (recursive && name != "." && name != "..")
                ListDirectory(directory + name + "/", pattern, recursive, out);
            continue;
        }
        const std::string path = directory + name;
        if (pattern != nullptr && !std::regex_match(path, *pattern))
            continue;
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0)
            continue;
        FileEntry file;
        file.path = path;
        file.size = static_cast<uint64_t>(info.st_size);
        file.lastWriteTime = (static_cast<uint64_t>(info.st_mtim.tv_sec) + kFileTimeEpochOffsetSeconds) * 10'000'000ULL +
                             static_cast<uint64_t>(info.st_mtim.tv_nsec) / 100;
        if ((info.st_mode & S_IWUSR) == 0)
            file.attributes |= 0x01;
        if (!name.empty() && name[0] == '.')
            file.attributes |= 0x02;
        if (file.attributes == 0)
            file.attributes = 0x80;
        out.push_back(std::move(file));
    }
}

}  // namespace

// ---- Telemetry

BindingProperty AppModuleTelemetryEventSender::EventDataValue(const TelemetryEventData& data)
{
    BindingProperty value = BindingProperty::NewStructure();
    for (const auto& [key, text] : data)
        value[key].SetString(text);
    return value;
}

std::future<MaybeType<Failure, void>> AppModuleTelemetryEventSender::SendEvent(const std::string& eventType,
                                                                              const TelemetryEventData& data)
{
    std::promise<MaybeType<Failure, void>> outcome;
    outcome.set_value(owner.SendLocalRequestVoid(kHttpMethodPost, kTelemetryEvents + eventType, EventDataValue(data)));
    return outcome.get_future();
}

void AppModuleTelemetryEventSender::SendEventV3(const std::string& eventName, const TelemetryEventData& data)
{
    (void)owner.SendLocalRequestVoid(kHttpMethodPost, kTelemetryEventsV3 + eventName, EventDataValue(data));
}

void AppModuleTelemetryEventSender::SendEventOnce(const std::string& eventName, const std::string& key,
                                                  const TelemetryEventData& data)
{
    (void)owner.SendLocalRequestVoid(kHttpMethodPost, kTelemetryEventsOnce + eventName + "/" + key, EventDataValue(data));
}

void AppModuleTelemetryEventSender::PostTelemetryCommonData(const std::string& dataName, const std::string& value)
{
    (void)owner.SendLocalRequestVoid(kHttpMethodPost, kTelemetryCommonData + dataName, value);
}

void AppModuleTelemetryEventSender::AddSliStringDiagnostic(const std::string& key, const std::string& value)
{
    BindingProperty record = BindingProperty::NewStructure();
    record["key"].SetString(key);
    record["value"].SetString(value);
    (void)owner.SendLocalRequestVoid(kHttpMethodPatch, kSliStringDiagnostic, record);
}

void AppModuleUptimeNotifier::NotifySuccess(const std::string& availabilityItemName)
{
    BindingProperty record = BindingProperty::NewStructure();
    record["availabilityItemName"].SetString(availabilityItemName);
    (void)owner.SendLocalRequestVoid(kHttpMethodPost, kNotifySuccess, record);
}

void AppModuleUptimeNotifier::NotifyFailure(const std::string& availabilityItemName, const std::string& failureInfo)
{
    BindingProperty record = BindingProperty::NewStructure();
    record["availabilityItemName"].SetString(availabilityItemName);
    record["failureInfo"].SetString(failureInfo);
    (void)owner.SendLocalRequestVoid(kHttpMethodPost, kNotifyFailure, record);
}

// ---- Settings

MaybeType<Failure, BindingProperty> AppModule::GetInstallSetting(const std::string& path)
{
    return RequestLocal<BindingProperty>(kHttpMethodGet, kInstallSettings + path);
}

MaybeType<Failure, BindingProperty> AppModule::GetSystemSetting(const std::string& path)
{
    return RequestLocal<BindingProperty>(kHttpMethodGet, kSystemSettings + path);
}

bool AppModule::SetInstallSetting(const std::string& path, const BindingProperty& value)
{
    return !SendLocalRequestVoid(kHttpMethodPost, kInstallSettings + path, value).IsFailed();
}

// ---- Outgoing web requests

void AppModule::ToCoreApiExternalWebRequest(const ExternalWebRequest& request, CoreApiExternalWebRequest& out,
                                            std::vector<const char*>& pairs) const
{
    out.method = request.method >= 1 && request.method <= 8 ? request.method : 0;
    out.url = request.url.c_str();
    out.timeoutSeconds = request.timeoutSeconds;
    pairs.clear();
    bool hasAgent = false;
    for (const auto& [headerName, value] : request.headers)
        hasAgent = hasAgent || EqualsIgnoringCase(headerName, "user-agent");
    pairs.reserve(2 * (request.headers.size() + (hasAgent ? 0 : 1)));
    if (!hasAgent) {
        pairs.push_back("user-agent");
        pairs.push_back(userAgent.c_str());
    }
    for (const auto& [headerName, value] : request.headers) {
        pairs.push_back(headerName.c_str());
        pairs.push_back(value.c_str());
    }
    out.headerPairs = pairs.empty() ? nullptr : pairs.data();
    out.headerPairCount = pairs.size() / 2;
    out.body = request.body.c_str();
    out.bodyLength = static_cast<int32_t>(request.body.size());
    out.finalFlag = request.flag;
}

bool IsRequestFromOutside(const AppModule&, const HttpBaseTransportRequest* request)
{
    return request == nullptr || !request->headers.empty();
}

// ---- Directory listings

void NormalizeDirectoryPath(std::string& directory)
{
    const bool network = directory.size() >= 2 && directory[0] == '\\' && directory[1] == '\\';
    std::string normal;
    normal.reserve(directory.size() + 1);
    for (char c : directory) {
        if (c == '\\')
            c = '/';
        if (c == '/' && !normal.empty() && normal.back() == '/')
            continue;
        normal.push_back(c);
    }
    if (!normal.empty() && normal.back() != '/')
        normal.push_back('/');
    if (network && !normal.empty() && normal[0] == '/')
        normal.replace(0, 1, "\\\\");
    directory = std::move(normal);
}

bool ListFilesMatching(const std::string& directory, const std::string& pattern, bool recursive,
                       std::vector<FileEntry>& out)
{
    std::string top = directory;
    NormalizeDirectoryPath(top);
    std::optional<std::regex> expression;
    if (!pattern.empty()) {
        try {
            expression.emplace(pattern, std::regex::ECMAScript);
        } catch (const std::regex_error&) {
            LogMessage(kLogLevelError, kLogCategoryDbg, "ListFilesMatching: \"%s\" is not a valid pattern.",
                       pattern.c_str());
            return false;
        }
    }
    std::error_code error;
    if (!std::filesystem::is_directory(top, error))
        return false;
    ListDirectory(top, expression ? &*expression : nullptr, recursive, out);
    return true;
}

}  // namespace Vesk::Client
