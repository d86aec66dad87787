#include "modules/tracing/compact_json_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <functional>

#include "foundation/log_message.h"
#include "modules/tracing/trace_redaction.h"
#include "modules/tracing/trace_text.h"
#include "remoting/formats/json_conversion.h"

namespace Vesk::Client {

namespace {

constexpr size_t kStreamBufferSize = 262'144;

// Payload text of a value: a string's own text, else its compact JSON.
std::string PayloadOf(const BindingProperty& value) {
    std::string text;
    if (value.IsString() && value.GetStringInto(text))
        return text;
    return BindingPropertyToJson(value);
}

std::string PayloadOf(const std::vector<BindingProperty>& values) {
    if (values.empty())
        return {};
    BindingProperty list = BindingProperty::NewCollection();
    for (const auto& value : values)
        list.AppendElement().CopyFrom(value);
    return BindingPropertyToJson(list);
}

// One entry line: {"t":"tag","key":value,...},\n with every text escaped.
class EntryLine {
public:
    explicit EntryLine(std::string& out) : out(out) {}
    EntryLine& Begin(const char* tag) {
        out += "{\"t\":\"";
        out += tag;
        out += '"';
        return *this;
    }
    EntryLine& U64(const char* key, uint64_t value) { return Number(key, std::to_string(value)); }
    EntryLine& U32(const char* key, uint32_t value) { return Number(key, std::to_string(value)); }
    EntryLine& I32(const char* key, int32_t value) { return Number(key, std::to_string(value)); }
    EntryLine& Flag(const char* key, bool value) { return Number(key, value ? "1" : "0"); }
    EntryLine& Text(const char* key, std::string_view text) {
        Key(key);
        out += '"';
        AppendJsonEscaped(out, text, JsonInvalidUtf8::Replace);
        out += '"';
        return *this;
    }
    EntryLine& Url(const char* key, std::string url) {
        ScrubUrlSecrets(url);
        return Text(key, url);
    }
    // "fl" and "dds": an empty payload when redacted, else the capped and scrubbed text. A text
    // at the size limit becomes its size marker unread; a shorter one is scrubbed, and capped
    // again when the scrubbing made it reach the limit.
    EntryLine& Payload(bool redacted, std::string text) {
        Number("fl", redacted ? "1" : "0");
        if (redacted)
            text.clear();
        if (text.size() < kPayloadSizeLimit)
            ScrubSecrets(text);
        return Text("dds", CapPayload(std::move(text)));
    }
    void End() { out += "},\n"; }

private:
    void Key(const char* key) {
        out += ",\"";
        out += key;
        out += "\":";
    }
    EntryLine& Number(const char* key, const std::string& digits) {
        Key(key);
        out += digits;
        return *this;
    }
    std::string& out;
};

}  // namespace

const std::set<std::string>& CompactJsonWriter::RecurringJobNames() {
    static const std::set<std::string> names = {
        "Timer: LOBBY.TIMEOUT.COUNTDOWN.TIMER",
        "Timer: PARTY.REGISTRATION.RETRY.TIMER-",
        "Timer: SET.SELF.READY.RETRY.TIMER-",
        "Timer: UpdateDiscordCallbacks",
        "Timer: esport-stream-notifications.POLL",
        "Timer: esport-stream-notifications.Update",
        "Timer: missionsPoll",
        "Timer: player-notifications-expired",
        "Timer: qzv-chat conversation message acknowledge",
        "Timer: qzv-chat.keep-alive",
        "Timer: qzv-gameflow.check-window-visibility",
        "Timer: qzv-gameflow.monitor-process-id.game",
        "Timer: qzv-gameflow.tick",
        "Timer: qzv-gameflow.waitForPlatformConfig-",
        "Timer: qzv-heartbeat.HB",
        "Timer: qzv-item-sets.check_upload",
        "Timer: qzv-lobby.parties-heartbeat",
        "Timer: qzv-lobby.parties-presence-",
        "Timer: qzv-lobby.parties-registration-login-timer-",
        "Timer: qzv-lobby.queues-delayed-refresh-",
        "Timer: qzv-ombrels.token-refresh-timer-",
        "Timer: qzv-service-status.update",
        "Timer: qzv-settings.check_upload",
        "Timer: qzv-shutdown.tick",
        "Timer: qzv-summoner.update-summoner-token-timer-",
        "patcher-tick",
        "plugin-manager-app-module.tick",
        "qzv-login.tick",
    };
    return names;
}

CompactJsonWriter::CompactJsonWriter(const TraceClock& traceClock, uint64_t limit)
    : TracingWriter("CompactJsonWriter"), clock(traceClock), sizeLimit(limit) {}

CompactJsonWriter::~CompactJsonWriter() {
    if (file != nullptr && ownsFile)
        std::fclose(file);
}

uint64_t CompactJsonWriter::RelativeTime(uint64_t when) const {
    return when > clock.steadyStartMicros ? when - clock.steadyStartMicros : 0;
}

bool CompactJsonWriter::WriteText(const std::string& text) {
    const size_t written = std::fwrite(text.data(), 1, text.size(), file);
    bytesWritten += written;
    return written == text.size();
}

bool CompactJsonWriter::Open(const std::string& path, const std::string& buildInformation,
                             const std::string& localDateTime) {
    std::string names;
    for (const auto& name : RecurringJobNames()) {
        if (!names.empty())
            names += ", ";
        names += '"';
        AppendJsonEscaped(names, name, JsonInvalidUtf8::Replace);
        names += '"';
    }
    if (file != nullptr && ownsFile)
        std::fclose(file);
    file = nullptr;
    ownsFile = false;
    bytesWritten = 0;
    enabled = false;
    if (path.empty())
        return false;
    // Owner-only: the trace holds request paths and payloads.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return false;
    ::fchmod(descriptor, 0600);
    file = ::fdopen(descriptor, "w");
    if (file == nullptr) {
        ::close(descriptor);
        return false;
    }
    ownsFile = true;
    if (std::setvbuf(file, nullptr, _IOFBF, kStreamBufferSize) != 0)
        return false;
    std::string header = "{\n\"header\":\n{\n\"TraceFormatVersion\": 4,\n\"LocalDateTime\": \"";
    AppendJsonEscaped(header, localDateTime, JsonInvalidUtf8::Replace);
    header += "\",\n\"InitialSystemClockTimestamp\":" + std::to_string(clock.wallStartMicros) + ", \n";
    // The build information is the session's own JSON object; an empty one still gives a document.
    header += "\"BuildInfo\": " + (buildInformation.empty() ? std::string("{}") : buildInformation) + ",\n";
    header += "\"RecurringJobNames\": [" + names + "]\n},\n\"entries\": [\n";
    const bool ok = WriteText(header) && std::fflush(file) == 0;
    enabled = ok;
    return ok;
}

namespace {

// What the entries of one batch are written with: the text being built, the writer's relative
// time stamps, the redaction rules and what earlier entries announced (module ids, connections).
struct BatchFormat {
    std::string& out;
    std::function<uint64_t(uint64_t)> relativeTime;
    const TraceRedactionRules& rules;
    std::unordered_map<std::string, uint32_t>& moduleIds;
    std::unordered_set<uint32_t>& announcedConnections;
};

// ---- Modules, events, time series and phases

void AppendEntry(BatchFormat& f, const TracingModuleV1& r) {
    f.moduleIds[r.name] = r.moduleId;
    EntryLine(f.out).Begin("sm1").U32("mi", r.moduleId).Text("na", r.name).I32("mt", r.type).I32(
        "tm", r.threadingModel).End();
}

void AppendEntry(BatchFormat& f, const TracingEventV1& r) {
    EntryLine line(f.out);
    line.Begin("e1").U64("ts", f.relativeTime(r.when)).Text("na", r.name);
    // A module announced earlier is named by its id.
    auto moduleKey = [&](const std::string& text, const char* idKey, const char* nameKey) {
        if (text.empty())
            return;
        const auto found = f.moduleIds.find(text);
        if (found != f.moduleIds.end())
            line.U32(idKey, found->second);
        else
            line.Text(nameKey, text);
    };
    moduleKey(r.src, "sm", "sn");
    moduleKey(r.dest, "dm", "dn");
    if (!r.tags.empty())
        line.Text("tg", r.tags);
    if (!r.details.empty())
        line.Text("de", r.details);
    line.End();
}

void AppendEntry(BatchFormat& f, const TimeSeriesEventBeginV1& r) {
    EntryLine(f.out).Begin("ts1").U64("ts", f.relativeTime(r.when)).Text("en", r.eventName).End();
}

void AppendEntry(BatchFormat& f, const TimeSeriesEventEndV1& r) {
    EntryLine line(f.out);
    line.Begin("st1").U64("ts", f.relativeTime(r.when)).Text("en", r.eventName);
    if (r.suffix)
        line.Text("sf", *r.suffix);
    line.End();
}

void AppendEntry(BatchFormat& f, const TimeSeriesEventMarkerV1& r) {
    EntryLine(f.out).Begin("te1").U64("ts", f.relativeTime(r.when)).Text("en", r.eventName).Text(
        "mk", r.markerName).End();
}

void AppendEntry(BatchFormat& f, const NonTimingEventV1& r) {
    EntryLine(f.out)
        .Begin("nt1")
        .U64("ts", f.relativeTime(r.when))
        .Text("en", r.eventName)
        .Text("va", r.value)
        .Text("un", r.unit)
        .End();
}

void AppendEntry(BatchFormat& f, const TracingPhaseBeginV1& r) {
    EntryLine(f.out).Begin("pb1").U64("ts", f.relativeTime(r.when)).Text("na", r.name).I32(
        "im", r.importance).End();
}

void AppendEntry(BatchFormat& f, const TracingPhaseEndV1& r) {
    EntryLine(f.out).Begin("pe1").U64("ts", f.relativeTime(r.when)).Text("na", r.name).End();
}

// ---- Subscriptions, events and deliveries

void AppendEntry(BatchFormat& f, const TracingSubscribeV1& r) {
    EntryLine(f.out).Begin("su1").U64("ts", f.relativeTime(r.when)).U32("mi", r.moduleId).Url("na", r.uri).End();
}

void AppendEntry(BatchFormat& f, const TracingUnsubscribeV1& r) {
    EntryLine(f.out).Begin("un1").U64("ts", f.relativeTime(r.when)).U32("mi", r.moduleId).Url("na", r.uri).End();
}

void AppendEntry(BatchFormat& f, const TracingEventFiredV1& r) {
    EntryLine(f.out).Begin("ns1").U64("ts", f.relativeTime(r.when)).U32("mi", r.moduleId).Url("na", r.name).End();
}

void AppendEntry(BatchFormat& f, const TracingResourceDeliveryV1& r) {
    const bool redacted = MatchesAnyRule(r.uri, f.rules.resourceDelivery);
    EntryLine(f.out)
        .Begin("mn1")
        .U64("ts", f.relativeTime(r.when))
        .Text("ty", r.eventType)
        .Url("ur", r.uri)
        .Payload(redacted, redacted ? std::string() : PayloadOf(r.data))
        .End();
}

void AppendEntry(BatchFormat& f, const TracingPushMessageV1& r) {
    const bool redacted = MatchesAnyRule(r.name, f.rules.pushMessage);
    EntryLine(f.out)
        .Begin(r.serviceProxy != 0 ? "mp1" : "mv1")
        .U64("ts", f.relativeTime(r.when))
        .Text("na", r.name)
        .Payload(redacted, redacted ? std::string() : PayloadOf(r.payload))
        .End();
}

// ---- Local API calls: each connection is announced once, before its first call

void AppendEntry(BatchFormat& f, const TracingRemotingConnectionV1& r) {
    if (!f.announcedConnections.insert(r.connectionId).second)
        return;
    EntryLine(f.out).Begin("rc1").U32("co", r.connectionId).U32("ti", r.second).Text("ip", r.peer).End();
}

void AppendEntry(BatchFormat& f, const TracingCallBeginV1& r) {
    if (f.announcedConnections.insert(r.connectionId).second)
        EntryLine(f.out).Begin("rc1").U32("co", r.connectionId).U32("ti", 0).Text("ip", r.peer).End();
    EntryLine line(f.out);
    line.Begin("br1")
        .U64("ts", f.relativeTime(r.when))
        .U64("ri", r.requestId)
        .U32("ji", r.jobId)
        .U32("co", r.connectionId)
        .I32("me", r.method);
    if (r.method == 8)
        line.Text("cm", r.methodText);
    line.Url("ur", r.uri).U32("hc", r.headerCount).U32("bl", r.bodyLength).End();
}

void AppendEntry(BatchFormat& f, const TracingCallEndV1& r) {
    EntryLine line(f.out);
    line.Begin("rb1").U64("ts", f.relativeTime(r.when)).U64("ri", r.requestId).Flag("sc", r.success);
    if (!r.success)
        line.Text("em", r.error);
    line.I32("rc", r.status).U32("hc", r.headerCount).U32("bl", r.hasBody).End();
}

// ---- Outgoing web requests

void AppendEntry(BatchFormat& f, const TracingWebRequestV1& r) {
    const bool redacted = MatchesAnyRule(r.url, f.rules.webRequest);
    EntryLine(f.out)
        .Begin("er1")
        .U64("ts", f.relativeTime(r.when))
        .U64("ri", r.requestId)
        .U32("mi", r.moduleId)
        .I32("me", r.method)
        .Url("ur", r.url)
        .U32("hc", r.headerCount)
        .U32("bl", r.bodyLength)
        .U64("to", r.timeoutMillis)
        .Flag("ia", r.async)
        .Payload(redacted, redacted ? std::string() : r.body)
        .End();
}

void AppendEntry(BatchFormat& f, const TracingWebResponseV1& r) {
    const bool redacted = r.transferResult == 0 && MatchesAnyRule(r.url, f.rules.webResponse);
    EntryLine(f.out)
        .Begin("re1")
        .U64("ts", f.relativeTime(r.when))
        .U64("ri", r.requestId)
        .I32("cr", r.transferResult)
        .I32("rc", r.status)
        .U32("hc", r.headerCount)
        .U32("bl", r.bodyLength)
        .Payload(redacted, redacted ? std::string() : r.body)
        .End();
}

// ---- Legacy data service and service-proxy calls

void AppendEntry(BatchFormat& f, const TracingJqzxRequestV1& r) {
    EntryLine(f.out)
        .Begin("lr1")
        .U64("ts", f.relativeTime(r.when))
        .U64("ri", r.requestId)
        .U32("mi", r.moduleId)
        .Text("ds", r.destination)
        .Text("mn", r.method)
        .U32("pc", r.parameterCount)
        .Payload(false, PayloadOf(r.arguments))
        .End();
}

void AppendEntry(BatchFormat& f, const TracingJqzxResponseV1& r) {
    EntryLine(f.out)
        .Begin("rl1")
        .U64("ts", f.relativeTime(r.when))
        .U64("ri", r.requestId)
        .Text("rt", r.resultType)
        .Flag("ie", r.isError)
        .Flag("sc", r.success)
        .Payload(false, PayloadOf(r.body))
        .End();
}

void AppendEntry(BatchFormat& f, const TracingServiceProxyRequestV1& r) {
    EntryLine(f.out)
        .Begin("pr1")
        .U64("ts", f.relativeTime(r.when))
        .U64("ri", r.requestId)
        .U32("mi", r.moduleId)
        .Text("sv", r.service)
        .Text("mn", r.method)
        .U64("to", r.timeoutMillis)
        .Payload(false, r.payload)
        .End();
}

void AppendEntry(BatchFormat& f, const TracingServiceProxyResponseV1& r) {
    const bool redacted = r.success && MatchesAnyRule(r.service + "." + r.method, f.rules.serviceProxyResponse);
    EntryLine(f.out)
        .Begin("rp1")
        .U64("ts", f.relativeTime(r.when))
        .U64("ri", r.requestId)
        .U32("ps", r.payloadSize)
        .Text("st", r.status)
        .Flag("sc", r.success)
        .Payload(redacted, redacted ? std::string() : r.text)
        .End();
}

// ---- Launcher-hosted plug-in requests

void AppendEntry(BatchFormat& f, const TracingExternalPluginRequestV1& r) {
    const bool redacted = MatchesAnyRule(r.url, f.rules.externalPluginRequest);
    EntryLine(f.out)
        .Begin("xr1")
        .U64("ts", f.relativeTime(r.when))
        .U64("ri", r.requestId)
        .U32("mi", r.moduleId)
        .I32("me", r.method)
        .Url("ur", r.url)
        .Payload(redacted, redacted ? std::string() : PayloadOf(r.arguments))
        .End();
}

void AppendEntry(BatchFormat& f, const TracingExternalPluginResponseV1& r) {
    const bool redacted = r.success != 0 && MatchesAnyRule(r.url, f.rules.externalPluginResponse);
    EntryLine(f.out)
        .Begin("rx1")
        .U64("ts", f.relativeTime(r.when))
        .U64("ri", r.requestId)
        .U32("sc", r.success != 0 ? 1 : 0)
        .Payload(redacted, redacted ? std::string() : PayloadOf(r.result))
        .End();
}

// ---- Steps and critical flows

void AppendEntry(BatchFormat& f, const TracingStepEventV1& r) {
    EntryLine(f.out).Begin("sp1").U64("ts", f.relativeTime(r.when)).Text("en", r.name).U32(
        "mi", r.moduleId).End();
}

void AppendEntry(BatchFormat& f, const TracingCriticalFlowEventV1& r) {
    EntryLine(f.out)
        .Begin("cf1")
        .U64("ts", f.relativeTime(r.when))
        .Text("en", r.eventId)
        .Flag("sc", r.succeeded)
        .Payload(false, r.payloadString)
        .End();
}

}  // namespace

bool CompactJsonWriter::WriteBatch(const TraceBatch& batch) {
    if (!enabled)
        return true;
    if (bytesWritten >= sizeLimit)
        return Close(true);
    std::string buffer;
    BatchFormat format{buffer, [this](uint64_t when) { return RelativeTime(when); }, GetTraceRedactionRules(),
                       moduleIds, announcedConnections};
    // Writes one kind's entries in one write; false when the write fell short, which ends the batch.
    const auto writeKind = [&](const auto& records) {
        for (const auto& record : records)
            AppendEntry(format, record);
        if (buffer.empty())
            return true;
        const bool ok = WriteText(buffer);
        buffer.clear();
        return ok;
    };
    // Modules first: the events after them name announced modules by id.
    return writeKind(batch.List<TracingModuleV1>()) && writeKind(batch.List<TracingEventV1>()) &&
           writeKind(batch.List<TimeSeriesEventBeginV1>()) && writeKind(batch.List<TimeSeriesEventEndV1>()) &&
           writeKind(batch.List<TimeSeriesEventMarkerV1>()) && writeKind(batch.List<NonTimingEventV1>()) &&
           writeKind(batch.List<TracingPhaseBeginV1>()) && writeKind(batch.List<TracingPhaseEndV1>()) &&
           writeKind(batch.List<TracingSubscribeV1>()) && writeKind(batch.List<TracingUnsubscribeV1>()) &&
           writeKind(batch.List<TracingEventFiredV1>()) && writeKind(batch.List<TracingResourceDeliveryV1>()) &&
           writeKind(batch.List<TracingPushMessageV1>()) && writeKind(batch.List<TracingRemotingConnectionV1>()) &&
           writeKind(batch.List<TracingCallBeginV1>()) && writeKind(batch.List<TracingCallEndV1>()) &&
           writeKind(batch.List<TracingWebRequestV1>()) && writeKind(batch.List<TracingWebResponseV1>()) &&
           writeKind(batch.List<TracingJqzxRequestV1>()) && writeKind(batch.List<TracingJqzxResponseV1>()) &&
           writeKind(batch.List<TracingServiceProxyRequestV1>()) &&
           writeKind(batch.List<TracingServiceProxyResponseV1>()) &&
           writeKind(batch.List<TracingExternalPluginRequestV1>()) &&
           writeKind(batch.List<TracingExternalPluginResponseV1>()) && writeKind(batch.List<TracingStepEventV1>()) &&
           writeKind(batch.List<TracingCriticalFlowEventV1>()) && std::fflush(file) == 0;
}

bool CompactJsonWriter::Close(bool truncated) {
    if (!enabled)
        return true;
    const uint64_t now = TraceNowMicros();
    std::string closing = "{\"t\":\"en2\",\"ts\":" + std::to_string(RelativeTime(now)) + ",\"et\":\"" +
                          (truncated ? "truncated" : "normal") + "\"}\n]\n}";
    bool result = WriteText(closing);
    if (result) {
        if (ownsFile)
            result = std::fclose(file) == 0;
        file = nullptr;
        ownsFile = false;
        bytesWritten = 0;
    }
    if (truncated)
        LogMessage(kLogLevelWarning, 3, "Tracing writer truncated trace file because it grew over %llu bytes.",
                   static_cast<unsigned long long>(sizeLimit));
    enabled = false;
    return result;
}

}  // namespace Vesk::Client
