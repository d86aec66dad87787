// What crosses the wire between the discovery client and a discovery server: the five requests
// (method, URL, headers, body), the registration document, the reading of response headers and
// of fetch answers into instance maps. Pure functions; RapidJSON stays in the .cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/discovery_records.h"

namespace Vesk::Discovery {

enum class RequestKind : int32_t {
    Register = 1,
    Unregister = 2,
    Heartbeat = 3,
    FetchApp = 4,
    FetchAll = 5,
};

// "Register", "Unregister", "Heartbeat", "FetchApp", "FetchAll".
const char* RequestKindName(RequestKind kind);

// The client settings that shape requests.
struct WireSettings {
    bool federated = false;
    std::string location;
    std::string userAgentProduct;
    std::string userAgentVersion;
};

// What one request names: the application and instance of its path, the status a heartbeat
// announces, the ETag sent back on a fetch (empty: none), the record a registration sends.
struct RequestTarget {
    std::string application;
    std::string instance;
    InstanceStatus heartbeatStatus = InstanceStatus::Up;
    std::string etag;
    const InstanceInfo* record = nullptr;
};

struct WireRequest {
    std::string method;
    std::string url;
    std::vector<std::string> headers;  // "Name: value", the User-Agent last
    std::string body;
};

// `base` is the normalised server URL ending in "/v2".
WireRequest BuildWireRequest(RequestKind kind, const std::string& base, const RequestTarget& target,
                             const WireSettings& settings);

// The compact JSON document of a registration.
std::string WriteRegistrationDocument(const InstanceInfo& info);

// Response headers by lower-cased name; a repeated name gets ", " and the new value appended.
using ResponseHeaders = std::map<std::string, std::string>;
// Takes one received header line (status line and blank line are ignored).
void AddResponseHeaderLine(ResponseHeaders& headers, std::string_view line);

// Instances of one application by `hostName`.
using InstanceMap = std::map<std::string, InstanceInfo>;
// Gives the instance map of the application with this (lower-cased) key, created when needed.
using InstanceMapLookup = std::function<InstanceMap&(const std::string& key)>;

// Read a fetch answer into the maps that `mapFor` gives. On a body that is not JSON nothing is
// touched, false is returned and *error holds the parser's English message.
bool ReadApplicationDocument(std::string_view body, const InstanceMapLookup& mapFor, std::string* error);
bool ReadFullFetchDocument(std::string_view body, const InstanceMapLookup& mapFor, std::string* error);

// ASCII lower case.
std::string LowerAscii(std::string_view text);

}  // namespace Vesk::Discovery
