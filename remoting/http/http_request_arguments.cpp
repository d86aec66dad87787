// Request arguments: header, path, query, form and multipart values and serialised bodies bound
// to the routed function's arguments, then the argument record and the call.
#include <vector>

#include "foundation/logging/format.h"
#include "foundation/system/string_utils.h"
#include "foundation/values/message_pack_reader.h"
#include "remoting/bindings/route_template.h"
#include "remoting/formats/json_conversion.h"
#include "remoting/formats/yaml_conversion.h"
#include "remoting/http/http_base_transport.h"
#include "remoting/http/http_header_parsing.h"
#include "remoting/http/http_response_support.h"
#include "remoting/server/remoting_server.h"

namespace Vesk {
namespace {

// The argument and function that a typed text is being bound to, for the messages of
// ArgumentFromTypedText reached through BindKeyedArgument's plain-function hook.
struct TypedTextContext {
    const BindingFunction* function = nullptr;
    const BindingFunctionArgument* argument = nullptr;
};
thread_local TypedTextContext typedTextContext;

void AssignTypedText(BindingResult& result, BindingProperty& target, std::string_view text,
                     std::string_view contentType, bool complex) {
    static const BindingFunctionArgument kUnnamed;
    static const BindingFunction kUnknown;
    const TypedTextContext& context = typedTextContext;
    ArgumentFromTypedText(result, target, context.function != nullptr ? *context.function : kUnknown,
                          context.argument != nullptr ? *context.argument : kUnnamed, text, contentType, complex);
}

// Offers one keyed value with the context the typed-text hook needs.
void OfferKeyedValue(BindingResult& result, BoundArgumentList& bound, const ArgumentIndexMap& indices,
                     const BindingFunction& function, const RemotingFunctionInfo* info, const std::string& key,
                     std::string_view value, std::string_view contentType, int32_t location) {
    const std::string_view name = std::string_view(key).substr(0, key.find('.'));
    auto index = indices.find(name);
    typedTextContext.function = &function;
    typedTextContext.argument =
        index != indices.end() && index->second < function.arguments.size() ? &function.arguments[index->second] : nullptr;
    BindKeyedArgument(result, bound, indices, function, info, key, value, contentType, location, &AssignTypedText);
    typedTextContext = {};
}

void PrepareArgumentList(BoundArgumentList& arguments, const BindingFunction& function) {
    arguments.resize(function.arguments.size());
    for (size_t index = 0; index < function.arguments.size(); ++index) {
        const BindingFunctionArgument& argument = function.arguments[index];
        if (argument.type.kind == BindingTypeKind::Bool && !argument.optional && arguments[index].IsEmpty()) {
            arguments[index].SetBool(false);
        }
    }
}

void OfferMap(BindingResult& result, BoundArgumentList& bound, const ArgumentIndexMap& indices,
              const BindingFunction& function, const RemotingFunctionInfo* info, const RemotingStringMap& map,
              int32_t location) {
    for (const auto& [key, value] : map) {
        if (!result.ok) {
            return;
        }
        OfferKeyedValue(result, bound, indices, function, info, key, value, std::string_view(), location);
    }
}

bool IsMessagePackContainerByte(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    const auto first = static_cast<uint8_t>(text.front());
    return (first >= 0x80 && first <= 0x9F) || (first >= 0xDC && first <= 0xDF);
}

std::string_view SkipLeadingSpaces(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n')) {
        text.remove_prefix(1);
    }
    return text;
}

}  // namespace

void CollectHeaderArguments(RemotingStringMap& headerArguments, const RemotingStringMap& headers,
                            const BindingFunction& function, const RemotingFunctionInfo* info) {
    for (size_t index = 0; index < function.arguments.size(); ++index) {
        const int32_t location = info != nullptr ? info->ArgumentLocation(index) : kArgumentLocationAny;
        if (location != kArgumentLocationAny && location != kArgumentLocationHeader) {
            continue;
        }
        const std::string& name = function.arguments[index].name;
        auto found = headers.find(ToLowerCopy(name));
        if (found != headers.end()) {
            headerArguments[name] = found->second;
        }
    }
}

void ArgumentsFromMaps(BindingResult& result, BoundArgumentList& arguments, const BindingFunction& function,
                       const RemotingFunctionInfo* info, const RemotingStringMap& query,
                       const RemotingStringMap& pathVariables, const RemotingStringMap& headerArguments) {
    PrepareArgumentList(arguments, function);
    const ArgumentIndexMap indices = MakeArgumentIndexMap(function);
    OfferMap(result, arguments, indices, function, info, headerArguments, kArgumentLocationHeader);
    OfferMap(result, arguments, indices, function, info, pathVariables, kArgumentLocationPath);
    OfferMap(result, arguments, indices, function, info, query, kArgumentLocationQuery);
}

void ParseFormUrlEncoded(RemotingStringMap& map, std::string_view text) {
    if (text.empty()) {
        return;
    }
    for (const std::string& piece : SplitString(text, "&")) {
        const size_t equals = piece.find('=');
        std::string name = UrlDecode(std::string_view(piece).substr(0, equals));
        std::string value =
            equals == std::string::npos ? std::string() : UrlDecode(std::string_view(piece).substr(equals + 1));
        map[std::move(name)] = std::move(value);
    }
}

void ParseMultipartBody(BindingResult& result, std::vector<MultipartPart>& parts, std::string_view boundaryLine,
                        std::string_view body) {
    const std::string endMarker = std::string(boundaryLine) + "--";
    const size_t end = body.rfind(endMarker);
    if (end == std::string_view::npos || boundaryLine.empty()) {
        result.Fail("Invalid multipart form data. End boundary not found.");
        return;
    }
    const bool crlf = body.size() >= 2 && body[body.size() - 2] == '\r';
    const std::string_view lineBreak = crlf ? "\r\n" : "\n";
    const std::string_view headerEnd = crlf ? "\r\n\r\n" : "\n\n";
    size_t position = 0;
    while (position < end) {
        // Each part begins with the boundary line and a line break; both are compared.
        if (body.compare(position, boundaryLine.size(), boundaryLine) != 0 ||
            body.compare(position + boundaryLine.size(), lineBreak.size(), lineBreak) != 0) {
            result.Fail("Invalid multipart form data. End of part headers not found.");
            return;
        }
        position += boundaryLine.size() + lineBreak.size();
        const size_t headersEnd = body.find(headerEnd, position);
        if (headersEnd == std::string_view::npos || headersEnd > end) {
            result.Fail("Invalid multipart form data. End of part headers not found.");
            return;
        }
        RemotingStringMap partHeaders;
        if (!ParseHeaderLines(partHeaders, SplitString(body.substr(position, headersEnd - position), lineBreak), 0)) {
            result.Fail("Invalid multipart form data. Malformed part headers found.");
            return;
        }
        auto disposition = partHeaders.find("content-disposition");
        if (disposition == partHeaders.end()) {
            result.Fail("Invalid multipart form data. Content-Disposition header not found.");
            return;
        }
        const std::vector<HttpMediaType> dispositionList = ParseMediaTypeList(disposition->second);
        const std::string* name = dispositionList.empty() ? nullptr : dispositionList.front().Parameter("name");
        if (dispositionList.empty() || dispositionList.front().type != "form-data" || name == nullptr ||
            name->size() <= 2) {
            result.Fail(FormatStdString("Invalid Content-Disposition header: %1", disposition->second));
            return;
        }
        const size_t valueStart = headersEnd + headerEnd.size();
        const size_t next = body.find(boundaryLine, valueStart);
        if (next == std::string_view::npos || next > end || next < valueStart + lineBreak.size() ||
            body.compare(next - lineBreak.size(), lineBreak.size(), lineBreak) != 0) {
            result.Fail("Invalid multipart form data. End of part value not found.");
            return;
        }
        if (parts.size() >= kMaxMultipartParts) {
            result.Fail("Invalid multipart form data. Too many parts.");
            return;
        }
        MultipartPart part;
        part.name = name->substr(1, name->size() - 2);
        part.value = std::string(body.substr(valueStart, next - lineBreak.size() - valueStart));
        auto contentType = partHeaders.find("content-type");
        if (contentType != partHeaders.end()) {
            part.contentType = contentType->second;
        }
        parts.push_back(std::move(part));
        position = next;
    }
}

void ArgumentsFromMultipart(BindingResult& result, BoundArgumentList& arguments, const BindingFunction& function,
                            const RemotingFunctionInfo* info, std::string_view contentType, std::string_view body,
                            const RemotingStringMap& pathVariables, const RemotingStringMap& headerArguments) {
    PrepareArgumentList(arguments, function);
    const ArgumentIndexMap indices = MakeArgumentIndexMap(function);
    const std::vector<HttpMediaType> media = ParseMediaTypeList(contentType);
    const std::string* boundary = media.empty() ? nullptr : media.front().Parameter("boundary");
    if (media.empty() || media.front().type != "multipart/form-data" || boundary == nullptr || boundary->empty()) {
        result.Fail(FormatStdString("Invalid Content-Type header: %1", std::string(contentType)));
        return;
    }
    std::vector<MultipartPart> parts;
    ParseMultipartBody(result, parts, "--" + *boundary, body);
    if (!result.ok) {
        return;
    }
    OfferMap(result, arguments, indices, function, info, headerArguments, kArgumentLocationHeader);
    OfferMap(result, arguments, indices, function, info, pathVariables, kArgumentLocationPath);
    for (const MultipartPart& part : parts) {
        if (!result.ok) {
            return;
        }
        OfferKeyedValue(result, arguments, indices, function, info, part.name, part.value, part.contentType,
                        kArgumentLocationForm);
    }
}

void ArgumentFromTypedText(BindingResult& result, BindingProperty& target, const BindingFunction& function,
                           const BindingFunctionArgument& argument, std::string_view text, std::string_view contentType,
                           bool complex) {
    const bool untyped = contentType.empty() && complex;
    auto fail = [&](const char* format, const BindingResult& parsed) {
        result.Fail(FormatStdString(format, argument.name, function.name, parsed.GetErrorMessage()));
    };
    if (StartsWithNoCase(contentType, "application/x-msgpack") || (untyped && IsMessagePackContainerByte(text))) {
        uint64_t stop = 0;
        BindingResult parsed = DecodeMessagePack(text.data(), text.size(), stop);
        if (!parsed.ok) {
            fail("Couldn't deserialize MessagePack value for parameter '%1' of '%2': %3", parsed);
            return;
        }
        target = std::move(parsed.value);
        return;
    }
    const std::string_view trimmed = SkipLeadingSpaces(text);
    if (StartsWithNoCase(contentType, "application/json") ||
        (untyped && !trimmed.empty() && (trimmed.front() == '[' || trimmed.front() == '{'))) {
        BindingResult parsed = ParseJsonToBindingProperty(std::string(text));
        if (!parsed.ok) {
            fail("Couldn't deserialize JSON value for parameter '%1' of '%2': %3", parsed);
            return;
        }
        target = std::move(parsed.value);
        return;
    }
    if (StartsWithNoCase(contentType, "text/x-yaml") || (untyped && trimmed.substr(0, 3) == "---")) {
        BindingResult parsed = ParseYamlToBindingProperty(std::string(text));
        if (!parsed.ok) {
            fail("Couldn't deserialize YAML value for parameter '%1' of '%2': %3", parsed);
            return;
        }
        target = std::move(parsed.value);
        return;
    }
    if (StartsWithNoCase(contentType, "application/octet-stream")) {
        target.SetBlob(BindingProperty::Blob(text.begin(), text.end()));
        return;
    }
    target.SetString(std::string(text));
}

bool HttpBaseTransport::MakeArgumentsAndCall(std::unique_ptr<Request>& request, BoundArgumentList& bound) {
    BindingFunction* function = request->function;
    RemotingFunctionInfo* info = request->functionInfo;
    std::vector<const BindingProperty*> pointers;
    pointers.reserve(bound.size());
    for (const BindingProperty& value : bound) {
        pointers.push_back(&value);
    }
    BindingResult status;
    void* arguments = nullptr;
    if (info != nullptr && info->caller != nullptr) {
        arguments = info->caller->CreateArguments(status, BindingArgumentValues(pointers.data(), pointers.size()),
                                                  static_cast<int32_t>(GetConnectionId()));
    } else if (function->caller != nullptr) {
        arguments = function->caller->PrepareArguments(status, BindingArgumentValues(pointers.data(), pointers.size()));
    }
    if (!status.ok) {
        if (arguments != nullptr) {
            if (info != nullptr && info->caller != nullptr) {
                info->caller->DestroyArguments(arguments);
            } else {
                function->caller->FreeArguments(arguments);
            }
        }
        WriteErrorResponse(*request, 400, "BAD_REQUEST", status.GetErrorMessage());
        return false;
    }
    request->arguments = std::move(bound);
    return CreateCall(request, arguments);
}

bool HttpBaseTransport::CallWithoutBody(std::unique_ptr<Request>& request) {
    if (request->function == nullptr) {
        WriteErrorResponse(*request, 404, "RESOURCE_NOT_FOUND", "Invalid function");
        return false;
    }
    BindingResult result;
    BoundArgumentList bound;
    ArgumentsFromMaps(result, bound, *request->function, request->functionInfo, request->query,
                      request->pathParameters, request->headerArguments);
    if (!result.ok) {
        WriteErrorResponse(*request, 400, "BAD_REQUEST", result.GetErrorMessage());
        return false;
    }
    return MakeArgumentsAndCall(request, bound);
}

bool HttpBaseTransport::CallWithBody(std::unique_ptr<Request>& request) {
    auto contentType = request->headers.find("content-type");
    const std::string_view type = contentType == request->headers.end() ? std::string_view() : contentType->second;
    if (StartsWithNoCase(type, "application/x-www-form-urlencoded")) {
        return CallWithFormBody(request);
    }
    if (StartsWithNoCase(type, "multipart/form-data")) {
        return CallWithMultipartBody(request);
    }
    return CallWithSerializedBody(request);
}

bool HttpBaseTransport::CallWithFormBody(std::unique_ptr<Request>& request) {
    RemotingStringMap merged = request->query;
    ParseFormUrlEncoded(merged, request->body);
    BindingResult result;
    BoundArgumentList bound;
    ArgumentsFromMaps(result, bound, *request->function, request->functionInfo, merged, request->pathParameters,
                      request->headerArguments);
    if (!result.ok) {
        WriteErrorResponse(*request, 400, "BAD_REQUEST", result.GetErrorMessage());
        return false;
    }
    return MakeArgumentsAndCall(request, bound);
}

bool HttpBaseTransport::CallWithMultipartBody(std::unique_ptr<Request>& request) {
    BindingResult result;
    BoundArgumentList bound;
    ArgumentsFromMaps(result, bound, *request->function, request->functionInfo, request->query,
                      request->pathParameters, request->headerArguments);
    if (result.ok) {
        ArgumentsFromMultipart(result, bound, *request->function, request->functionInfo,
                               request->headers["content-type"], request->body, request->pathParameters,
                               request->headerArguments);
    }
    if (!result.ok) {
        WriteErrorResponse(*request, 400, "BAD_REQUEST", result.GetErrorMessage());
        return false;
    }
    return MakeArgumentsAndCall(request, bound);
}

bool HttpBaseTransport::CallWithSerializedBody(std::unique_ptr<Request>& request) {
    BindingResult result;
    BoundArgumentList bound;
    const BindingFunction& function = *request->function;
    const RemotingFunctionInfo* info = request->functionInfo;
    ArgumentsFromMaps(result, bound, function, info, request->query, request->pathParameters,
                      request->headerArguments);
    if (!result.ok) {
        WriteErrorResponse(*request, 400, "BAD_REQUEST", result.GetErrorMessage());
        return false;
    }
    if (info != nullptr) {
        for (size_t index = 0; index < function.arguments.size(); ++index) {
            if (info->ArgumentLocation(index) != kArgumentLocationBody) {
                continue;
            }
            int32_t format = request->responseFormat;
            auto contentType = request->headers.find("content-type");
            if (contentType != request->headers.end()) {
                format = ContentTypeToSerializedFormat(contentType->second);
            }
            BindingResult parsed;
            switch (format) {
                case RemotingSerializedFormat::Json:
                    parsed = ParseJsonToBindingProperty(request->body);
                    break;
                case RemotingSerializedFormat::Yaml:
                    parsed = ParseYamlToBindingProperty(request->body);
                    break;
                case RemotingSerializedFormat::MsgPack: {
                    uint64_t stop = 0;
                    parsed = DecodeMessagePack(request->body.data(), request->body.size(), stop);
                    break;
                }
                default:
                    if (contentType != request->headers.end() && contentType->second == "application/octet-stream") {
                        parsed.value.SetBlob(BindingProperty::Blob(request->body.begin(), request->body.end()));
                        break;
                    }
                    WriteErrorResponse(*request, 415, "BAD_REQUEST_FORMAT", "Unsupported request format");
                    return false;
            }
            if (!parsed.ok) {
                WriteErrorResponse(*request, 400, "BAD_REQUEST", parsed.GetErrorMessage());
                return false;
            }
            bound[index] = std::move(parsed.value);
            break;
        }
    }
    return MakeArgumentsAndCall(request, bound);
}

}  // namespace Vesk
