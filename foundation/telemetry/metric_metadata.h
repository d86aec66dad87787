// The records and enumerations that describe one metric: its kind, data type, priority, alert
// ranges and notification targets. Plain values, declared to the local API by LoggingApi and kept
// per metric by MetricsSystem.
#pragma once

#include <cfloat>
#include <cstdint>
#include <string>
#include <vector>

namespace Vesk::Core {

enum class MetricPriority : int32_t { Low = 0, Medium = 1, High = 2 };
enum class MetricType : int32_t { Unknown = 0, Percentage = 1, Count = 2, Duration = 3, Rate = 4 };
enum class MetricDataType : int32_t { Unknown = 0, Int = 1, UInt = 2, Float = 3, Bool = 4, String = 5 };
enum class AggregationType : int32_t { None = 0, Sum = 1, Average = 2 };

struct MetricMetadataPagerDutyNotification {
    std::string apikey;
};

struct MetricMetadataHipchatNotification {
    std::string roomid;
    std::string tags;
};

struct MetricMetadataNotify {
    std::vector<std::string> email;
    std::vector<MetricMetadataHipchatNotification> hipchat;
    std::vector<MetricMetadataPagerDutyNotification> pagerduty;
};

// An alert range; the extreme doubles mean "no bound" and are left out of the local API's answer.
struct MetricMetadataAlert {
    std::string level;
    double min = -DBL_MAX;
    double max = DBL_MAX;
    MetricMetadataNotify notify;
    std::string prettyName;
    std::string description;
    std::string info;
};

struct MetricMetadata {
    uint32_t sampleWindowMs = 0;
    MetricType type = MetricType::Unknown;
    MetricDataType dataType = MetricDataType::Unknown;
    std::vector<MetricMetadataAlert> alerts;
    MetricMetadataNotify notify;
    std::string units;
    std::string prettyName;
    std::string category;
    std::string description;
    std::string destination;
    std::string info;
    AggregationType transientAggregation = AggregationType::None;
    MetricPriority priority = MetricPriority::Low;
    uint32_t period = 60;
};

}  // namespace Vesk::Core
