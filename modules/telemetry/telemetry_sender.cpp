#include "modules/telemetry/telemetry_sender.h"

#include <unistd.h>

#include <cstdio>

#include "foundation/clocks.h"
#include "foundation/encodings.h"
#include "foundation/http/builtin_certificates.h"
#include "foundation/log_message.h"
#include "foundation/process/process.h"
#include "foundation/system/system_information.h"
#include "foundation/telemetry/sli_sink.h"
#include "foundation/telemetry/telemetry_data_writer.h"
#include "foundation/telemetry/telemetry_event_router.h"
#include "foundation/telemetry/uptime_tracker.h"
#include "modules/performance/performance.h"


namespace Vesk {
namespace {

// The built-in root of the collection service as PEM text: its DER bytes in Base64 lines of 64
// characters between the PEM markers (no decoding here: the sender's thread decodes it).
std::string BuiltinRootPem()
{
    for (const Detail::BuiltinCertificate& entry : Detail::BuiltinCertificates()) {
        if (std::string(entry.subject) != "DigiCert High Assurance EV Root CA")
            continue;
        const std::string base64 = Base64Encode(entry.der, entry.length);
        std::string pem = "-----BEGIN CERTIFICATE-----\n";
        for (size_t offset = 0; offset < base64.size(); offset += 64)
            pem += base64.substr(offset, 64) + "\n";
        pem += "-----END CERTIFICATE-----\n";
        return pem;
    }
    return {};
}

std::string HostName()
{
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof(buffer) - 1) != 0) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "'GetComputerName' failed");
        return {};
    }
    return buffer;
}

std::string NewSessionId()
{
    uint8_t bytes[16];
    NewGuidBytes(bytes);
    AString text;
    FormatGuidAString(bytes, text);
    return std::string(text.View());
}

}  // namespace

uint64_t ProcessCreationTimeMs()
{
    const uint64_t created = GetProcessCreationTimeMs(static_cast<uint32_t>(::getpid()));
    return created != 0 ? created : static_cast<uint64_t>(GetUnixTimeMs());
}

std::string ChooseTessikEndpoint(const std::string& optionValue, const std::string& settingValue)
{
    if (!optionValue.empty())
        return optionValue;
    if (!settingValue.empty())
        return settingValue;
    return TelemetrySender::kDefaultEndpoint;
}

void SliCollector::AddLabel(const std::string& key, const std::string& value)
{
    sink.SetDefaultLabel(AString(key.c_str()), AString(value.c_str()));
}
void SliCollector::AddStringDiagnostic(const std::string& key, const std::string& value)
{
    sink.SetDefaultText(AString(key.c_str()), AString(value.c_str()));
}
void SliCollector::AddBoolDiagnostic(const std::string& key, bool value)
{
    sink.SetDefaultBool(AString(key.c_str()), value);
}
void SliCollector::AddIntDiagnostic(const std::string& key, int64_t value)
{
    sink.SetDefaultInteger(AString(key.c_str()), value);
}
void SliCollector::AddDoubleDiagnostic(const std::string& key, double value)
{
    sink.SetDefaultDouble(AString(key.c_str()), value);
}
void SliCollector::Report(const SliRecord& record)
{
    sink.Write(record);
}
void SliCollector::ReportUptimeWindows(const UptimeReport& report)
{
    sink.ReportUptime(report);
}

TelemetrySender::TelemetrySender(const TelemetrySenderSettings& settings)
    : endpoint(settings.endpoint.empty() ? std::string(kDefaultEndpoint) : settings.endpoint),
      applicationStartTimeMs(settings.applicationStartTimeMs),
      collectorPrefix(settings.eventPrefix)
{
    EventCollectorConfig collectorConfig = settings.collector;
    collectorConfig.useSenderThread = true;
    collectorConfig.hostName = HostName();
    collectorConfig.applicationName = settings.applicationName;

    const std::string trusted = BuiltinRootPem() + settings.extraTrustedCertificatesPem;
    eventCollector = std::make_unique<EventCollector>(collectorConfig);
    if (!eventCollector->Start(HttpEventSenderConfig{endpoint, trusted}))
        eventCollector.reset();
    collectorSink = std::make_unique<EventCollectorSink>(eventCollector.get());
    LogMessage(kLogLevelOkay, kLogCategoryGen, "Enabling Data API Tessik collection with endpoint: %s",
               endpoint.c_str());
    dataApiPrefix = settings.eventPrefix;

    TessikDataWriterSettings writerSettings;
    writerSettings.endpoint = endpoint;
    writerSettings.application = settings.applicationName;
    writerSettings.flushIntervalSeconds = settings.dataWriterFlushIntervalSeconds;
    writerSettings.httpOptions.loadSystemRoots = true;
    writerSettings.httpOptions.trustedCertificatesPem = trusted;
    dataWriter = std::make_unique<TessikDataWriter>(writerSettings);

    TelemetryRouteConfig root;
    root.name = "";
    TelemetryRouteHandler handler;
    handler.subscribers.push_back(dataWriter.get());
    root.handlers.push_back(handler);
    router = std::make_unique<TelemetryEventRouter>(std::vector<TelemetryRouteConfig>{root});
    dataApi = std::make_unique<TelemetryEventSender>("", router.get());

    TelemetryEventSender* api = dataApi.get();
    sliCountSender = std::make_unique<SliEventSink>(
        [api](const char* eventName, BindingProperty& value) { api->Send(eventName, std::move(value)); },
        AString("qzvpc__universal_sli_count"));
    sliDefaults = std::make_unique<SliDefaultTagsSink>(sliCountSender.get());
    sliCollector = std::make_unique<SliCollector>(*sliDefaults);

    eventBuilder = std::make_unique<TelemetryEventBuilder>(&sink, collectorPrefix, dataApiPrefix, "common");

    OperatingSystemInfo os;
    GetOperatingSystemInfo(os);
    unsigned major = 0;
    unsigned minor = 0;
    std::sscanf(os.version.c_str(), "%u.%u", &major, &minor);
    SetCommonData("os_platform", "linux");
    SetCommonData("os_version_major", std::to_string(major));
    SetCommonData("os_version_minor", std::to_string(minor));
    SetCommonData("os_edition", os.edition);
    SetCommonData("os_build_number", os.build);
    SetCommonData("application_name", settings.applicationName);
    SetCommonData("application_version", settings.applicationVersion);
    SetCommonData("machine_id", settings.machineId);
    SetCommonData("session_id", NewSessionId());

    unsigned versionMajor = 0;
    unsigned versionMinor = 0;
    std::sscanf(settings.applicationVersion.c_str(), "%u.%u", &versionMajor, &versionMinor);
    sliCollector->AddLabel("qzv_patch_version", std::to_string(versionMajor) + "." + std::to_string(versionMinor));

    performanceSampler = Performance::CreatePerformanceSampler();
    performanceSampler->Reset(0, 0);
}

TelemetrySender::~TelemetrySender()
{
    performanceSampler.reset();
    sliCollector.reset();
    sliDefaults.reset();
    sliCountSender.reset();
    dataApi.reset();
    router.reset();
    dataWriter.reset();
    eventBuilder.reset();
    collectorSink.reset();
    eventCollector.reset();
}

void TelemetrySender::SetCommonData(const std::string& key, const std::string& value)
{
    eventBuilder->SetCommonData(key, value);
    dataApi->SetCommonField("common." + key, value);
}

void TelemetrySender::SendEvent(const std::string& eventType, const EventStringMap& data)
{
    (void)eventBuilder->SendCollectorEvent(eventType, data);
}

void TelemetrySender::SendDataApiEvent(const std::string& eventType, const EventStringMap& data)
{
    eventBuilder->SendDataApiEvent(eventType, data);
}

void TelemetrySender::SendEventWithPerfInfo(const std::string& eventType, const EventStringMap& data)
{
    EventStringMap summary;
    performanceSampler->Summarize(summary, false);
    performanceSampler->Reset(0, 0);
    EventStringMap merged = data;
    for (const auto& [key, value] : summary)
        merged.emplace(key, value);
    SendEvent(eventType, merged);
}

CollectorFuture TelemetrySender::SenderSink::SendCollectorEvent(const std::string& eventName,
                                                                const EventStringMap& data)
{
    return owner.collectorSink->SendCollectorEvent(eventName, data);
}

void TelemetrySender::SenderSink::SendDataApiEvent(const std::string& eventName, const EventStringMap& data)
{
    BindingProperty properties = BindingProperty::NewStructure();
    for (const auto& [key, value] : data)
        properties[key].SetString(value);
    owner.dataApi->Send(eventName.c_str(), std::move(properties));
}

}  // namespace Vesk
