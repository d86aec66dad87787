// In-process requests: C request record -> route match -> bound arguments -> handler -> C result.
#include "remoting/http/in_process_requests.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/logging/format.h"
#include "foundation/system/string_utils.h"
#include "foundation/values/message_pack_reader.h"
#include "foundation/values/static_type.h"
#include "remoting/bindings/remoting_function_info.h"
#include "remoting/bindings/remoting_request.h"
#include "remoting/formats/json_conversion.h"
#include "remoting/formats/yaml_conversion.h"
#include "remoting/http/http_base_transport.h"
#include "remoting/http/http_response_support.h"
#include "remoting/server/remoting_server.h"

namespace Vesk {
namespace {

void ClearRecord(RemotingBindingResult* result) {
    std::memset(static_cast<void*>(result), 0, sizeof(*result));
    result->release.Set(&ReleaseRemotingBindingResult);
}

void FailRecord(RemotingBindingResult* result, const std::string& message, int32_t status) {
    SetErrorText(result->status, message);
    result->httpStatus.Set(status);
}

// The request's path without its query.
std::string_view PathOf(const char* path) {
    std::string_view text = path != nullptr ? path : "";
    return text.substr(0, text.find('?'));
}

RouteLookup MakeLookup(const RemotingBindingRequest& request) {
    RouteLookup lookup;
    lookup.method = HttpMethodFromInt(request.httpMethod.Get());
    if (lookup.method == kHttpMethodOther && request.customVerb.Get() != nullptr) {
        lookup.customVerb = request.customVerb.Get();
    }
    lookup.path = PathOf(request.path.Get());
    return lookup;
}

bool IsBuiltin(const BindingFunction& function) {
    for (const std::string& tag : function.tags) {
        if (tag == "$builtin") {
            return true;
        }
    }
    return false;
}

// Matches and answers; with `fallback`, a request that matches no route still reaches that
// function (without path variables).
void Answer(RemotingServer* server, RemotingBindingResult* result, const RemotingBindingRequest* request,
            const RouteTable& routes, RemotingFunctionInfo* fallback) {
    ClearRecord(result);
    if (request == nullptr) {
        FailRecord(result, kInProcessInvalidFunction, 404);
        return;
    }
    RouteLookup lookup = MakeLookup(*request);
    if (!routes.Match(lookup, false) || lookup.function == nullptr) {
        if (fallback == nullptr || fallback->function == nullptr) {
            FailRecord(result, kInProcessInvalidFunction, 404);
            return;
        }
        lookup.function = fallback->function;
        lookup.functionInfo = fallback;
        lookup.variables.clear();
    }
    if (server != nullptr && IsBuiltin(*lookup.function)) {
        RemotingResult answer = server->CallBuiltinInProcess(*lookup.function);
        RemotingResultToC(result, answer, server);
        return;
    }
    InProcessArguments(result, request, lookup);
}

// The declared argument of that exact name; SIZE_MAX when there is none.
size_t ArgumentIndexByName(const BindingFunction& function, std::string_view name) {
    for (size_t index = 0; index < function.arguments.size(); ++index) {
        if (function.arguments[index].name == name) {
            return index;
        }
    }
    return std::numeric_limits<size_t>::max();
}

void BindArgumentArray(RemotingResult& result, BoundArgumentList& bound, const RemotingBindingRequest& request,
                       const BindingFunction& function, size_t pathVariableCount) {
    const CRemotingArgument* entries = request.arguments.Get();
    const int32_t count = request.argumentCount.Get();
    for (int32_t i = 0; entries != nullptr && i < count && result.ok; ++i) {
        const char* name = entries[i].name.Get();
        size_t index = 0;
        std::string shownName;
        if (name != nullptr) {
            index = ArgumentIndexByName(function, name);
            shownName = name;
        } else {
            index = pathVariableCount + static_cast<size_t>(i);
            shownName = std::to_string(index);
        }
        if (index >= function.arguments.size()) {
            result.SetError(FormatStdString(kInProcessUnknownArgument, shownName, function.name));
            return;
        }
        bound[index].Clear();
        ConvertFromCBindingProperty(bound[index], entries[i].value);
    }
}

void BindBody(RemotingResult& result, BoundArgumentList& bound, const RemotingBindingRequest& request,
              const BindingFunction& function, const RemotingFunctionInfo* info) {
    const void* data = request.bodyData.Get();
    if (data == nullptr || info == nullptr) {
        return;
    }
    size_t target = function.arguments.size();
    for (size_t index = 0; index < function.arguments.size(); ++index) {
        if (info->ArgumentLocation(index) == kArgumentLocationBody) {
            target = index;
            break;
        }
    }
    if (target == function.arguments.size()) {
        return;
    }
    const uint32_t length = request.bodyLength.Get();
    const char* contentType = request.bodyContentType.Get();
    // The body need not end with a NUL: texts are read from a copy.
    const std::string body(static_cast<const char*>(data), length);
    BindingResult parsed;
    switch (ContentTypeToSerializedFormat(contentType != nullptr ? contentType : "")) {
        case RemotingSerializedFormat::Json:
            parsed = ParseJsonToBindingProperty(body);
            break;
        case RemotingSerializedFormat::Yaml:
            parsed = ParseYamlToBindingProperty(body);
            break;
        case RemotingSerializedFormat::MsgPack: {
            uint64_t stop = 0;
            parsed = DecodeMessagePack(data, length, stop);
            if (parsed.ok && stop != length) {
                result.SetError(kInProcessExtraMessagePack);
                return;
            }
            break;
        }
        default:
            result.SetError(kInProcessUnsupportedBody);
            return;
    }
    if (!parsed.ok) {
        result.SetError(parsed.GetErrorMessage());
        return;
    }
    bound[target] = std::move(parsed.value);
}

int64_t SteadyNowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool TakesHttpRequest(const RemotingTransportCaller& caller) {
    const StaticType* type = caller.GetRequestType();
    return type != nullptr && (type->hash == StaticType::Id<HttpBaseTransportRequest>()->hash ||
                               type->hash == StaticType::Id<RemotingRequest>()->hash);
}

void FillHttpRequest(HttpBaseTransportRequest& record, const RemotingBindingRequest& request,
                     const RouteLookup& lookup, const RemotingStringMap& headers) {
    record.connectionId = static_cast<int32_t>(request.requestId.Get());
    record.startTime = SteadyNowNanoseconds();
    record.manager = lookup.function->manager;
    record.uri = request.path.Get() != nullptr ? request.path.Get() : "";
    const int32_t method = request.httpMethod.Get();
    if (method >= kHttpMethodDelete && method <= kHttpMethodPut) {
        record.method = method;
    } else if (method == kHttpMethodOther) {
        record.method = method;
        record.customVerb = request.customVerb.Get() != nullptr ? request.customVerb.Get() : "";
    }
    record.headers = headers;
    record.function = lookup.function;
    record.functionInfo = lookup.functionInfo;
    record.pathParameters = lookup.variables;
}

// Body stream callbacks of a result record whose stream is a RemotingBodyStream.
bool ReadBodyStream(void* userData, void* buffer, uint64_t* count, uint8_t* end, uint32_t timeoutMilliseconds) {
    auto* stream = static_cast<RemotingBodyStream*>(userData);
    size_t wanted = static_cast<size_t>(*count);
    bool more = false;
    const bool ok = stream->Read(buffer, wanted, more, timeoutMilliseconds);
    *count = wanted;
    *end = more ? 0 : 1;
    return ok;
}

void DeleteBodyStream(void* userData) {
    delete static_cast<RemotingBodyStream*>(userData);
}

char* CopyText(const std::string& text) {
    return strdup(text.c_str());
}

}  // namespace

void InProcessCall(RemotingServer* server, RemotingBindingResult* result, const RemotingBindingRequest* request,
                   const RouteTable& routes) {
    if (result == nullptr) {
        return;
    }
    Answer(server, result, request, routes, nullptr);
}

void InProcessCallSingle(RemotingBindingResult* result, const RemotingBindingRequest* request) {
    if (result == nullptr) {
        return;
    }
    const auto* record =
        request != nullptr ? static_cast<const InProcessFunctionRecord*>(request->userData.Get()) : nullptr;
    RemotingFunctionInfo* info = record != nullptr ? record->info : nullptr;
    if (info == nullptr || info->function == nullptr) {
        ClearRecord(result);
        FailRecord(result, kInProcessInvalidFunction, 404);
        return;
    }
    std::string path = !info->path.empty() ? info->path : info->function->name;
    if (path.empty() || path.front() != '/') {
        path.insert(path.begin(), '/');
    }
    RouteTable routes;
    routes.Insert(path, info->function, info, std::string());
    Answer(nullptr, result, request, routes, info);
}

void InProcessArguments(RemotingBindingResult* out, const RemotingBindingRequest* request, const RouteLookup& lookup) {
    const BindingFunction& function = *lookup.function;
    RemotingFunctionInfo* info = lookup.functionInfo;
    RemotingResult result;
    if (RefuseCaller(info, result)) {
        RemotingResultToC(out, result, function.manager);
        return;
    }

    // Header pairs, by lower-cased name.
    RemotingStringMap headers;
    RemotingStringMap headerArguments;
    const CRemotingHeaderPair* pairs = request->headers.Get();
    const int32_t headerCount = request->headerCount.Get();
    if (pairs != nullptr && headerCount > 0) {
        for (int32_t i = 0; i < headerCount; ++i) {
            if (pairs[i].name.Get() != nullptr) {
                headers[ToLowerCopy(pairs[i].name.Get())] = pairs[i].value.Get() != nullptr ? pairs[i].value.Get() : "";
            }
        }
        CollectHeaderArguments(headerArguments, headers, function, info);
    }

    RemotingStringMap query;
    const std::string_view path = request->path.Get() != nullptr ? request->path.Get() : "";
    if (const size_t mark = path.find('?'); mark != std::string_view::npos) {
        ParseFormUrlEncoded(query, path.substr(mark + 1));
    }

    BoundArgumentList bound;
    BindingResult mapped;
    ArgumentsFromMaps(mapped, bound, function, info, query, lookup.variables, headerArguments);
    if (!mapped.ok) {
        result.SetError(mapped.GetErrorMessage());
    }
    bound.resize(function.arguments.size());
    if (result.ok) {
        BindArgumentArray(result, bound, *request, function, lookup.variables.size());
    }
    if (result.ok) {
        BindBody(result, bound, *request, function, info);
    }

    RemotingTransportCaller* caller = info != nullptr ? info->caller.get() : nullptr;
    if (result.ok && caller == nullptr) {
        result.SetError(kInProcessInvalidFunction);
        result.GetResponseInfo().statusCode = 404;
    }
    if (result.ok) {
        std::vector<const BindingProperty*> pointers;
        pointers.reserve(bound.size());
        for (const BindingProperty& value : bound) {
            pointers.push_back(&value);
        }
        const auto requestId = static_cast<int32_t>(request->requestId.Get());
        BindingResult status;
        void* arguments =
            caller->CreateArguments(status, BindingArgumentValues(pointers.data(), pointers.size()), requestId);
        if (status.ok) {
            HttpBaseTransportRequest record;
            const bool withRequest = TakesHttpRequest(*caller);
            if (withRequest) {
                FillHttpRequest(record, *request, lookup, headers);
            }
            caller->Call(result, withRequest ? &record : nullptr, arguments, requestId);
        } else {
            result.SetError(status.GetErrorMessage());
        }
        if (arguments != nullptr) {
            caller->DestroyArguments(arguments);
        }
    }
    RemotingResultToC(out, result, function.manager);
}

void RemotingResultToC(RemotingBindingResult* out, RemotingResult& source, const BindingManager* manager) {
    if (out == nullptr) {
        return;
    }
    out->release.Set(&ReleaseRemotingBindingResult);
    if (!source.ok) {
        SetErrorText(out->status, source.GetErrorMessage());
    } else if (!ConvertToCBindingProperty(out->status.value, source.value, manager)) {
        out->status.value.Clear();
        SetErrorText(out->status, "The result could not be converted to a C value.");
    }
    const RemotingFormatOverride& formatOverride = source.GetFormatOverride();
    if (formatOverride.engaged) {
        out->formatPresent = 1;
        const int32_t format = formatOverride.format;
        out->format.Set(format >= RemotingSerializedFormat::Json && format <= RemotingSerializedFormat::MsgPack ? format
                                                                                                              : 0);
    }
    const RemotingResponseInfo& response = source.GetResponseInfo();
    out->httpStatus.Set(response.statusCode);
    out->contentEncoding.Set(response.contentEncoding.empty() ? kRemotingBindingEmptyText
                                                              : CopyText(response.contentEncoding));
    if (!response.headers.empty()) {
        const size_t count = response.headers.size();
        auto* pairs = static_cast<CRemotingHeaderPair*>(std::calloc(count, sizeof(CRemotingHeaderPair)));
        if (pairs != nullptr) {
            size_t index = 0;
            for (const auto& [name, value] : response.headers) {
                pairs[index].name.Set(CopyText(name));
                pairs[index].value.Set(CopyText(value));
                ++index;
            }
            out->headers.Set(pairs);
            out->headerCount.Set(static_cast<uint32_t>(count));
        }
    }
    if (std::unique_ptr<RemotingBodyStream> stream = source.TakeBodyStream()) {
        out->bodySize.Set(stream->GetExpectedSize());
        out->bodyRead.Set(&ReadBodyStream);
        out->bodyRelease.Set(&DeleteBodyStream);
        out->bodyUserData.Set(stream.release());
    }
}

}  // namespace Vesk
