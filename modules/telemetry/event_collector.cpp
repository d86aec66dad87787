#include "modules/telemetry/event_collector.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "foundation/clocks.h"
#include "foundation/http/certificates.h"
#include "foundation/http/curl_library.h"
#include "foundation/http/http_client.h"
#include "foundation/json_escape.h"
#include "foundation/log_message.h"
#include "remoting/formats/json_conversion.h"

namespace Vesk {
namespace {

// The value text of one data member.
std::string ValueText(const BindingProperty& value)
{
    char buffer[64];
    if (value.IsEmpty())
        return {};
    if (value.IsBool())
        return value.GetBoolOr(false) ? "true" : "false";
    if (value.IsUnsigned())
        return std::to_string(value.GetUnsignedOr(0));
    if (value.IsInteger())
        return std::to_string(value.GetSignedOr(0));
    if (value.IsFloat()) {
        std::snprintf(buffer, sizeof(buffer), "%f", value.GetDoubleOr(0.0));
        return buffer;
    }
    if (value.IsString())
        return value.ToString();
    if (value.GetKind() == BindingPropertyKind::Enum) {
        static const TypedEnumValue kNone;
        return std::to_string(value.GetEnumOr(kNone).value);
    }
    return BindingPropertyToJson(value);
}

void AppendJsonString(const std::string& text, std::string& out)
{
    out.push_back('"');
    EscapeJsonText(text, out);
    out.push_back('"');
}

// libcurl's global set-up, once per process, through the process-wide count (LoadCurl then waits
// for a set-up already running on another thread instead of spinning in libcurl's own lock).
struct CurlGlobal {
    CurlGlobal() { AcquireCurlGlobal(); }
};

struct UploadState {
    const std::string* body = nullptr;
    size_t offset = 0;
};

size_t ReadBody(char* buffer, size_t size, size_t count, void* user)
{
    auto* state = static_cast<UploadState*>(user);
    const size_t room = size * count;
    const size_t left = state->body->size() - state->offset;
    const size_t n = left < room ? left : room;
    std::memcpy(buffer, state->body->data() + state->offset, n);
    state->offset += n;
    return n;
}

size_t DropResponse(char*, size_t size, size_t count, void*)
{
    return size * count;
}

class HttpEventSender final : public EventSender {
public:
    // The trusted certificates are decoded at the first send (on the sending thread), not here:
    // the first decoding in a process costs milliseconds, and the sender is made during start-up.
    HttpEventSender(const HttpEventSenderConfig& config, int32_t connectMs, int32_t requestMs)
        : url(config.url), connectTimeoutMs(connectMs), requestTimeoutMs(requestMs),
          trustedPem(config.trustedCertificatesPem)
    {
    }
    ~HttpEventSender() override { Shutdown(); }

    bool Init(int32_t) override
    {
        static CurlGlobal global;
        // libcurl is opened at the first send, not here: the collector starts with the process,
        // and the load would hold up the start.
        return true;
    }
    void Shutdown() override
    {
        if (handle != nullptr)
            CurlApi().easyCleanup(handle);
        handle = nullptr;
    }
    bool IsReady() override { return !unavailable; }

    bool Send(const std::vector<CollectedEvent>& batch, const std::string&, const std::string& applicationName) override
    {
        if (!MakeHandle())
            return false;
        std::call_once(certificatesDecoded, [this] { certificates.AppendPem(trustedPem); });
        const std::string body = WriteCollectedEventsJson(batch, applicationName);
        UploadState upload{&body, 0};
        CurlApi().easyReset(handle);
        curl_slist* headers = nullptr;
        headers = CurlApi().slistAppend(headers, "Connection: close");
        // The body is JSON; without this header libcurl would announce a form body.
        headers = CurlApi().slistAppend(headers, "Content-Type: application/json");
        const bool configured =
            CurlApi().easySetopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(requestTimeoutMs)) == CURLE_OK &&
            CurlApi().easySetopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connectTimeoutMs / 1000)) ==
                CURLE_OK &&
            CurlApi().easySetopt(handle, CURLOPT_DNS_CACHE_TIMEOUT, 60L) == CURLE_OK &&
            CurlApi().easySetopt(handle, CURLOPT_FAILONERROR, 1L) == CURLE_OK &&
            CurlApi().easySetopt(handle, CURLOPT_URL, url.c_str()) == CURLE_OK &&
            CurlApi().easySetopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            CurlApi().easySetopt(handle, CURLOPT_POST, 1L) == CURLE_OK &&
            CurlApi().easySetopt(handle, CURLOPT_READFUNCTION, &ReadBody) == CURLE_OK &&
            CurlApi().easySetopt(handle, CURLOPT_READDATA, &upload) == CURLE_OK &&
            CurlApi().easySetopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) ==
                CURLE_OK &&
            CurlApi().easySetopt(handle, CURLOPT_WRITEFUNCTION, &DropResponse) == CURLE_OK &&
            CurlApi().easySetopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            (certificates.Empty() ||
             (CurlApi().easySetopt(handle, CURLOPT_SSL_CTX_FUNCTION, &AddCertificates) == CURLE_OK &&
              CurlApi().easySetopt(handle, CURLOPT_SSL_CTX_DATA, this) == CURLE_OK)) &&
            CurlApi().easySetopt(handle, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK &&
            CurlApi().easySetopt(handle, CURLOPT_HTTPHEADER, headers) == CURLE_OK;
        const bool sent = configured && CurlApi().easyPerform(handle) == CURLE_OK;
        CurlApi().easySetopt(handle, CURLOPT_HTTPHEADER, nullptr);
        CurlApi().slistFreeAll(headers);
        return sent;
    }

private:
    static CURLcode AddCertificates(CURL*, void* context, void* self)
    {
        auto* sender = static_cast<HttpEventSender*>(self);
        for (x509_st* certificate : sender->certificates.Items())
            AddCertificateToContextStore(static_cast<ssl_ctx_st*>(context), certificate);
        return CURLE_OK;
    }

    std::string url;
    int32_t connectTimeoutMs;
    int32_t requestTimeoutMs;
    std::string trustedPem;
    std::once_flag certificatesDecoded;
    CertificateList certificates;
    // The easy handle, made at the first send. False (with the reason logged once) when libcurl
    // cannot be loaded or the handle not made.
    bool MakeHandle()
    {
        if (handle != nullptr)
            return true;
        if (unavailable)
            return false;
        std::string loadError;
        if (LoadCurl(&loadError) == nullptr) {
            LogMessage(kLogLevelError, kLogCategoryDbg, "HttpEventSender: %s", loadError.c_str());
            unavailable = true;
            return false;
        }
        handle = CurlApi().easyInit();
        return handle != nullptr;
    }

    CURL* handle = nullptr;
    std::atomic<bool> unavailable{false};
};

std::future<CollectorOutcome> ReadyFuture(CollectorOutcome outcome)
{
    std::promise<CollectorOutcome> promise;
    promise.set_value(std::move(outcome));
    return promise.get_future();
}

}  // namespace

std::unique_ptr<EventSender> CreateHttpEventSender(const HttpEventSenderConfig& config, int32_t connectTimeoutMs,
                                                   int32_t requestTimeoutMs)
{
    return std::make_unique<HttpEventSender>(config, connectTimeoutMs, requestTimeoutMs);
}

EventCollector::EventCollector(EventCollectorConfig configuration, CollectorLogFunction logFunction)
    : config(std::move(configuration)), log(std::move(logFunction))
{
}

EventCollector::~EventCollector()
{
    const auto started = std::chrono::steady_clock::now();
    if (thread.joinable()) {
        {
            std::lock_guard lock(mutex);
            stopRequested = true;
        }
        wake.notify_all();
        thread.join();
    }
    if (!notConnected) {
        size_t remaining = 0;
        {
            std::lock_guard lock(mutex);
            remaining = queue.size();
        }
        char text[128];
        std::snprintf(text, sizeof(text), "EventCollector: %zu events remaining after thread join", remaining);
        Log(text);
        Flush(true);
    }
    // Whatever could not be sent is answered, never left waiting.
    for (auto& promise : pending)
        promise.set_value(Failure(0, "Failed to send event."));
    pending.clear();
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    char text[128];
    std::snprintf(text, sizeof(text), "Shut down EventCollector in %llumilliseconds",
                  static_cast<unsigned long long>(elapsed));
    Log(text);
    if (sender)
        sender->Shutdown();
    sender.reset();
}

bool EventCollector::Start(const HttpEventSenderConfig& senderConfig)
{
    return Start(CreateHttpEventSender(senderConfig, config.connectTimeoutMs, config.requestTimeoutMs));
}

bool EventCollector::Start(std::unique_ptr<EventSender> eventSender)
{
    sender = std::move(eventSender);
    if (!config.useSenderThread)
        return sender->Init(config.connectTimeoutMs);
    try {
        thread = std::thread([this]() { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

CollectorFuture EventCollector::Queue(const std::string& eventName, const BindingProperty& data)
{
    if (notConnected)
        return ReadyFuture(Failure(0, "Failed to queue event because collector not connected"));
    CollectedEvent event;
    event.name = eventName;
    event.data.CopyFrom(data);
    event.timestampMs = NowMs();
    if (sender)
        sender->OnEventQueued(config.hostName, config.applicationName, eventName);
    std::lock_guard lock(mutex);
    if (notConnected)
        return ReadyFuture(Failure(0, "Failed to queue event because collector not connected"));
    if (queue.size() >= config.queueLimit)
        return ReadyFuture(Failure(0, "Failed to queue event because the queue is full"));
    queue.push_back(std::move(event));
    pending.emplace_back();
    return pending.back().get_future();
}

size_t EventCollector::QueuedCount()
{
    std::lock_guard lock(mutex);
    return queue.size();
}

void EventCollector::Run()
{
    pthread_setname_np(pthread_self(), "EventCollector");
    if (!sender->Init(config.connectTimeoutMs)) {
        std::vector<std::promise<CollectorOutcome>> dropped;
        {
            std::lock_guard lock(mutex);
            notConnected = true;
            queue.clear();
            dropped.swap(pending);
        }
        // Events dropped while not connected are answered with a failure.
        for (auto& promise : dropped)
            promise.set_value(Failure(0, "Failed to queue event because collector not connected"));
        return;
    }
    while (!stopRequested) {
        Flush(false);
        std::unique_lock lock(mutex);
        wake.wait_for(lock, std::chrono::milliseconds(config.tickMilliseconds), [this]() { return stopRequested.load(); });
    }
}

void EventCollector::Flush(bool forced)
{
    std::lock_guard sendLock(sendMutex);
    std::vector<CollectedEvent> batch;
    std::vector<std::promise<CollectorOutcome>> promises;
    const uint64_t now = NowMs();
    {
        std::lock_guard lock(mutex);
        if (forced || queue.size() >= config.maxQueuedEvents ||
            lastSendMs + config.flushIntervalSeconds * 1000 < now) {
            batch.swap(queue);
            promises.swap(pending);
            // Only a send moves the interval on; an empty check leaves it where it was.
            if (!batch.empty())
                lastSendMs = now;
        }
    }
    if (batch.empty())
        return;
    CollectorOutcome outcome;
    if (!sender || !sender->Send(batch, config.hostName, config.applicationName)) {
        LogMessage(kLogLevelOkay, kLogCategoryDbg | (1ull << 2), "Failed to send collected events.");
        outcome = Failure(0, "Failed to send event.");
    }
    for (auto& promise : promises)
        promise.set_value(outcome);
}

void EventCollector::Log(const std::string& text) const
{
    if (log)
        log(text);
    else
        LogMessage(kLogLevelOkay, kLogCategoryGen, "%s", text.c_str());
}

uint64_t EventCollector::NowMs() const
{
    return clock ? clock() : static_cast<uint64_t>(GetUnixTimeMs());
}

std::string WriteCollectedEventsJson(const std::vector<CollectedEvent>& batch, const std::string& applicationName)
{
    std::string out;
    out.push_back('[');
    bool firstEvent = true;
    for (const CollectedEvent& event : batch) {
        if (!firstEvent)
            out.push_back(',');
        firstEvent = false;
        out += "{\"messageType\":";
        AppendJsonString(event.name, out);
        out += ",\"timestamp\":\"" + std::to_string(event.timestampMs) + "\",\"application\":";
        AppendJsonString(applicationName, out);
        if (event.data.IsStructure()) {
            for (auto it = event.data.MembersBegin(); it != event.data.MembersEnd(); ++it) {
                out.push_back(',');
                AppendJsonString(it.Name(), out);
                out.push_back(':');
                AppendJsonString(ValueText(it.Value()), out);
            }
        }
        out.push_back('}');
    }
    out.push_back(']');
    return out;
}

void EscapeJsonText(const std::string& text, std::string& out)
{
    AppendJsonEscaped(out, text);
}

std::string EventDataToLogText(const EventStringMap& data)
{
    std::string text;
    for (const auto& [key, value] : data) {
        if (key.find("common.") != std::string::npos)
            continue;
        if (!text.empty())
            text.push_back('&');
        text += key + "=" + value;
    }
    return text;
}

CollectorFuture EventCollectorSink::SendCollectorEvent(const std::string& eventName, const EventStringMap& data)
{
    const std::string logText = EventDataToLogText(data);
    BindingProperty value = BindingProperty::NewStructure();
    for (const auto& [key, text] : data)
        value[key].SetString(text);
    CollectorFuture future = collector != nullptr
                                 ? collector->Queue(eventName, value)
                                 : ReadyFuture(Failure(0, "Failed to queue event because collector not connected"));
    if (future.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        CollectorOutcome outcome = future.get();
        if (outcome.IsFailed())
            LogMessage(kLogLevelError, kLogCategoryDbg, "Failed to enque Tessik event %s: %s - %s", eventName.c_str(),
                       logText.c_str(), outcome.GetFailure().GetMessage());
        return ReadyFuture(std::move(outcome));
    }
    return future;
}

void EventCollectorSink::SendDataApiEvent(const std::string&, const EventStringMap&) {}

TelemetryEventBuilder::TelemetryEventBuilder(TelemetryEventSink* innerSink, std::string collectorPrefix,
                                             std::string dataApiPrefix, std::string group)
    : inner(innerSink),
      collectorNamePrefix(std::move(collectorPrefix)),
      dataApiNamePrefix(std::move(dataApiPrefix)),
      commonDataGroup(std::move(group))
{
}

void TelemetryEventBuilder::SetCommonData(const std::string& key, const std::string& value)
{
    std::lock_guard lock(mutex);
    commonData[commonDataGroup.empty() ? key : commonDataGroup + "." + key] = value;
}

std::map<std::string, std::string> TelemetryEventBuilder::CommonData()
{
    std::lock_guard lock(mutex);
    return commonData;
}

EventStringMap TelemetryEventBuilder::Merge(const std::string& eventName, const EventStringMap& data)
{
    std::lock_guard lock(mutex);
    EventStringMap merged(commonData.begin(), commonData.end());
    for (const auto& [key, value] : data) {
        if (!merged.emplace(key, value).second)
            LogMessage(kLogLevelError, kLogCategoryDbg, "eventData key collision, eventName=\"%s\" key=\"%s\"",
                       eventName.c_str(), key.c_str());
    }
    return merged;
}

CollectorFuture TelemetryEventBuilder::SendCollectorEvent(const std::string& eventName, const EventStringMap& data)
{
    EventStringMap merged = Merge(eventName, data);
    return inner->SendCollectorEvent(collectorNamePrefix + eventName, merged);
}

void TelemetryEventBuilder::SendDataApiEvent(const std::string& eventName, const EventStringMap& data)
{
    EventStringMap merged = Merge(eventName, data);
    inner->SendDataApiEvent(dataApiNamePrefix + eventName, merged);
}

}  // namespace Vesk
