// The statistics writer behind "LoggingMetrics".
#include "foundation/telemetry/metrics_statistics.h"

#include <cstdio>
#include <string>

namespace Vesk {

namespace {

// The structure a metric is written into, and the member name it uses there.
BindingProperty& MetricTarget(BindingProperty& result, const std::string& name, bool flat, std::string& usedName)
{
    usedName = name;
    if (flat)
        return result;
    const size_t firstDot = name.find('.');
    if (firstDot == std::string::npos)
        return result[name][name];
    const size_t secondDot = name.find('.', firstDot + 1);
    const std::string first = name.substr(0, firstDot);
    if (secondDot == std::string::npos)
        return result[first][name.substr(firstDot + 1)];
    usedName = name.substr(secondDot + 1);
    return result[first][name.substr(firstDot + 1, secondDot - firstDot - 1)];
}

// Writes the value with its kind; a value of kind `kind` is read from `value`'s payload.
void SetMetricValue(BindingProperty& member, MetricValueKind kind, const MetricValue& value)
{
    switch (kind) {
    case MetricValueKind::Bool:
        member.SetBool(value.boolValue);
        break;
    case MetricValueKind::Signed:
        member.SetSigned(value.signedValue);
        break;
    case MetricValueKind::Unsigned:
        member.SetUnsigned(value.unsignedValue);
        break;
    case MetricValueKind::Double:
        member.SetFloat(value.doubleValue);
        break;
    case MetricValueKind::String:
        member.SetString(value.text);
        break;
    default:
        break;
    }
}

std::string BinSuffix(const MetricBin& bin, bool first, bool last)
{
    char buffer[512];
    if (first)
        std::snprintf(buffer, sizeof(buffer), "_bin_min_to_%f", bin.upperBound);
    else if (last)
        std::snprintf(buffer, sizeof(buffer), "_bin_%f_to_max", bin.lowerBound);
    else
        std::snprintf(buffer, sizeof(buffer), "_bin_%f_to_%f", bin.lowerBound, bin.upperBound);
    std::string suffix(buffer);
    for (char& c : suffix) {
        if (c == '.')
            c = '_';
    }
    return suffix;
}

void WriteStatistic(BindingProperty& target, const std::string& name, const MetricStatistics& statistic)
{
    target[name + "_avg"].SetFloat(statistic.average);
    target[name + "_stddev"].SetFloat(statistic.standardDeviation);
    target[name + "_median"].SetFloat(statistic.median);
    target[name + "_p95"].SetFloat(statistic.percentile95);
    target[name + "_p99"].SetFloat(statistic.percentile99);
    target[name + "_p999"].SetFloat(statistic.percentile999);
    const MetricValueKind kind = statistic.extremesKind;
    if (kind >= MetricValueKind::Bool && kind <= MetricValueKind::Double) {
        SetMetricValue(target[name + "_min"], kind, statistic.minimum);
        SetMetricValue(target[name + "_max"], kind, statistic.maximum);
    }
    if (statistic.noBins)
        return;
    uint64_t total = 0;
    for (const MetricBin& bin : statistic.bins)
        total += bin.count;
    target[name + "_count"].SetUnsigned(total);
    for (size_t i = 0; i < statistic.bins.size(); ++i) {
        const MetricBin& bin = statistic.bins[i];
        const double percentage =
            total == 0 ? 0.0 : static_cast<double>(bin.count) / static_cast<double>(total) * 100.0;
        target[name + BinSuffix(bin, i == 0, i + 1 == statistic.bins.size())].SetFloat(percentage);
    }
}

}  // namespace

void WriteMetricsStatistics(const MetricsSnapshot& snapshot, bool flat, BindingProperty& result)
{
    result.MakeStructure();
    std::string usedName;
    for (const auto& [name, gauge] : snapshot.gauges) {
        if (gauge.kind < MetricValueKind::Bool || gauge.kind > MetricValueKind::String)
            continue;
        BindingProperty& target = MetricTarget(result, name, flat, usedName);
        SetMetricValue(target[usedName], gauge.kind, gauge);
    }
    for (const auto& [name, statistic] : snapshot.statistics) {
        BindingProperty& target = MetricTarget(result, name, flat, usedName);
        WriteStatistic(target, usedName, statistic);
    }
}

}  // namespace Vesk
