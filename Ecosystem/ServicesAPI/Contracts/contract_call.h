// The request and completion halves of a contract method (included only by the contracts' .cpp
// files: it pulls in the record conversion templates).
//
//   RequestUrl url(*this, "/parties-oedge/v1/players/%s", {PathText(puuid)});
//   url.Query("limit", limit);
//   return SendCall<PlayerDto>(*this, context, kGetPlayer, "GET", url, AnswerKind::Decoded);
//
// Path values are percent-encoded with '/' included, so one argument fills exactly one segment.
// Query values are percent-encoded too; keys are not. Empty optionals add nothing; an
// Optional<int64_t> holding INT64_MAX and an Optional<int32_t> holding INT32_MAX count as empty.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "Ecosystem/ServicesAPI/Contracts/service_contract.h"
#include "Ecosystem/ServicesAPI/record_conversion.h"

namespace Vesk::ServicesAPI {

// One rendered path placeholder value.
std::string PathText(const AString& value);
std::string PathNumber(int64_t value);

class RequestUrl {
public:
    // Base, then the template with each "%s" / "%lli" replaced by the next value in order.
    RequestUrl(const ServiceContractBase& contract, const char* pathTemplate, std::initializer_list<std::string> values);

    void Query(const char* key, const Optional<AString>& value);
    void Query(const char* key, const Optional<int64_t>& value);
    void Query(const char* key, const Optional<int32_t>& value);
    void Query(const char* key, const Optional<bool>& value);
    void Query(const char* key, const Optional<Array<AString>>& value);

    const std::string& Text() const { return text; }

private:
    std::string text;
};

namespace ContractDetail {

// The steady clock in milliseconds, low 32 bits; differences are taken modulo 2^32, so a wrap
// between start and end still gives the right elapsed time.
uint32_t NowMs32();
inline int64_t ElapsedSince(uint32_t start)
{
    return static_cast<int64_t>(static_cast<uint32_t>(NowMs32() - start));
}

// The failure of a body that cannot be encoded (logged with the method's name), of an unusable
// base URL, and of an answer that cannot be decoded.
Failure EncodeFailure(const ServiceContractBase& contract, size_t method);
Failure BaseUrlFailure(const ServiceContractBase& contract, size_t method);
Failure TypeFailure(const ServiceContractBase& contract, size_t method, const char* verb, const std::string& url);
// Whether the URL's base may receive the call (https, or loopback http when allowed).
bool BaseAccepted(const ServiceContractBase& contract);
// Counts a request that failed in the HTTP client (transport or status) and logs it by method.
void WatchRequestFailure(ServiceContractBase& contract, Promise<std::string>& request, size_t method, uint32_t start);
// The text up to its first NUL.
std::string UpToNul(const std::string& text);

}  // namespace ContractDetail

// The JSON text of a request body through the contract's declarations; false when it fails.
template <typename T>
bool EncodeJsonPayload(const T& value, std::string& output, const BindingManager& manager)
{
    auto text = SerializeToJsonText(value, manager, "");
    if (!text.HasValue())
        return false;
    output = std::move(*text);
    return true;
}

// Sends the request and returns the promise of the method's result.
template <typename T>
Promise<T>& SendCall(ServiceContractBase& contract, PromiseContext& context, size_t method, const char* verb,
                     const RequestUrl& url, AnswerKind kind, std::optional<std::string> body = std::nullopt)
{
    using namespace ContractDetail;
    if (!BaseAccepted(contract))
        return *context.CreateRejectedPromise<T>(BaseUrlFailure(contract, method));
    const uint32_t start = NowMs32();
    Promise<std::string>& request = contract.Client().MakeRequestDefaultHeaders(context, url.Text(), verb, body);
    WatchRequestFailure(contract, request, method, start);
    ServiceContractBase* owner = &contract;
    PromiseContext* callContext = &context;
    auto complete = [owner, callContext, method, start, verb, kind,
                     address = url.Text()](std::string& responseText) -> Promise<T>& {
        const RequestMetrics& metrics = owner->Metrics(method);
        Promise<T>* result = callContext->CreatePromise<T>();
        if constexpr (std::is_void_v<T>) {
            (void)kind;
            metrics.Count(ElapsedSince(start), false);
            result->Resolve();
        } else {
            T value{};
            bool decoded = false;
            if constexpr (std::is_same_v<T, AString>) {
                // The raw text; an empty answer is no token.
                if (kind == AnswerKind::RawText) {
                    decoded = !responseText.empty();
                    value = AString(responseText.data(), static_cast<uint32_t>(responseText.size()));
                } else {
                    decoded = DecodeJsonResponse(UpToNul(responseText), value, owner->Manager());
                }
            } else {
                decoded = DecodeJsonResponse(UpToNul(responseText), value, owner->Manager());
            }
            metrics.Count(ElapsedSince(start), !decoded);
            if (decoded)
                result->Resolve(std::move(value));
            else
                result->Reject(TypeFailure(*owner, method, verb, address));
        }
        return *result;
    };
    return *request.Then(std::move(complete));
}

// The same with a body encoded first; a body that cannot be encoded sends nothing.
template <typename T, typename Body>
Promise<T>& SendCallWithBody(ServiceContractBase& contract, PromiseContext& context, size_t method, const char* verb,
                             const RequestUrl& url, AnswerKind kind, const Body& body)
{
    std::string text;
    if (!EncodeJsonPayload(body, text, contract.Manager()))
        return *context.CreateRejectedPromise<T>(ContractDetail::EncodeFailure(contract, method));
    return SendCall<T>(contract, context, method, verb, url, kind, std::move(text));
}

}  // namespace Vesk::ServicesAPI
