// The module's outgoing web requests: the boundary record is built on the stack (its texts borrow
// from the request), the answer is converted and released at once.
#include "plugin-framework/ombrel/web_requests.h"

#include <strings.h>

#include <vector>

#include "foundation/log_message.h"
#include "plugin-manager/app_module.h"
#include "plugin-manager/core_api.h"
#include "plugin-manager/web_request_records.h"

namespace Vesk::Client {

namespace {

// The boundary form of a request and the pair array it points into.
struct BoundaryRequest {
    CoreApiExternalWebRequest record;
    std::vector<const char*> pairs;
};

void FillBoundaryRequest(const AppModule& module, const ExternalWebRequest& request, BoundaryRequest& out)
{
    bool hasAgent = false;
    for (const auto& [headerName, value] : request.headers) {
        if (strcasecmp(headerName.c_str(), "user-agent") == 0)
            hasAgent = true;
    }
    out.pairs.reserve(2 * (request.headers.size() + 1));
    if (!hasAgent) {
        out.pairs.push_back("user-agent");
        out.pairs.push_back(module.GetUserAgent().c_str());
    }
    for (const auto& [headerName, value] : request.headers) {
        out.pairs.push_back(headerName.c_str());
        out.pairs.push_back(value.c_str());
    }
    out.record.method = request.method;
    out.record.url = request.url.c_str();
    out.record.headerPairs = out.pairs.data();
    out.record.headerPairCount = out.pairs.size() / 2;
    out.record.body = request.body.empty() ? nullptr : request.body.data();
    out.record.bodyLength = static_cast<int32_t>(request.body.size());
    out.record.timeoutSeconds = request.timeoutSeconds;
    out.record.finalFlag = request.flag;
}

std::string RequestName(const ExternalWebRequest& request)
{
    return std::string(HttpMethodName(request.method)) + " " + request.url;
}

void ReleaseAnswer(CoreApiExternalWebResult* answer)
{
    if (answer != nullptr && answer->release != nullptr)
        answer->release(answer);
}

// What an asynchronous request keeps until its transfer has ended. The sender and the completion
// each hold a reference; `handoff` orders the sender's check of the answer after the call against
// a completion that may already run (on this thread or another).
struct PendingWebRequest {
    std::weak_ptr<WebCompletionOwner> owner;
    ExternalWebCompletion completion;
    std::string name;
    CoreApiExternalWebResult answer;
    std::recursive_mutex handoff;
    bool completed = false;
};

void DeliverAsync(PendingWebRequest& pending, CoreApiExternalWebResult* result)
{
    ExternalWebResult converted = ConvertCoreApiWebResult(*result, pending.name);
    ReleaseAnswer(result);
    std::shared_ptr<WebCompletionOwner> owner = pending.owner.lock();
    if (owner == nullptr)
        return;
    std::lock_guard<std::mutex> hold(owner->lock);
    if (owner->module == nullptr)
        return;
    // The completion runs on the module's own queue, like every other callback of the plug-in.
    auto shared = std::make_shared<ExternalWebResult>(std::move(converted));
    std::weak_ptr<WebCompletionOwner> weakOwner = owner;
    owner->module->QueueJobAt(
        "Web: " + pending.name,
        [weakOwner, completion = std::move(pending.completion), shared] {
            std::shared_ptr<WebCompletionOwner> alive = weakOwner.lock();
            if (alive == nullptr || alive->module == nullptr || !completion)
                return;
            completion(std::move(*shared));
        },
        owner->module->Now());
}

void CompleteAsync(void* userData, CoreApiExternalWebResult* result)
{
    std::unique_ptr<std::shared_ptr<PendingWebRequest>> reference(static_cast<std::shared_ptr<PendingWebRequest>*>(userData));
    if (reference == nullptr || *reference == nullptr)
        return;
    PendingWebRequest& pending = **reference;
    std::lock_guard<std::recursive_mutex> hold(pending.handoff);
    pending.completed = true;
    if (result != nullptr)
        DeliverAsync(pending, result);
}

}  // namespace

bool CopyExternalWebResultHeaders(ExternalWebResult& result, char* const* pairs, uint64_t pairCount,
                                  const std::string& name)
{
    if (pairCount != 0 && pairs == nullptr) {
        result.conversionError = 1;
        result.error = "Error converting response for " + name + ": headers was null";
        return false;
    }
    result.headers.clear();
    for (uint64_t i = 0; i < pairCount; ++i) {
        const char* headerName = pairs[2 * i];
        const char* value = pairs[2 * i + 1];
        // A multimap keeps equal names in the order they were inserted.
        result.headers.emplace(headerName != nullptr ? headerName : "", value != nullptr ? value : "");
    }
    return true;
}

ExternalWebResult ConvertCoreApiWebResult(const CoreApiExternalWebResult& answer, const std::string& name)
{
    ExternalWebResult result;
    const int32_t transfer = answer.transferResult;
    result.transportError = (transfer == 0 || transfer == 1 || transfer == -1 || transfer == 2) ? transfer : 1;
    if (result.transportError != 0) {
        if (answer.text != nullptr)
            result.error.assign(answer.text, answer.textLength);
        return result;
    }
    result.status = answer.httpStatus;
    result.transferCode = answer.transportError;
    result.resultKind = 0;
    CopyExternalWebResultHeaders(result, answer.headerPairs, answer.headerPairCount, name);
    if (answer.textLength == 0) {
        result.conversionError = 0;
    } else if (answer.text == nullptr) {
        result.conversionError = 1;
        result.error = "Error converting response for " + name + ": body was null";
    } else {
        result.body.assign(answer.text, answer.textLength);
        result.conversionError = 0;
    }
    return result;
}

bool ConvertEmptyWebResultBody(const AppModule&, ExternalWebResult& result, const char*, uint32_t)
{
    result.conversionError = 0;
    return true;
}

ExternalWebResult SendExternalWebRequest(AppModule& module, const ExternalWebRequest& request)
{
    BoundaryRequest boundary;
    FillBoundaryRequest(module, request, boundary);
    CoreApiExternalWebResult answer{};
    answer.transferResult = -1;
    module.ExternalWebRequestInternal(&answer, &boundary.record);
    const std::string requestName = RequestName(request);
    ExternalWebResult result;
    if (answer.transferResult == -1 && answer.release == nullptr && answer.text == nullptr) {
        // Nothing answered: the plug-in has no process table (not initialised or already stopped).
        result.transportError = -1;
        result.error = kWebRequestNotSent;
        return result;
    }
    result = ConvertCoreApiWebResult(answer, requestName);
    ReleaseAnswer(&answer);
    return result;
}

ExternalWebResult SendExternalWebGet(AppModule& module, const std::string& url, int32_t timeoutSeconds,
                                     const std::unordered_map<std::string, std::string>& headers)
{
    ExternalWebRequest request;
    request.method = kHttpMethodGet;
    request.url = url;
    request.headers = headers;
    request.timeoutSeconds = timeoutSeconds;
    request.flag = true;
    return SendExternalWebRequest(module, request);
}

ExternalWebResult SendExternalWebPost(AppModule& module, const std::string& url, const std::string& body,
                                      int32_t timeoutSeconds,
                                      const std::unordered_map<std::string, std::string>& headers)
{
    ExternalWebRequest request;
    request.method = kHttpMethodPost;
    request.url = url;
    request.headers = headers;
    request.body = body;
    request.timeoutSeconds = timeoutSeconds;
    request.flag = true;
    return SendExternalWebRequest(module, request);
}

void WebCompletionOwner::Close()
{
    std::lock_guard<std::mutex> hold(lock);
    module = nullptr;
}

bool SendExternalWebRequestAsync(const std::shared_ptr<WebCompletionOwner>& owner, const ExternalWebRequest& request,
                                 ExternalWebCompletion completion)
{
    AppModule* module = nullptr;
    {
        std::lock_guard<std::mutex> hold(owner->lock);
        module = owner->module;
    }
    if (module == nullptr)
        return false;
    BoundaryRequest boundary;
    FillBoundaryRequest(*module, request, boundary);
    auto pending = std::make_shared<PendingWebRequest>();
    pending->owner = owner;
    pending->completion = std::move(completion);
    pending->name = RequestName(request);
    pending->answer.transferResult = -1;
    auto* reference = new std::shared_ptr<PendingWebRequest>(pending);
    boundary.record.completion = &CompleteAsync;
    boundary.record.userData = reference;
    std::lock_guard<std::recursive_mutex> hold(pending->handoff);
    module->ExternalWebRequestInternal(&pending->answer, &boundary.record);
    if (!pending->completed && pending->answer.release == nullptr) {
        // The process never took the request (no table yet): no completion will come.
        delete reference;
        return false;
    }
    return true;
}

}  // namespace Vesk::Client
