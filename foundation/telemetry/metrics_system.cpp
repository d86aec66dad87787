// The metrics registry, its sampling thread and the statistics of sample sets.
#include "foundation/telemetry/metrics_system.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "foundation/log_message.h"
#include "foundation/system/thread.h"
#include "foundation/values/static_type.h"

namespace Vesk {

namespace {

int64_t SteadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void ReleaseItem(MetricItem* item)
{
    if (item->release)
        item->release(item);
    else
        delete item;
}

}  // namespace

MetricValue MetricValue::FromBool(bool value)
{
    MetricValue result;
    result.kind = MetricValueKind::Bool;
    result.boolValue = value;
    return result;
}

MetricValue MetricValue::FromSigned(int64_t value)
{
    MetricValue result;
    result.kind = MetricValueKind::Signed;
    result.signedValue = value;
    return result;
}

MetricValue MetricValue::FromUnsigned(uint64_t value)
{
    MetricValue result;
    result.kind = MetricValueKind::Unsigned;
    result.unsignedValue = value;
    return result;
}

MetricValue MetricValue::FromDouble(double value)
{
    MetricValue result;
    result.kind = MetricValueKind::Double;
    result.doubleValue = value;
    return result;
}

MetricValue MetricValue::FromString(std::string value)
{
    MetricValue result;
    result.kind = MetricValueKind::String;
    result.text = std::move(value);
    return result;
}

MetricsSystem& MetricsSystem::Get()
{
    static MetricsSystem instance;
    instance.Start();
    return instance;
}

MetricsSystem::MetricsSystem(int64_t periodMs, bool enabled)
    : enabled(enabled), periodMs(periodMs <= 0 ? 1 : periodMs)
{
    nextDeadlineNs = SteadyNowNs() + this->periodMs * 1'000'000;
}

MetricsSystem::~MetricsSystem()
{
    Stop();
}

void MetricsSystem::Start()
{
    std::lock_guard<std::mutex> guard(startMutex);
    if (started)
        return;
    started = true;
    if (!enabled)
        return;
    thread = StartNamedThread(&MetricsSystem::RunThread, this, ThreadName("MetricsSystem"));
    if (!thread)
        LogMessage(kLogLevelError, kLogCategoryDbg, "MetricsSystem: the sampling thread did not start");
}

void MetricsSystem::RunThread(void* self)
{
    static_cast<MetricsSystem*>(self)->Run();
}

void MetricsSystem::Run()
{
    std::unique_lock<std::mutex> guard(mutex);
    while (!stopping) {
        for (MetricItem* item : sampledItems)
            item->update();
        nextDeadlineNs = SteadyNowNs() + periodMs * 1'000'000;
        const auto deadline = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(nextDeadlineNs));
        wake.wait_until(guard, deadline, [this, deadline] {
            return stopping || std::chrono::steady_clock::now() >= deadline;
        });
    }
}

MetricItem* MetricsSystem::Find(const std::string& name) const
{
    std::lock_guard<std::mutex> guard(mutex);
    auto found = items.find(name);
    return found != items.end() ? found->second : nullptr;
}

bool MetricsSystem::Register(const std::string& name, MetricItem* item)
{
    if (item == nullptr)
        return false;
    std::lock_guard<std::mutex> guard(mutex);
    if (!items.emplace(name, item).second)
        return false;
    item->system = this;
    if (item->update) {
        auto position = std::find_if(sampledItems.begin(), sampledItems.end(), [item](const MetricItem* sampled) {
            return sampled->inputs[0] == item || sampled->inputs[1] == item;
        });
        sampledItems.insert(position, item);
    }
    return true;
}

void MetricsSystem::Stop()
{
    {
        std::lock_guard<std::mutex> guard(startMutex);
        started = true;  // a stopped system is not started again
    }
    std::unique_ptr<ThreadHandle> running;
    {
        std::lock_guard<std::mutex> guard(mutex);
        running = std::move(thread);
        if (running)
            stopping = true;
    }
    if (running) {
        wake.notify_all();
        running->Join();
    }
    std::unordered_map<std::string, MetricItem*> doomed;
    {
        std::lock_guard<std::mutex> guard(mutex);
        doomed.swap(items);
        sampledItems.clear();
    }
    for (auto& entry : doomed)
        ReleaseItem(entry.second);
}

void MetricsSystem::TakeSnapshot(MetricsSnapshot& snapshot) const
{
    snapshot.gauges.clear();
    snapshot.statistics.clear();
    std::lock_guard<std::mutex> guard(mutex);
    for (const auto& [name, item] : items) {
        if (item->readStatistics) {
            MetricStatistics statistics;
            if (item->readStatistics(statistics))
                snapshot.statistics.emplace(name, std::move(statistics));
        } else if (item->read) {
            snapshot.gauges.emplace(name, item->read());
        }
    }
}

void MetricsSystem::SetMetadata(const std::string& name, const Core::MetricMetadata& description)
{
    std::lock_guard<std::mutex> guard(mutex);
    metadata[name] = description;
}

void MetricsSystem::TakeMetadataSnapshot(std::map<std::string, Core::MetricMetadata>& snapshot) const
{
    std::lock_guard<std::mutex> guard(mutex);
    snapshot = metadata;
}

MetricItem* AddOrUpdateIntegerMetric(MetricsSystem& system, const std::string& group, const std::string& object,
                                     const std::string& name, int64_t value)
{
    const std::string fullName = group + "." + object + "." + name;
    MetricItem* item = system.Find(fullName);
    if (item == nullptr) {
        auto created = std::make_unique<MetricItem>();
        created->name = fullName;
        MetricItem* raw = created.get();
        created->read = [raw] { return MetricValue::FromSigned(raw->value.load(std::memory_order_relaxed)); };
        created->type = StaticType::Id<int64_t>();
        if (system.Register(fullName, raw)) {
            item = created.release();
        } else {
            item = system.Find(fullName);  // registered by another thread meanwhile
            if (item == nullptr)
                return nullptr;
        }
    }
    item->value.exchange(value);
    return item;
}

namespace {

double Percentile(const std::vector<double>& sorted, double fraction)
{
    const double position = fraction * static_cast<double>(sorted.size() - 1);
    const size_t lower = static_cast<size_t>(std::floor(position));
    const size_t upper = std::min(lower + 1, sorted.size() - 1);
    const double weight = position - static_cast<double>(lower);
    return sorted[lower] + (sorted[upper] - sorted[lower]) * weight;
}

MetricValue ExtremeOfKind(double value, MetricValueKind kind)
{
    switch (kind) {
    case MetricValueKind::Bool:
        return MetricValue::FromBool(value != 0.0);
    case MetricValueKind::Signed:
        if (value <= static_cast<double>(std::numeric_limits<int64_t>::min()))
            return MetricValue::FromSigned(std::numeric_limits<int64_t>::min());
        if (value >= static_cast<double>(std::numeric_limits<int64_t>::max()))
            return MetricValue::FromSigned(std::numeric_limits<int64_t>::max());
        return MetricValue::FromSigned(std::llround(value));
    case MetricValueKind::Unsigned:
        if (value <= 0.0)
            return MetricValue::FromUnsigned(0);
        if (value >= static_cast<double>(std::numeric_limits<uint64_t>::max()))
            return MetricValue::FromUnsigned(std::numeric_limits<uint64_t>::max());
        return MetricValue::FromUnsigned(static_cast<uint64_t>(std::llround(value)));
    default: {
        MetricValue result = MetricValue::FromDouble(value);
        result.kind = kind;
        return result;
    }
    }
}

std::vector<double> CleanBounds(std::vector<double> bounds)
{
    bounds.erase(std::remove_if(bounds.begin(), bounds.end(), [](double b) { return std::isnan(b); }), bounds.end());
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    return bounds;
}

}  // namespace

void ComputeMetricStatistics(std::vector<double> samples, const std::vector<double>& binBounds,
                             MetricValueKind extremesKind, MetricStatistics& out)
{
    out = MetricStatistics();
    out.extremesKind = extremesKind;
    samples.erase(std::remove_if(samples.begin(), samples.end(), [](double s) { return std::isnan(s); }),
                  samples.end());
    std::sort(samples.begin(), samples.end());
    const std::vector<double> bounds = CleanBounds(binBounds);

    out.noBins = bounds.empty();
    if (!out.noBins) {
        out.bins.resize(bounds.size() + 1);
        out.bins.front().lowerBound = std::numeric_limits<double>::lowest();
        for (size_t i = 0; i < bounds.size(); ++i) {
            out.bins[i].upperBound = bounds[i];
            out.bins[i + 1].lowerBound = bounds[i];
        }
        out.bins.back().upperBound = std::numeric_limits<double>::max();
        for (double sample : samples) {
            const size_t index =
                static_cast<size_t>(std::upper_bound(bounds.begin(), bounds.end(), sample) - bounds.begin());
            ++out.bins[index].count;
        }
    }

    if (samples.empty()) {
        out.minimum = ExtremeOfKind(0.0, extremesKind);
        out.maximum = ExtremeOfKind(0.0, extremesKind);
        return;
    }
    double sum = 0.0;
    for (double sample : samples)
        sum += sample;
    const double count = static_cast<double>(samples.size());
    out.average = sum / count;
    double squares = 0.0;
    for (double sample : samples)
        squares += (sample - out.average) * (sample - out.average);
    out.standardDeviation = std::sqrt(squares / count);
    out.median = Percentile(samples, 0.5);
    out.percentile95 = Percentile(samples, 0.95);
    out.percentile99 = Percentile(samples, 0.99);
    out.percentile999 = Percentile(samples, 0.999);
    out.minimum = ExtremeOfKind(samples.front(), extremesKind);
    out.maximum = ExtremeOfKind(samples.back(), extremesKind);
}

MetricSampleSet::MetricSampleSet(std::vector<double> binBounds, MetricValueKind extremesKind, size_t capacity)
    : bounds(CleanBounds(std::move(binBounds))), extremesKind(extremesKind), capacity(capacity == 0 ? 1 : capacity)
{
}

void MetricSampleSet::Add(double sample)
{
    if (std::isnan(sample))
        return;
    std::lock_guard<std::mutex> guard(mutex);
    if (samples.size() >= capacity)
        samples.pop_front();
    samples.push_back(sample);
}

bool MetricSampleSet::Compute(MetricStatistics& out) const
{
    std::vector<double> copy;
    {
        std::lock_guard<std::mutex> guard(mutex);
        copy.assign(samples.begin(), samples.end());
    }
    ComputeMetricStatistics(std::move(copy), bounds, extremesKind, out);
    return true;
}

}  // namespace Vesk
