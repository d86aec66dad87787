#include "modules/tracing/compact_json_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>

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

bool CompactJsonWriter::WriteBatch(const TraceBatch& batch) {
    if (!enabled)
        return true;
    if (bytesWritten >= sizeLimit)
        return Close(true);
    const auto& rules = GetTraceRedactionRules();
    std::string buffer;
    // Writes one kind's entries in one write; false when the write fell short.
    auto flushKind = [&]() {
        if (buffer.empty())
            return true;
        const bool ok = WriteText(buffer);
        buffer.clear();
        return ok;
    };

    for (const auto& r : batch.List<TracingModuleV1>()) {
        moduleIds[r.name] = r.moduleId;
        EntryLine(buffer).Begin("sm1").U32("mi", r.moduleId).Text("na", r.name).I32("mt", r.type).I32(
            "tm", r.threadingModel).End();
    }
    if (!flushKind())
        return false;
    for (const auto& r : batch.List<TracingEventV1>()) {
        EntryLine line(buffer);
        line.Begin("e1").U64("ts", RelativeTime(r.when)).Text("na", r.name);
        auto moduleKey = [&](const std::string& text, const char* idKey, const char* nameKey) {
            if (text.empty())
                return;
            const auto found = moduleIds.find(text);
            if (found != moduleIds.end())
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
    if (!flushKind())
        return false;
    for (const auto& r : batch.List<TimeSeriesEventBeginV1>())
        EntryLine(buffer).Begin("ts1").U64("ts", RelativeTime(r.when)).Text("en", r.eventName).End();
    if (!flushKind())
        return false;
    for (const auto& r : batch.List<TimeSeriesEventEndV1>()) {
        EntryLine line(buffer);
        line.Begin("st1").U64("ts", RelativeTime(r.when)).Text("en", r.eventName);
        if (r.suffix)
            line.Text("sf", *r.suffix);
        line.End();
    }
    if (!flushKind())
        return false;
    for (const auto& r : batch.List<TimeSeriesEventMarkerV1>())
        EntryLine(buffer).Begin("te1").U64("ts", RelativeTime(r.when)).Text("en", r.eventName).Text(
            "mk", r.markerName).End();
    if (!flushKind())
        return false;
    for (const auto& r : batch.List<NonTimingEventV1>())
        EntryLine(buffer)
            .Begin("nt1")
            .U64("ts", RelativeTime(r.when))
            .Text("en", r.eventName)
            .Text("va", r.value)
            .Text("un", r.unit)
            .End();
    if (!flushKind())
        return false;
    for (const auto& r : batch.List<TracingPhaseBeginV1>())
        EntryLine(buffer).Begin("pb1").U64("ts", RelativeTime(r.when)).Text("na", r.name).I32(
            "im", r.importance).End();
    if (!flushKind())
        return false;
    for (const auto& r : batch.List<TracingPhaseEndV1>())
        EntryLine(buffer).Begin("pe1").U64("ts", RelativeTime(r.when)).Text("na", r.name).End();
    if (!flushKind())
        return false;
    for (const auto& r : batch.List<TracingSubscribeV1>())
        EntryLine(buffer).Begin("su1").U64("ts", RelativeTime(r.when)).U32("mi", r.moduleId).Url("na", r.uri).End();
    if (!flushKind())
        return false;
    for (const auto& r : batch.List<TracingUnsubscribeV1>())
        EntryLine(buffer).Begin("un1").U64("ts", RelativeTime(r.when)).U32("mi", r.moduleId).Url("na", r.uri).End();
    if (!flushKind())
        return false;
    for (const auto& r : batch.List<TracingEventFiredV1>())
        EntryLine(buffer).Begin("ns1").U64("ts", RelativeTime(r.when)).U32("mi", r.moduleId).Url("na", r.name).End();
    if (!flushKind())
        return false;
    for (const auto& r : batch.List<TracingResourceDeliveryV1>()) {
        const bool redacted = MatchesAnyRule(r.uri, rules.resourceDelivery);
        EntryLine(buffer)
            .Begin("mn1")
            .U64("ts", RelativeTime(r.when))
            .Text("ty", r.eventType)
            .Url("ur", r.uri)
            .Payload(redacted, redacted ? std::string() : PayloadOf(r.data))
            .End();
    }
    if (!flushKind())
        return false;
    for (const auto& r : batch.List<TracingPushMessageV1>()) {
        const bool redacted = MatchesAnyRule(r.name, rules.pushMessage);
        EntryLine(buffer)
            .Begin(r.serviceProxy != 0 ? "mp1" : "mv1")
            .U64("ts", RelativeTime(r.when))
            .Text("na", r.name)
            .Payload(redacted, redacted ? std::string() : PayloadOf(r.payload))
            .End();
    }
    if (!flushKind())
        return false;
    for (const auto& r : batch.List<TracingRemotingConnectionV1>()) {
        if (!announcedConnections.insert(r.connectionId).second)
            continue;
        EntryLine(buffer).Begin("rc1").U32("co", r.connectionId).U32("ti", r.second).Text("ip", r.peer).End();
    }
    if (!flushKind())
        return false;
    for (const auto& r : batch.List<TracingCallBeginV1>()) {
        if (announcedConnections.insert(r.connectionId).second)
            EntryLine(buffer).Begin("rc1").U32("co", r.connectionId).U32("ti", 0).Text("ip", r.peer).End();
        EntryLine line(buffer);
        line.Begin("br1")
            .U64("ts", RelativeTime(r.when))
            .U64("ri", r.requestId)
            .U32("ji", r.jobId)
            .U32("co", r.connectionId)
            .I32("me", r.method);
        if (r.method == 8)
            line.Text("cm", r.methodText);
        line.Url("ur", r.uri).U32("hc", r.headerCount).U32("bl", r.bodyLength).End();
    }
    if (!flushKind())
        return false;
    for (const auto& r : batch.List<TracingCallEndV1>()) {
        EntryLine line(buffer);
        line.Begin("rb1").U64("ts", RelativeTime(r.when)).U64("ri", r.requestId).Flag("sc", r.success);
        if (!r.success)
            line.Text("em", r.error);
        line.I32("rc", r.status).U32("hc", r.headerCount).U32("bl", r.hasBody).End();
    }
    if (!flushKind())
        return false;
    for (const auto& r : batch.List<TracingWebRequestV1>()) {
        const bool redacted = MatchesAnyRule(r.url, rules.webRequest);
        EntryLine(buffer)
            .Begin("er1")
            .U64("ts", RelativeTime(r.when))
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
    if (!flushKind())
        return false;
    for (const auto& r : batch.List<TracingWebResponseV1>()) {
        const bool redacted = r.transferResult == 0 && MatchesAnyRule(r.url, rules.webResponse);
        EntryLine(buffer)
            .Begin("re1")
            .U64("ts", RelativeTime(r.when))
            .U64("ri", r.requestId)
            .I32("cr", r.transferResult)
            .I32("rc", r.status)
            .U32("hc", r.headerCount)
            .U32("bl", r.bodyLength)
            .Payload(redacted, redacted ? std::string() : r.body)
            .End();
    }
    if (!flushKind())
        return false;
    for (const auto& r : batch.List<TracingJqzxRequestV1>())
        EntryLine(buffer)
            .Begin("lr1")
            .U64("ts", RelativeTime(r.when))
            .U64("ri", r.requestId)
            .U32("mi", r.moduleId)
            .Text("ds", r.destination)
            .Text("mn", r.method)
            .U32("pc", r.parameterCount)
            .Payload(false, PayloadOf(r.arguments))
            .End();
    if (!flushKind())
        return false;
    for (const auto& r : batch.List<TracingJqzxResponseV1>())
        EntryLine(buffer)
            .Begin("rl1")
            .U64("ts", RelativeTime(r.when))
            .U64("ri", r.requestId)
            .Text("rt", r.resultType)
            .Flag("ie", r.isError)
            .Flag("sc", r.success)
            .Payload(false, PayloadOf(r.body))
            .End();
    if (!flushKind())
        return false;
    for (const auto& r : batch.List<TracingServiceProxyRequestV1>())
        EntryLine(buffer)
            .Begin("pr1")
            .U64("ts", RelativeTime(r.when))
            .U64("ri", r.requestId)
            .U32("mi", r.moduleId)
            .Text("sv", r.service)
            .Text("mn", r.method)
            .U64("to", r.timeoutMillis)
            .Payload(false, r.payload)
            .End();
    if (!flushKind())
        return false;
    for (const auto& r : batch.List<TracingServiceProxyResponseV1>()) {
        const bool redacted = r.success && MatchesAnyRule(r.service + "." + r.method, rules.serviceProxyResponse);
        EntryLine(buffer)
            .Begin("rp1")
            .U64("ts", RelativeTime(r.when))
            .U64("ri", r.requestId)
            .U32("ps", r.payloadSize)
            .Text("st", r.status)
            .Flag("sc", r.success)
            .Payload(redacted, redacted ? std::string() : r.text)
            .End();
    }
    if (!flushKind())
        return false;
    for (const auto& r : batch.List<TracingExternalPluginRequestV1>()) {
        const bool redacted = MatchesAnyRule(r.url, rules.externalPluginRequest);
        EntryLine(buffer)
            .Begin("xr1")
            .U64("ts", RelativeTime(r.when))
            .U64("ri", r.requestId)
            .U32("mi", r.moduleId)
            .I32("me", r.method)
            .Url("ur", r.url)
            .Payload(redacted, redacted ? std::string() : PayloadOf(r.arguments))
            .End();
    }
    if (!flushKind())
        return false;
    for (const auto& r : batch.List<TracingExternalPluginResponseV1>()) {
        const bool redacted = r.success != 0 && MatchesAnyRule(r.url, rules.externalPluginResponse);
        EntryLine(buffer)
            .Begin("rx1")
            .U64("ts", RelativeTime(r.when))
            .U64("ri", r.requestId)
            .U32("sc", r.success != 0 ? 1 : 0)
            .Payload(redacted, redacted ? std::string() : PayloadOf(r.result))
            .End();
    }
    if (!flushKind())
        return false;
    for (const auto& r : batch.List<TracingStepEventV1>())
        EntryLine(buffer).Begin("sp1").U64("ts", RelativeTime(r.when)).Text("en", r.name).U32(
            "mi", r.moduleId).End();
    if (!flushKind())
        return false;
    for (const auto& r : batch.List<TracingCriticalFlowEventV1>())
        EntryLine(buffer)
            .Begin("cf1")
            .U64("ts", RelativeTime(r.when))
            .Text("en", r.eventId)
            .Flag("sc", r.succeeded)
            .Payload(false, r.payloadString)
            .End();
    if (!flushKind())
        return false;
    return std::fflush(file) == 0;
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
