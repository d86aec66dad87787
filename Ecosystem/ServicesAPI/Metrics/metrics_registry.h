// The request metrics of the services library: named 64-bit counters that only grow, owned by one
// registry, and the periodic report of their increases to reporters.
//
//   MetricsRegistry registry(true, false, settings);   // standard reporter posts to the collector
//   RequestMetrics& m = ...registry.AddRequestMetrics("client-request-Loadouts-createLoadout");
//   m.Count(elapsedMs, failed);                         // three atomic additions, no lock
//   registry.SetCommonAttributes(info); registry.SetEnabled(true);
//   registry.Tick();                                    // on the services thread, every update
//
// A report holds only the counters that changed since the last report that was delivered: a
// report that the collector did not take is carried into the next one.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Ecosystem/ServicesAPI/promises.h"
#include "Ecosystem/ServicesAPI/services_http_client.h"

namespace Vesk::ServicesAPI {

using MetricTag = std::pair<std::string, std::string>;

// A metric's identity: its name and tags (sorted by tag name, byte order); the key text is the
// name followed by "-tag:value" per tag. Two keys are one metric when their key texts are equal.
struct MetricKey {
    MetricKey() = default;
    MetricKey(std::string_view name, std::vector<MetricTag> tags);

    std::string name;
    std::vector<MetricTag> tags;
    std::string keyText;
};

// The key of a request counter: "qzv.client-operations.<kind>.m1_rate" tagged operation=<operation>;
// kind is "latency", "traffic" or "error".
MetricKey MakeOperationMetricKey(std::string_view operation, std::string_view kind);

struct MetricSample {
    MetricKey key;
    int64_t value = 0;
};
using MetricSamples = std::vector<MetricSample>;
using MetricAttributes = std::vector<std::pair<std::string, std::string>>;

using MetricCounter = std::atomic<int64_t>;

// The three counters of one request kind. Handled answers count in traffic, failed ones also in
// error, and their elapsed milliseconds add up in latency.
struct RequestMetrics {
    std::string name;
    MetricCounter* latency = nullptr;
    MetricCounter* traffic = nullptr;
    MetricCounter* error = nullptr;

    void Count(int64_t elapsedMs, bool failed) const;
};

class MetricsRegistry;

// A multi-step flow counted like a request kind; a flow left open longer than the time-out is
// counted as failed, with the time-out as its latency. Its times come from its registry's clock.
struct FlowMetrics {
    struct Entry {
        std::string extra;
        int64_t startMs = 0;
    };
    std::string name;
    uint64_t timeoutMs = 0;
    RequestMetrics counters;
    std::unordered_map<std::string, Entry> inFlight;
    const MetricsRegistry* registry = nullptr;  // set by MetricsRegistry::AddFlowMetrics

    // An empty id is ignored; an id already in flight keeps its first start.
    void Start(const std::string& id);
    // An empty id or one not in flight is ignored.
    void Finish(const std::string& id, bool succeeded);

private:
    int64_t NowMs() const;
};

class MetricReporter {
public:
    virtual ~MetricReporter() = default;
    virtual void Report(const MetricSamples& samples, const MetricAttributes& attributes) = 0;
    virtual void ReportSummary(const MetricSamples& samples, void* context) = 0;
};

// The platform facts that become common attributes of every report.
struct MetricsPlatformInfo {
    std::string platformId;
    std::string platformType;
    std::string applicationId;
    bool Set(std::string_view platform, std::string_view application);
};

struct MetricsSettings {
    // Where the standard reporter posts: an https URL whose path is
    // "/opmon/collector/v3/events/rfc422Metrics" on the deployment's collector. Empty: no posts.
    std::string collectorUrl;
    // Test-only: also accept http://127.0.0.1 collectors. Off in the product.
    bool allowLoopbackHttp = false;
    // The trust of the reporting HTTP client.
    ServicesHttpTrust trust;
    uint32_t versionMajor = 15;
    uint32_t versionMinor = 4;
};

inline constexpr int64_t kMetricsIntervalMs = 60000;

class MetricsRegistry {
public:
    // standard: the collector reporter with an HTTP client of its own; diagnostic: the log reporter.
    MetricsRegistry(bool standard, bool diagnostic, MetricsSettings settings = {});
    ~MetricsRegistry();
    MetricsRegistry(const MetricsRegistry&) = delete;
    MetricsRegistry& operator=(const MetricsRegistry&) = delete;

    // The counter of the key, created at 0 on first use; the same key text gives the same address.
    MetricCounter* GetCounter(const MetricKey& key);
    RequestMetrics AddRequestMetrics(std::string_view name);
    FlowMetrics& AddFlowMetrics(std::string_view name, uint64_t timeoutMs);

    // Reports once per interval (the first enabled tick at once), expires flows, processes the
    // reporting requests. Nothing before the common attributes are set and metrics are enabled.
    void Tick();
    void Report();
    // The increases since the last delivered report, in key-text order; zero increases left out.
    void CollectDeltas(MetricSamples& output);
    void ReadCounters(MetricSamples& output) const;
    // Increases of a report that did not reach the collector, added to the next report.
    void ReturnUndelivered(const MetricSamples& samples);

    void SetEnabled(bool on);
    // Final: reporters are deleted and nothing is reported again; counters go on counting.
    void Shutdown();
    bool SetCommonAttributes(const MetricsPlatformInfo& info);

    void AddReporter(std::unique_ptr<MetricReporter> reporter);
    const MetricAttributes& CommonAttributes() const { return commonAttributes; }
    PromiseContext& Context() { return promiseContext; }
    ServicesHttpClientImpl* HttpClient() { return httpClient.get(); }
    bool IsEnabled() const { return enabled; }
    bool IsShutDown() const { return shutDown; }

    // The clock of ticks and flows (steady milliseconds), replaceable in tests.
    int64_t NowMs() const { return now(); }
    void SetClockForTesting(int64_t (*clock)()) { now = clock; }

private:
    struct CounterSlot {
        MetricKey key;
        MetricCounter value{0};
    };

    int64_t (*now)();
    MetricsSettings settings;
    std::map<std::string, CounterSlot> counters;  // by key text
    mutable std::shared_mutex lock;
    MetricSamples previousSamples;
    MetricSamples currentSamples;
    std::map<std::string, MetricSample> undelivered;  // by key text
    MetricAttributes commonAttributes;
    std::unique_ptr<ServicesHttpClientImpl> httpClient;
    PromiseContext promiseContext;
    std::vector<std::unique_ptr<MetricReporter>> reporters;
    int64_t nextReportMs = 0;
    std::map<int32_t, std::unique_ptr<FlowMetrics>> flows;
    int32_t flowCount = 0;
    bool enabled = false;
    bool shutDown = false;
};

// Allocates a registry (the start-up passes true, false).
std::unique_ptr<MetricsRegistry> CreateMetricsRegistry(bool standard, bool diagnostic, MetricsSettings settings = {});

// Posts each report to the collector: "[ " + JSON + " ]", Content-Type application/json.
class DataDogMetricReporter final : public MetricReporter {
public:
    DataDogMetricReporter(MetricsRegistry& registry, ServicesHttpClient& client, PromiseContext& context,
                            std::string collectorUrl, bool allowLoopbackHttp);
    void Report(const MetricSamples& samples, const MetricAttributes& attributes) override;
    void ReportSummary(const MetricSamples& samples, void* context) override;

    // The body of one report (exposed for tests).
    static std::string BuildBody(const MetricSamples& samples, const MetricAttributes& attributes,
                                 int64_t timestampMs);

private:
    MetricsRegistry& registry;
    ServicesHttpClient& client;
    PromiseContext& context;
    std::string collectorUrl;
    bool allowLoopbackHttp;
    MetricSamples summarySamples;
    void* summaryContext = nullptr;
};

// Writes reports to the log.
class LogMetricReporter final : public MetricReporter {
public:
    void Report(const MetricSamples& samples, const MetricAttributes& attributes) override;
    void ReportSummary(const MetricSamples& samples, void* context) override;
};

// Whether a URL may receive services traffic: https with a host, or (only when allowed, for
// tests) http on 127.0.0.1.
bool IsAcceptableServiceUrl(std::string_view url, bool allowLoopbackHttp);

}  // namespace Vesk::ServicesAPI
