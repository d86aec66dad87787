// The process-wide registry of named metric items and its sampling thread "MetricsSystem", the
// snapshot of gauges and statistics that the logging API and the statistics writer read, and the
// sample set that computes a statistic's averages, percentiles and histogram bins.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/telemetry/metric_metadata.h"

namespace Vesk {

struct StaticType;
class ThreadHandle;
class MetricsSystem;

// Kinds of gauge values and of a statistic's extremes; the numbers are part of the snapshot.
enum class MetricValueKind : uint32_t {
    None = 0,
    Bool = 1,
    Signed = 2,
    Unsigned = 3,
    Double = 4,
    String = 5,
};

// A gauge value: the kind and the payload of that kind.
struct MetricValue {
    MetricValueKind kind = MetricValueKind::None;
    bool boolValue = false;
    int64_t signedValue = 0;
    uint64_t unsignedValue = 0;
    double doubleValue = 0.0;
    std::string text;

    static MetricValue FromBool(bool value);
    static MetricValue FromSigned(int64_t value);
    static MetricValue FromUnsigned(uint64_t value);
    static MetricValue FromDouble(double value);
    static MetricValue FromString(std::string value);
};

struct MetricBin {
    double lowerBound = 0.0;
    double upperBound = 0.0;
    uint64_t count = 0;
};

// One statistic of a snapshot. The extremes are read as extremesKind (1 to 4) from `minimum` and
// `maximum`; bins are in ascending order.
struct MetricStatistics {
    double average = 0.0;
    double standardDeviation = 0.0;
    double median = 0.0;
    double percentile95 = 0.0;
    double percentile99 = 0.0;
    double percentile999 = 0.0;
    MetricValueKind extremesKind = MetricValueKind::Double;
    MetricValue minimum;
    MetricValue maximum;
    std::vector<MetricBin> bins;
    bool noBins = false;
};

// Gauges and statistics by metric name, copied under the system's lock.
struct MetricsSnapshot {
    std::map<std::string, MetricValue> gauges;
    std::map<std::string, MetricStatistics> statistics;
};

// A named item of the system. `update` (optional) runs on the sampling thread once per period with
// the system's lock held, so it must not call back into the system. An item reports as a
// statistic when it has `readStatistics`, otherwise as a gauge through `read`; both are called
// under the system's lock as well. `release` destroys the item (delete when empty).
struct MetricItem {
    std::string name;
    MetricsSystem* system = nullptr;
    std::function<void()> update;
    std::function<MetricValue()> read;
    std::function<bool(MetricStatistics&)> readStatistics;
    const StaticType* type = nullptr;
    std::function<void(MetricItem*)> release;
    MetricItem* inputs[2] = {nullptr, nullptr};
    std::atomic<int64_t> value{0};
};

class MetricsSystem {
public:
    static constexpr int64_t kDefaultPeriodMs = 1000;

    // The process instance: constructed by the first call (enabled, 1000 ms), whose sampling
    // thread is started once; destroyed (and stopped) at process exit.
    static MetricsSystem& Get();

    // A stand-alone system (tests, tools); its thread starts with Start. A period of 0 or less
    // becomes 1 ms.
    explicit MetricsSystem(int64_t periodMs = kDefaultPeriodMs, bool enabled = true);
    ~MetricsSystem();
    MetricsSystem(const MetricsSystem&) = delete;
    MetricsSystem& operator=(const MetricsSystem&) = delete;

    // Starts the sampling thread when enabled; only the first call does anything, and a stopped
    // system is never restarted.
    void Start();

    // The item of that name (case-sensitive), or null.
    MetricItem* Find(const std::string& name) const;
    // Takes the item over under the name when the name is free (true); an item with `update` joins
    // the sampled items directly before the first sampled item that lists it among its inputs.
    // When the name is taken nothing changes and the item stays the caller's (false).
    bool Register(const std::string& name, MetricItem* item);
    // Stops and joins the sampling thread, then releases every item once and forgets them all.
    void Stop();

    // Copies every gauge and statistic under the lock.
    void TakeSnapshot(MetricsSnapshot& snapshot) const;

    // The description of a metric, kept by name (replacing an earlier one).
    void SetMetadata(const std::string& name, const Core::MetricMetadata& metadata);
    void TakeMetadataSnapshot(std::map<std::string, Core::MetricMetadata>& snapshot) const;

private:
    static void RunThread(void* self);
    void Run();

    bool enabled;
    int64_t periodMs;
    std::unique_ptr<ThreadHandle> thread;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::unordered_map<std::string, MetricItem*> items;
    std::vector<MetricItem*> sampledItems;
    std::map<std::string, Core::MetricMetadata> metadata;
    int64_t nextDeadlineNs = 0;
    bool stopping = false;
    std::mutex startMutex;
    bool started = false;
};

// The App's "add or update a metric" step: the item group + "." + object + "." + name is found or
// created as an integer gauge and its value exchanged for the given one. Returns the item.
MetricItem* AddOrUpdateIntegerMetric(MetricsSystem& system, const std::string& group,
                                     const std::string& object, const std::string& name, int64_t value);

// Computes a statistic from samples: mean, population standard deviation, percentiles by linear
// interpolation between the nearest ranks (the median is the 50th), extremes converted to
// extremesKind, and one bin per interval between the ascending bin bounds plus the two open ends
// (a sample equal to a bound counts in the bin that starts there). Without bounds `noBins` is set.
// No samples give zeros everywhere and empty bins.
void ComputeMetricStatistics(std::vector<double> samples, const std::vector<double>& binBounds,
                             MetricValueKind extremesKind, MetricStatistics& out);

// A thread-safe window of the most recent samples of one statistic.
class MetricSampleSet {
public:
    static constexpr size_t kDefaultCapacity = 1024;

    // Bounds are sorted and made unique; NaN bounds are dropped.
    explicit MetricSampleSet(std::vector<double> binBounds = {},
                             MetricValueKind extremesKind = MetricValueKind::Double,
                             size_t capacity = kDefaultCapacity);

    // Adds a sample; the oldest is dropped when the window is full. NaN is ignored.
    void Add(double sample);
    // Statistics of the samples in the window (ComputeMetricStatistics); always true.
    bool Compute(MetricStatistics& out) const;

private:
    mutable std::mutex mutex;
    std::deque<double> samples;
    std::vector<double> bounds;
    MetricValueKind extremesKind;
    size_t capacity;
};

}  // namespace Vesk
