#include "Ecosystem/ServicesAPI/Metrics/metrics_registry.h"

#include <algorithm>
#include <cinttypes>
#include <mutex>

#include "foundation/clocks.h"
#include "foundation/log_message.h"
#include "foundation/values/binding_property.h"
#include "remoting/formats/json_conversion.h"

namespace Vesk::ServicesAPI {
namespace {

int64_t SteadyMs()
{
    return static_cast<int64_t>(GetSteadyTimeMs());
}

}  // namespace

MetricKey::MetricKey(std::string_view metricName, std::vector<MetricTag> metricTags)
    : name(metricName), tags(std::move(metricTags))
{
    std::stable_sort(tags.begin(), tags.end(),
                     [](const MetricTag& a, const MetricTag& b) { return a.first < b.first; });
    keyText = name;
    for (const MetricTag& tag : tags)
        keyText += "-" + tag.first + ":" + tag.second;
}

MetricKey MakeOperationMetricKey(std::string_view operation, std::string_view kind)
{
    std::string name = "qzv.client-operations.";
    name += kind;
    name += ".m1_rate";
    return MetricKey(name, {{"operation", std::string(operation)}});
}

void RequestMetrics::Count(int64_t elapsedMs, bool failed) const
{
    if (traffic == nullptr)
        return;
    traffic->fetch_add(1, std::memory_order_relaxed);
    if (failed)
        error->fetch_add(1, std::memory_order_relaxed);
    latency->fetch_add(elapsedMs, std::memory_order_relaxed);
}

int64_t FlowMetrics::NowMs() const
{
    return registry != nullptr ? registry->NowMs() : SteadyMs();
}

void FlowMetrics::Start(const std::string& id)
{
    if (id.empty())
        return;
    inFlight.emplace(id, Entry{std::string(), NowMs()});
}

void FlowMetrics::Finish(const std::string& id, bool succeeded)
{
    if (id.empty())
        return;
    auto entry = inFlight.find(id);
    if (entry == inFlight.end())
        return;
    counters.Count(NowMs() - entry->second.startMs, !succeeded);
    inFlight.erase(entry);
}

bool MetricsPlatformInfo::Set(std::string_view platform, std::string_view application)
{
    platformId = platform;
    applicationId = application;
    platformType = "desktop";
    return true;
}

MetricsRegistry::MetricsRegistry(bool standard, bool diagnostic, MetricsSettings metricsSettings)
    : now(&SteadyMs), settings(std::move(metricsSettings))
{
    if (standard) {
        LogMessage(kLogLevelAlways, kLogCategoryDbg, "Metrics: adding standard reporters");
        httpClient = std::make_unique<ServicesHttpClientImpl>(settings.trust);
        httpClient->SetConnectTimeoutMs(5000);
        reporters.push_back(std::make_unique<DataDogMetricReporter>(
            *this, *httpClient, promiseContext, settings.collectorUrl, settings.allowLoopbackHttp));
    }
    if (diagnostic) {
        LogMessage(kLogLevelAlways, kLogCategoryDbg, "Metrics: adding diagnostic reporters");
        reporters.push_back(std::make_unique<LogMetricReporter>());
    }
}

MetricsRegistry::~MetricsRegistry()
{
    Shutdown();
    // Pending reports are dropped without running their steps, then the transport stops.
    promiseContext.CancelAll();
    httpClient.reset();
}

MetricCounter* MetricsRegistry::GetCounter(const MetricKey& key)
{
    std::unique_lock<std::shared_mutex> guard(lock);
    auto [slot, inserted] = counters.try_emplace(key.keyText);
    if (inserted)
        slot->second.key = key;
    return &slot->second.value;
}

RequestMetrics MetricsRegistry::AddRequestMetrics(std::string_view name)
{
    RequestMetrics metrics;
    metrics.name = name;
    metrics.latency = GetCounter(MakeOperationMetricKey(name, "latency"));
    metrics.traffic = GetCounter(MakeOperationMetricKey(name, "traffic"));
    metrics.error = GetCounter(MakeOperationMetricKey(name, "error"));
    return metrics;
}

FlowMetrics& MetricsRegistry::AddFlowMetrics(std::string_view name, uint64_t timeoutMs)
{
    auto flow = std::make_unique<FlowMetrics>();
    flow->name = name;
    flow->timeoutMs = timeoutMs;
    flow->counters = AddRequestMetrics(name);
    flow->registry = this;
    FlowMetrics& stored = *flow;
    flows.emplace(++flowCount, std::move(flow));
    return stored;
}

void MetricsRegistry::Tick()
{
    if (shutDown || !enabled || commonAttributes.empty())
        return;
    const int64_t start = now();
    if (start >= nextReportMs) {
        Report();
        nextReportMs = start + kMetricsIntervalMs;
    }
    for (auto& [id, flow] : flows) {
        const int64_t current = now();
        int64_t expired = 0;
        for (auto entry = flow->inFlight.begin(); entry != flow->inFlight.end();) {
            if (current - entry->second.startMs > static_cast<int64_t>(flow->timeoutMs)) {
                entry = flow->inFlight.erase(entry);
                ++expired;
            } else {
                ++entry;
            }
        }
        if (expired > 0) {
            flow->counters.latency->fetch_add(expired * static_cast<int64_t>(flow->timeoutMs));
            flow->counters.error->fetch_add(expired);
        }
    }
    if (httpClient)
        httpClient->ProcessCompletions();
    promiseContext.Process(true);
}

void MetricsRegistry::Report()
{
    if (shutDown || !enabled)
        return;
    MetricSamples deltas;
    CollectDeltas(deltas);
    for (auto& reporter : reporters)
        reporter->Report(deltas, commonAttributes);
}

void MetricsRegistry::ReadCounters(MetricSamples& output) const
{
    output.clear();
    std::shared_lock<std::shared_mutex> guard(lock);
    output.reserve(counters.size());
    for (const auto& [text, slot] : counters)
        output.push_back({slot.key, slot.value.load(std::memory_order_relaxed)});
}

void MetricsRegistry::CollectDeltas(MetricSamples& output)
{
    output.clear();
    ReadCounters(currentSamples);
    auto previous = previousSamples.begin();
    for (const MetricSample& current : currentSamples) {
        while (previous != previousSamples.end() && previous->key.keyText < current.key.keyText)
            ++previous;
        int64_t delta = current.value;
        if (previous != previousSamples.end() && previous->key.keyText == current.key.keyText)
            delta -= previous->value;
        auto carried = undelivered.find(current.key.keyText);
        if (carried != undelivered.end()) {
            delta += carried->second.value;
            undelivered.erase(carried);
        }
        if (delta != 0)
            output.push_back({current.key, delta});
    }
    previousSamples.swap(currentSamples);
}

void MetricsRegistry::ReturnUndelivered(const MetricSamples& samples)
{
    for (const MetricSample& sample : samples) {
        auto [slot, inserted] = undelivered.try_emplace(sample.key.keyText, MetricSample{sample.key, 0});
        slot->second.value += sample.value;
    }
}

void MetricsRegistry::SetEnabled(bool on)
{
    LogMessage(kLogLevelOkay, kLogCategoryGen, "Metrics are %s", on ? "enabled" : "disabled");
    enabled = on;
}

void MetricsRegistry::Shutdown()
{
    LogMessage(kLogLevelOkay, kLogCategoryGen, "Metrics are shutdown, all requests will be ignored");
    shutDown = true;
    reporters.clear();
}

bool MetricsRegistry::SetCommonAttributes(const MetricsPlatformInfo& info)
{
    if (shutDown || !commonAttributes.empty())
        return false;
    commonAttributes.emplace_back("vxj_platform_id", info.platformId);
    commonAttributes.emplace_back("platform_type", info.platformType);
    commonAttributes.emplace_back("application_id", info.applicationId);
    commonAttributes.emplace_back("game_version",
                                  std::to_string(settings.versionMajor) + "." + std::to_string(settings.versionMinor));
    return true;
}

void MetricsRegistry::AddReporter(std::unique_ptr<MetricReporter> reporter)
{
    if (!shutDown)
        reporters.push_back(std::move(reporter));
}

std::unique_ptr<MetricsRegistry> CreateMetricsRegistry(bool standard, bool diagnostic, MetricsSettings settings)
{
    return std::make_unique<MetricsRegistry>(standard, diagnostic, std::move(settings));
}

bool IsAcceptableServiceUrl(std::string_view url, bool allowLoopbackHttp)
{
    constexpr std::string_view kHttps = "https://";
    if (url.substr(0, kHttps.size()) == kHttps)
        return url.size() > kHttps.size() && url[kHttps.size()] != '/';
    constexpr std::string_view kLoopback = "http://127.0.0.1";
    if (allowLoopbackHttp && url.substr(0, kLoopback.size()) == kLoopback) {
        const std::string_view rest = url.substr(kLoopback.size());
        return rest.empty() || rest.front() == ':' || rest.front() == '/';
    }
    return false;
}

DataDogMetricReporter::DataDogMetricReporter(MetricsRegistry& owner, ServicesHttpClient& httpClient,
                                                 PromiseContext& promiseContext, std::string url, bool loopback)
    : registry(owner), client(httpClient), context(promiseContext), collectorUrl(std::move(url)),
      allowLoopbackHttp(loopback)
{
}

std::string DataDogMetricReporter::BuildBody(const MetricSamples& samples, const MetricAttributes& attributes,
                                               int64_t timestampMs)
{
    BindingProperty report;
    BindingProperty& common = report["common"];
    common["timestamp"].SetUnsigned(static_cast<uint64_t>(timestampMs));
    BindingProperty& commonAttributes = common["attributes"];
    commonAttributes["rfc190Scope"].SetString("dev.localhost.default.services-api.app");
    commonAttributes["rfc190_environment"].SetString("dev");
    commonAttributes["rfc190_datacenter"].SetString("localhost");
    commonAttributes["rfc190_deployment"].SetString("default");
    commonAttributes["rfc190_product"].SetString("services-api");
    commonAttributes["rfc190_component"].SetString("app");
    for (const auto& [name, value] : attributes)
        commonAttributes[name].SetString(value);
    BindingProperty& metrics = report["metrics"];
    metrics = BindingProperty::NewCollection();
    for (const MetricSample& sample : samples) {
        BindingProperty& entry = metrics.AppendElement();
        entry["interval.ms"].SetUnsigned(kMetricsIntervalMs);
        entry["name"].SetString(sample.key.name);
        entry["value"].SetUnsigned(static_cast<uint64_t>(sample.value));
        BindingProperty& tags = entry["attributes"];
        tags = BindingProperty::NewStructure();
        for (const auto& [tag, value] : sample.key.tags)
            tags[tag].SetString(value);
    }
    return "[ " + BindingPropertyToJson(report, nullptr, "") + " ]";
}

void DataDogMetricReporter::Report(const MetricSamples& samples, const MetricAttributes& attributes)
{
    if (samples.empty())
        return;
    if (!IsAcceptableServiceUrl(collectorUrl, allowLoopbackHttp)) {
        // No collector configured: keep the increases for when one is.
        registry.ReturnUndelivered(samples);
        return;
    }
    const std::string body = BuildBody(samples, attributes, GetUnixTimeMs());
    Promise<std::string>& request = client.MakeRequest(context, collectorUrl, "POST", body,
                                                       HeaderList{{"Content-Type", "application/json"}});
    MetricsRegistry* owner = &registry;
    request.Then([](std::string&) {});
    // An undelivered report is not lost: its increases join the next one.
    request.Catch([owner, samples](Failure&) { owner->ReturnUndelivered(samples); });
}

void DataDogMetricReporter::ReportSummary(const MetricSamples& samples, void* summary)
{
    summaryContext = summary;
    summarySamples.insert(summarySamples.end(), samples.begin(), samples.end());
}

void LogMetricReporter::Report(const MetricSamples& samples, const MetricAttributes&)
{
    std::string text;
    for (const MetricSample& sample : samples) {
        if (!text.empty())
            text += ",";
        text += sample.key.keyText + "=" + std::to_string(sample.value);
    }
    if (!text.empty())
        LogMessage(kLogLevelAlways, kLogCategoryDbg, "%s", text.c_str());
}

void LogMetricReporter::ReportSummary(const MetricSamples& samples, void*)
{
    LogMessage(kLogLevelAlways, kLogCategoryDbg, "Metric Summary:");
    LogMessage(kLogLevelAlways, kLogCategoryDbg, "  With Counts:");
    for (const MetricSample& sample : samples) {
        if (sample.value != 0)
            LogMessage(kLogLevelAlways, kLogCategoryDbg, "    %s: %" PRId64, sample.key.keyText.c_str(), sample.value);
    }
}

}  // namespace Vesk::ServicesAPI
