// Texts of the instance status and data-centre kinds.
#include "discovery/discovery_records.h"

namespace Vesk::Discovery {
namespace {

constexpr const char* kStatusTexts[] = {"", "UP", "DOWN", "STARTING", "OUT_OF_SERVICE", "UNKNOWN"};
constexpr const char* kDataCenterTexts[] = {"", "MyOwn", "Amazon"};

}  // namespace

const char* InstanceStatusText(InstanceStatus status)
{
    const auto index = static_cast<int32_t>(status);
    return index > 0 && index < 6 ? kStatusTexts[index] : "";
}

InstanceStatus ReadInstanceStatus(std::string_view text)
{
    for (int32_t index = 1; index < 6; ++index) {
        if (text == kStatusTexts[index])
            return static_cast<InstanceStatus>(index);
    }
    return InstanceStatus::None;
}

const char* DataCenterNameText(DataCenterName name)
{
    const auto index = static_cast<int32_t>(name);
    return index > 0 && index < 3 ? kDataCenterTexts[index] : "";
}

DataCenterName ReadDataCenterName(std::string_view text)
{
    for (int32_t index = 1; index < 3; ++index) {
        if (text == kDataCenterTexts[index])
            return static_cast<DataCenterName>(index);
    }
    return DataCenterName::None;
}

}  // namespace Vesk::Discovery
