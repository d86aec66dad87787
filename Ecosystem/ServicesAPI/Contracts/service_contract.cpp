#include "Ecosystem/ServicesAPI/Contracts/service_contract.h"

#include <climits>
#include <cstdio>

#include "Ecosystem/ServicesAPI/Contracts/contract_call.h"
#include "Ecosystem/ServicesAPI/framework_helpers.h"
#include "foundation/binding/binding_manager.h"
#include "foundation/clocks.h"
#include "foundation/log_message.h"

namespace Vesk::ServicesAPI {

ServiceContractBase::ServiceContractBase(ServicesHttpClient* client, EdgeUrlValue* edge, MetricsRegistry* metrics,
                                         std::string_view key, const std::vector<const char*>& methods,
                                         void (*declareRecords)(BindingManager&))
    : httpClient(client), edgeUrl(edge), serviceKey(key), bindingManager(std::make_unique<BindingManager>())
{
    bindingManager->DeclareBuiltins();
    methodNames.reserve(methods.size());
    requestMetrics.reserve(methods.size());
    for (const char* method : methods) {
        methodNames.emplace_back(method);
        RequestMetrics counters;
        counters.name = "client-request-" + serviceKey + "-" + method;
        if (metrics != nullptr)
            counters = metrics->AddRequestMetrics(counters.name);
        requestMetrics.push_back(std::move(counters));
    }
    declareRecords(*bindingManager);
    // Ready follows both sources from now on, and starts from what they already hold.
    headersObserver = httpClient->GetDefaultHeadersObservable().AddObserver(
        [this](const std::optional<HeaderList>&, uint32_t) { RecomputeReady(); });
    if (edgeUrl != nullptr)
        edgeUrlObserver = edgeUrl->AddObserver([this](const Optional<AString>&, uint32_t) { RecomputeReady(); });
    RecomputeReady();
}

ServiceContractBase::~ServiceContractBase()
{
    httpClient->GetDefaultHeadersObservable().RemoveObserver(headersObserver);
    if (edgeUrl != nullptr)
        edgeUrl->RemoveObserver(edgeUrlObserver);
}

void ServiceContractBase::RecomputeReady()
{
    const bool now = ready.Get() || (httpClient->GetDefaultHeadersObservable().Get().has_value() &&
                                     edgeUrl != nullptr && edgeUrl->Get().HasValue());
    ready.Publish(now);
}

std::string ServiceContractBase::BaseUrl() const
{
    if (!settings.baseUrlOverride.empty())
        return settings.baseUrlOverride;
    if (edgeUrl != nullptr && edgeUrl->Get().HasValue())
        return std::string(edgeUrl->Get().Value().View());
    return std::string();
}

std::string PathText(const AString& value)
{
    return PercentEncode(value.View());
}

std::string PathNumber(int64_t value)
{
    return std::to_string(value);
}

RequestUrl::RequestUrl(const ServiceContractBase& contract, const char* pathTemplate,
                       std::initializer_list<std::string> values)
    : text(contract.BaseUrl())
{
    auto next = values.begin();
    for (const char* cursor = pathTemplate; *cursor != '\0';) {
        if (cursor[0] == '%' && cursor[1] == 's') {
            text += next != values.end() ? *next++ : std::string();
            cursor += 2;
        } else if (cursor[0] == '%' && cursor[1] == 'l' && cursor[2] == 'l' && cursor[3] == 'i') {
            text += next != values.end() ? *next++ : std::string();
            cursor += 4;
        } else {
            text += *cursor++;
        }
    }
}

void RequestUrl::Query(const char* key, const Optional<AString>& value)
{
    if (value.HasValue())
        AppendQueryParameter(text, key, value.Value().View());
}

namespace {

void AppendRaw(std::string& url, const char* key, const std::string& value)
{
    url += url.find('?') == std::string::npos ? '?' : '&';
    url += key;
    url += '=';
    url += value;
}

}  // namespace

void RequestUrl::Query(const char* key, const Optional<int64_t>& value)
{
    if (value.HasValue())
        AppendRaw(text, key, std::to_string(value.Value()));
}

void RequestUrl::Query(const char* key, const Optional<int32_t>& value)
{
    if (value.HasValue() && value.Value() != INT32_MAX)
        AppendRaw(text, key, std::to_string(value.Value()));
}

void RequestUrl::Query(const char* key, const Optional<bool>& value)
{
    if (value.HasValue())
        AppendRaw(text, key, value.Value() ? "true" : "false");
}

void RequestUrl::Query(const char* key, const Optional<Array<AString>>& value)
{
    if (!value.HasValue())
        return;
    for (const AString& element : value.Value())
        AppendQueryParameter(text, key, element.View());
}

namespace ContractDetail {

uint32_t NowMs32()
{
    return static_cast<uint32_t>(static_cast<uint64_t>(GetSteadyTimeMs()));
}

namespace {

// The scheme and host of a URL, never its path or query (which may hold player ids).
std::string OriginOf(const std::string& url)
{
    const size_t scheme = url.find("://");
    const size_t pathStart = url.find_first_of("/?#", scheme == std::string::npos ? 0 : scheme + 3);
    return url.substr(0, pathStart);
}

}  // namespace

Failure EncodeFailure(const ServiceContractBase& contract, size_t method)
{
    LogMessage(kLogLevelWarning, kLogCategoryDbg, "Failure to encode request payload for use in %s",
               contract.MethodName(method).c_str());
    return Failure(kInvalidFormatFailure);
}

Failure BaseUrlFailure(const ServiceContractBase& contract, size_t method)
{
    LogMessage(kLogLevelWarning, kLogCategoryDbg, "Refusing %s: the %s base URL is not an https URL",
               contract.MethodName(method).c_str(), contract.ServiceKey().c_str());
    return Failure(kInvalidServiceUrlFailure);
}

Failure TypeFailure(const ServiceContractBase& contract, size_t method, const char* verb, const std::string& url)
{
    const std::string where = OriginOf(url) + " " + contract.MethodName(method);
    LogMessage(kLogLevelWarning, kLogCategoryDbg, "Type Error for %s %s", verb, where.c_str());
    Failure failure(kTypeHandlingFailure);
    failure.SetCode(kTypeHandlingCode);
    return failure;
}

bool BaseAccepted(const ServiceContractBase& contract)
{
    return IsAcceptableServiceUrl(contract.BaseUrl(), contract.Settings().allowLoopbackHttp);
}

void WatchRequestFailure(ServiceContractBase& contract, Promise<std::string>& request, size_t method, uint32_t start)
{
    ServiceContractBase* owner = &contract;
    request.Catch([owner, method, start](Failure&) {
        owner->Metrics(method).Count(ElapsedSince(start), true);
        LogMessage(kLogLevelWarning, kLogCategoryDbg, "Request failed for %s", owner->MethodName(method).c_str());
    });
}

std::string UpToNul(const std::string& text)
{
    return std::string(text.c_str());
}

}  // namespace ContractDetail
}  // namespace Vesk::ServicesAPI
