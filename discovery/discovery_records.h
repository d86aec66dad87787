// The records of service discovery: one registered or listed service instance (`InstanceInfo`)
// with its status and data-centre kinds, and the texts they travel as.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace Vesk::Discovery {

enum class InstanceStatus : int32_t {
    None = 0,
    Up = 1,
    Down = 2,
    Starting = 3,
    OutOfService = 4,
    Unknown = 5,
};

enum class DataCenterName : int32_t {
    None = 0,
    MyOwn = 1,
    Amazon = 2,
};

// "UP", "DOWN", "STARTING", "OUT_OF_SERVICE", "UNKNOWN"; "" for None and any other value.
const char* InstanceStatusText(InstanceStatus status);
// Exact, case-sensitive match of those texts; anything else reads as None.
InstanceStatus ReadInstanceStatus(std::string_view text);

// "MyOwn", "Amazon"; "" for None and any other value.
const char* DataCenterNameText(DataCenterName name);
DataCenterName ReadDataCenterName(std::string_view text);

// One service instance. `hostName` identifies it within its application.
struct InstanceInfo {
    std::string hostName;
    std::string app;
    std::string ipAddr;
    std::vector<std::string> vipAddresses;  // travels as one comma-separated text
    InstanceStatus status = InstanceStatus::Up;
    uint16_t port = 0;        // 0: not enabled
    uint16_t securePort = 0;  // 0: not enabled
    DataCenterName dataCenterName = DataCenterName::MyOwn;
    // Cloud-host metadata, meaningful only for the Amazon data centre.
    std::string amiLaunchIndex;
    std::string localHostName;
    std::string availabilityZone;
    std::string instanceId;
    std::string publicIpv4;
    std::string publicHostName;
    std::string amiManifestPath;
    std::string localIpv4;
    std::string hostname;
    std::string amiId;
    std::string instanceType;
    int32_t leaseDurationInSecs = 0;  // 0: none is sent
    std::map<std::string, std::string> metadata;

    bool operator==(const InstanceInfo& other) const = default;
};

}  // namespace Vesk::Discovery
