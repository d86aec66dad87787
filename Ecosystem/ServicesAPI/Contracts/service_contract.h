// The common base of the service contracts: the HTTP client, the edge base URL, the contract's
// own binding manager with its service's records, one set of request metrics per method and the
// ready flag. The request building and the typed completion live in contract_call.h, which only
// the contracts' own .cpp files include.
//
// Safety of the base URL: every call carries the bearer token, so a call is sent only to an https
// base URL (the contract's override when set, else the edge URL). An empty or non-https base fails
// the call with "INVALID_SERVICE_URL" and nothing is sent. `allowLoopbackHttp` (tests only, off by
// default) also admits http://127.0.0.1.
//
// Lifetime: the HTTP client and the edge-URL value must outlive the contract (its destructor
// removes its observers from them).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Ecosystem/ServicesAPI/Metrics/metrics_registry.h"
#include "Ecosystem/ServicesAPI/observable_value.h"
#include "Ecosystem/ServicesAPI/promises.h"
#include "Ecosystem/ServicesAPI/services_http_client.h"
#include "Ecosystem/ServicesAPI/services_types.h"
#include "foundation/astring.h"

namespace Vesk {
class BindingManager;
}  // namespace Vesk

namespace Vesk::ServicesAPI {

using EdgeUrlValue = ObservableValue<Optional<AString>>;

inline constexpr char kInvalidFormatFailure[] = "INVALID_FORMAT_FAILURE";
inline constexpr char kTypeHandlingFailure[] = "RESOURCE_FAILED_TYPE_HANDLING";
inline constexpr int32_t kTypeHandlingCode = 500;
inline constexpr char kInvalidServiceUrlFailure[] = "INVALID_SERVICE_URL";

// How a method's answer becomes its result.
enum class AnswerKind { None, RawText, Decoded };

struct ContractSettings {
    // Replaces the edge URL for this contract when not empty.
    std::string baseUrlOverride;
    // Tests only: also send to http://127.0.0.1.
    bool allowLoopbackHttp = false;
};

class ServiceContractBase {
public:
    // methodNames: in slot order; each gets "client-request-<serviceKey>-<method>" metrics.
    ServiceContractBase(ServicesHttpClient* client, EdgeUrlValue* edgeUrl, MetricsRegistry* metrics,
                        std::string_view serviceKey, const std::vector<const char*>& methodNames,
                        void (*declareRecords)(BindingManager&));
    virtual ~ServiceContractBase();
    ServiceContractBase(const ServiceContractBase&) = delete;
    ServiceContractBase& operator=(const ServiceContractBase&) = delete;

    // True once the default headers and the edge URL are both set; it never falls back.
    ObservableValue<bool>& Ready() { return ready; }
    BindingManager& Manager() { return *bindingManager; }
    const RequestMetrics& Metrics(size_t method) const { return requestMetrics[method]; }
    const std::string& MethodName(size_t method) const { return methodNames[method]; }
    const std::string& ServiceKey() const { return serviceKey; }
    ServicesHttpClient& Client() { return *httpClient; }

    void SetSettings(ContractSettings newSettings) { settings = std::move(newSettings); }
    const ContractSettings& Settings() const { return settings; }

    // The base of request URLs: the override, else the edge URL, else empty.
    std::string BaseUrl() const;

private:
    void RecomputeReady();

    ServicesHttpClient* httpClient;
    EdgeUrlValue* edgeUrl;
    std::string serviceKey;
    std::vector<std::string> methodNames;
    std::unique_ptr<BindingManager> bindingManager;
    std::vector<RequestMetrics> requestMetrics;
    ObservableValue<bool> ready{false};
    uint32_t headersObserver = 0;
    uint32_t edgeUrlObserver = 0;
    ContractSettings settings;
};

}  // namespace Vesk::ServicesAPI
