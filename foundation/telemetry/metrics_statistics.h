// Writes a metrics snapshot into a value: the answer of the local-API function "LoggingMetrics".
#pragma once

#include "foundation/telemetry/metrics_system.h"
#include "foundation/values/binding_property.h"

namespace Vesk {

// Writes every gauge and statistic of the snapshot into `result` (made a structure).
// With flat false a name "a.b.rest" lands in result["a"]["b"] as "rest"; a name with a single dot
// "a.b" lands in result["a"]["b"] under its whole text; a name without a dot "x" in
// result["x"]["x"]. With flat true every name is a member of `result` itself.
// A statistic N gives N_avg, N_stddev, N_median, N_p95, N_p99, N_p999, N_min and N_max (by the
// extremes' kind), and unless it has no bins N_count (the sum of the bin counts) and one
// percentage per bin: N_bin_min_to_<upper>, N_bin_<lower>_to_<upper>, N_bin_<lower>_to_max,
// bounds printed with "%f" and every "." of the suffix replaced by "_".
void WriteMetricsStatistics(const MetricsSnapshot& snapshot, bool flat, BindingProperty& result);

}  // namespace Vesk
