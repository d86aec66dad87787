// The collection-service writer: queue, batches, JSON body and the "TessikWriter" worker.
#include "foundation/telemetry/telemetry_data_writer.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <system_error>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "foundation/log_message.h"
#include "foundation/system/thread.h"

namespace Vesk {
namespace {

constexpr uint32_t kBatchReserve = 1024;
constexpr uint32_t kPollMs = 100;
constexpr int32_t kCurlTimedOut = 28;     // CURLE_OPERATION_TIMEDOUT
constexpr size_t kLoggedBodyBytes = 1024;  // keeps a large error page out of the log

uint32_t SecondsToWaitMs(double seconds, uint32_t minimum)
{
    const double ms = seconds * 1000.0;
    if (!(ms >= minimum))
        return minimum;
    if (ms >= static_cast<double>(kInfiniteWait - 1))
        return kInfiniteWait - 1;
    return static_cast<uint32_t>(ms);
}

// Writes every field as a JSON string member.
class JsonFieldWriter final : public TelemetryFieldWriter {
public:
    explicit JsonFieldWriter(rapidjson::Writer<rapidjson::StringBuffer>& json) : json(json) {}

    void WriteString(const char* name, const char* text, size_t length) override
    {
        json.Key(name);
        json.String(text, static_cast<rapidjson::SizeType>(length));
    }
    void WriteDouble(const char* name, double value) override
    {
        const int length = std::snprintf(nullptr, 0, "%f", value);
        std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
        if (length > 0)
            std::snprintf(text.data(), text.size() + 1, "%f", value);
        WriteString(name, text.data(), text.size());
    }
    void WriteUnsigned(const char* name, uint64_t value) override
    {
        char text[24];
        const int length = std::snprintf(text, sizeof(text), "%" PRIu64, value);
        WriteString(name, text, static_cast<size_t>(length));
    }
    void WriteSigned(const char* name, int64_t value) override
    {
        char text[24];
        const int length = std::snprintf(text, sizeof(text), "%" PRId64, value);
        WriteString(name, text, static_cast<size_t>(length));
    }
    void WriteBool(const char* name, bool value) override
    {
        WriteString(name, value ? "true" : "false", value ? 4 : 5);
    }

private:
    rapidjson::Writer<rapidjson::StringBuffer>& json;
};

}  // namespace

TessikDataWriter::TessikDataWriter(const TessikDataWriterSettings& writerSettings)
    : settings(writerSettings), client(std::make_unique<HttpClient>(writerSettings.httpOptions))
{
    worker = StartNamedThread(&TessikDataWriter::WorkerEntry, this, "TessikWriter");
    if (!worker)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "TessikWriter thread");
}

TessikDataWriter::~TessikDataWriter()
{
    stopping.exchange(true);
    wake.Release();
    interrupt.Release();
    if (worker)
        worker->Join();
    SendLastBatch();
    {
        std::lock_guard<std::mutex> guard(queueLock);
        queue.clear();
        queuedBytes = 0;
    }
    // Cancels a last attempt that did not finish in time.
    client.reset();
}

void TessikDataWriter::Write(const TelemetryEvent& event)
{
    if (!enabled.load())
        return;
    TelemetryEvent copy = event.Clone();
    const uint64_t size = copy.PayloadSize();
    bool batchReady;
    {
        std::lock_guard<std::mutex> guard(queueLock);
        while (!queue.empty() && settings.maxQueuedBytes != 0 && queuedBytes > settings.maxQueuedBytes) {
            queuedBytes -= queue.front().PayloadSize();
            queue.pop_front();
        }
        queue.push_back(std::move(copy));
        queuedBytes += size;
        batchReady = queuedBytes > settings.batchBytes;
    }
    if (batchReady)
        wake.Release();
}

std::future<void> TessikDataWriter::Flush()
{
    wake.Release();
    interrupt.Release();
    std::promise<void> done;
    done.set_value();
    return done.get_future();
}

size_t TessikDataWriter::QueuedCount()
{
    std::lock_guard<std::mutex> guard(queueLock);
    return queue.size();
}

uint64_t TessikDataWriter::QueuedBytes()
{
    std::lock_guard<std::mutex> guard(queueLock);
    return queuedBytes;
}

std::string TessikDataWriter::BuildRequestBody(const TelemetryEvent* events, size_t count,
                                               const std::string& application)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> json(buffer);
    JsonFieldWriter fields(json);
    char timestamp[24];
    json.StartArray();
    for (size_t i = 0; i < count; ++i) {
        const TelemetryEvent& event = events[i];
        json.StartObject();
        json.Key("messageType");
        json.String(event.name.Data(), event.name.Length());
        json.Key("timestamp");
        const int length = std::snprintf(timestamp, sizeof(timestamp), "%" PRIu64, event.timestamp);
        json.String(timestamp, static_cast<rapidjson::SizeType>(length));
        json.Key("application");
        json.String(application.data(), static_cast<rapidjson::SizeType>(application.size()));
        if (event.payload)
            event.payload->WriteTo(fields);
        json.EndObject();
    }
    json.EndArray();
    return std::string(buffer.GetString(), buffer.GetSize());
}

void TessikDataWriter::WorkerEntry(void* writer)
{
    static_cast<TessikDataWriter*>(writer)->RunWorker();
}

void TessikDataWriter::RunWorker()
{
    const uint32_t intervalMs = SecondsToWaitMs(settings.flushIntervalSeconds, 1);
    for (;;) {
        wake.Wait(intervalMs);
        if (stopping.load())
            return;
        Array<TelemetryEvent> batch;
        batch.Reserve(kBatchReserve);
        TakeBatch(batch);
        if (batch.empty())
            continue;
        const std::string body = BuildRequestBody(batch.begin(), batch.size(), settings.application);
        batch.clear();  // the payloads are written; free them before the network waits
        if (SendBatch(body) == SendOutcome::Stopped)
            return;
    }
}

void TessikDataWriter::TakeBatch(Array<TelemetryEvent>& batch)
{
    std::lock_guard<std::mutex> guard(queueLock);
    uint64_t taken = 0;
    while (!queue.empty()) {
        const uint64_t size = queue.front().PayloadSize();
        batch.PushBack(std::move(queue.front()));
        queue.pop_front();
        queuedBytes -= size;
        taken += size;
        if (taken >= settings.batchBytes)
            break;
    }
}

HttpRequest TessikDataWriter::MakeRequest(const std::string& body, int32_t connectTimeoutSeconds,
                                          int32_t timeoutSeconds) const
{
    HttpRequest request;
    request.method = "POST";
    request.url = settings.endpoint;
    request.headers = {{"Connection", "close"}, {"content-type", "application/json"}};
    request.body = body;
    request.connectTimeoutSeconds = connectTimeoutSeconds;
    request.timeoutSeconds = timeoutSeconds;
    return request;
}

void TessikDataWriter::LogFailure(const HttpResponse& response) const
{
    const std::string body = response.body.substr(0, kLoggedBodyBytes);
    LogMessage(kLogLevelAlways, kLogCategoryDbg,
               "Tessik Write Error [HTTP %i] Curl Error code = %i, errorString = '%s' body = '%s'", response.status,
               response.curlCode, response.error.c_str(), body.c_str());
}

TessikDataWriter::SendOutcome TessikDataWriter::SendBatch(const std::string& body)
{
    const uint64_t timeoutSeconds =
        static_cast<uint64_t>(std::max(settings.connectTimeoutSeconds, 0)) +
        static_cast<uint64_t>(std::max(settings.requestTimeoutSeconds, 0));
    const uint64_t maxPolls = timeoutSeconds * 1000 / kPollMs;
    const uint32_t retryDelayMs = SecondsToWaitMs(settings.retryDelaySeconds, 0);
    for (uint64_t attempt = 0; attempt < settings.attempts; ++attempt) {
        HttpRequestHandle handle =
            client->Send(MakeRequest(body, settings.connectTimeoutSeconds, settings.requestTimeoutSeconds));
        bool gaveUp = false;
        for (uint64_t polls = 0; !handle.result.IsReady(); ++polls) {
            if (polls >= maxPolls) {
                gaveUp = true;
                break;
            }
            interrupt.Wait(kPollMs);
            if (stopping.load())
                return SendOutcome::Stopped;
        }
        // A response overdue beyond both time-outs is cancelled rather than awaited: the client
        // completes it as cancelled once its worker has handled the request, a bounded wait.
        if (gaveUp)
            client->Cancel(handle.id);
        const HttpResponse response = handle.result.Get();
        if (response.ok)
            return SendOutcome::Done;
        LogFailure(response);
        // Payload too large, or no response in time: another attempt would fare no better.
        if (response.status == 413 || gaveUp || response.curlCode == kCurlTimedOut)
            return SendOutcome::Done;
        if (attempt + 1 < settings.attempts) {
            interrupt.Wait(retryDelayMs);
            if (stopping.load())
                return SendOutcome::Stopped;
        }
    }
    return SendOutcome::Done;
}

void TessikDataWriter::SendLastBatch()
{
    Array<TelemetryEvent> batch;
    batch.Reserve(kBatchReserve);
    TakeBatch(batch);
    if (batch.empty())
        return;
    const std::string body = BuildRequestBody(batch.begin(), batch.size(), settings.application);
    batch.clear();
    // Whole seconds for the transfer's own limits, at least one (zero would mean none).
    const int32_t limitSeconds = static_cast<int32_t>(std::max<uint32_t>(1, (settings.shutdownAttemptMs + 999) / 1000));
    HttpRequestHandle handle = client->Send(MakeRequest(body, std::min(settings.connectTimeoutSeconds, limitSeconds),
                                                        std::min(settings.requestTimeoutSeconds, limitSeconds)));
    if (!handle.result.WaitFor(std::chrono::milliseconds(settings.shutdownAttemptMs)))
        return;
    const HttpResponse response = handle.result.Get();
    if (!response.ok)
        LogFailure(response);
}

}  // namespace Vesk
