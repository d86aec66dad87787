// OpenAPI 3.0, Swagger 2.0 and Swagger 1.2 documents of the local API's declarations.
#include "remoting/docs/api_documents.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "remoting/bindings/remoting_function_info.h"
#include "remoting/bindings/remoting_names.h"
#include "remoting/docs/remoting_help.h"
#include "remoting/server/remoting_server.h"

namespace Vesk {
namespace {

constexpr int32_t kOpenApiVersion = 3;

bool HasTag(const BindingFunction& function, std::string_view tag) {
    return std::find(function.tags.begin(), function.tags.end(), tag) != function.tags.end();
}

bool IsComplexKind(BindingTypeKind kind) noexcept {
    return kind == BindingTypeKind::Object || kind == BindingTypeKind::Struct;
}

void CopyAttributes(BindingProperty& target, const BindingAttributeMap& attributes) {
    // Sorted, so that equal names written twice resolve the same way every time.
    std::vector<const BindingAttributeMap::value_type*> sorted;
    sorted.reserve(attributes.size());
    for (const auto& entry : attributes) {
        sorted.push_back(&entry);
    }
    std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* entry : sorted) {
        target[entry->first] = entry->second;
    }
}

const char* OperationVerb(const RemotingFunctionInfo& info) {
    switch (info.httpMethod) {
    case kHttpMethodDelete:
        return "delete";
    case kHttpMethodGet:
        return "get";
    case kHttpMethodHead:
        return "head";
    case kHttpMethodOptions:
        return "options";
    case kHttpMethodPatch:
        return "patch";
    case kHttpMethodPut:
        return "put";
    case kHttpMethodOther:
        return info.customMethod.c_str();
    default:
        return "post";
    }
}

std::string SwaggerMethodText(const RemotingFunctionInfo& info) {
    if (info.httpMethod == kHttpMethodNone) {
        return "POST";
    }
    if (info.httpMethod == kHttpMethodOther) {
        return info.customMethod;
    }
    return HttpMethodName(info.httpMethod);
}

// The single tag of a route whose own tags are all internal: its first path segment, or "root".
std::string TagFromPath(const std::string& path) {
    const size_t next = path.find('/', 1);
    if (next == std::string::npos) {
        return "root";
    }
    return path.substr(1, next - 1);
}

void WriteOperationTags(BindingProperty& tags, const BindingFunction& function, const std::string& routePath) {
    tags.MakeCollection();
    if (HasTag(function, "$builtin")) {
        tags.AppendElement().SetString("builtin");
        return;
    }
    if (!routePath.empty()) {
        for (const std::string& tag : function.tags) {
            if (tag.empty() || tag[0] != '$') {
                tags.AppendElement().SetString(tag);
            }
        }
        if (tags.GetSize() == 0) {
            tags.AppendElement().SetString(TagFromPath(routePath));
        }
        return;
    }
    if (function.tags.empty()) {
        tags.AppendElement().SetString("default");
    }
}

// The type of a parameter that is not a body: structured values travel as text.
void WriteParameterType(BindingProperty& target, const BindingTypeRef& reference, int32_t version) {
    if (IsComplexKind(reference.kind) || IsComplexKind(reference.elementKind)) {
        target["type"].SetString("string");
    } else if (reference.kind == BindingTypeKind::Enum) {
        target["type"].SetString("string");
        if (reference.declaration != nullptr) {
            WriteEnumValues(target, *reference.declaration);
        }
    } else {
        WriteJsonSchema(target, reference, version);
    }
}

std::string SwaggerTypeName(const BindingTypeRef& reference) {
    if (reference.kind == BindingTypeKind::Struct) {
        return reference.declaration != nullptr ? reference.declaration->name : std::string("struct");
    }
    return JsonSchemaTypeName(reference.kind);
}

bool CarriesEnum(const BindingTypeRef& reference) noexcept {
    return reference.declaration != nullptr && reference.declaration->isEnum;
}

std::unordered_map<const BindingFunction*, const RemotingFunctionInfo*> InfosByFunction(const ApiInfoList& infos) {
    std::unordered_map<const BindingFunction*, const RemotingFunctionInfo*> byFunction;
    for (const RemotingFunctionInfo* info : infos) {
        if (info != nullptr && info->function != nullptr) {
            byFunction.emplace(info->function, info);
        }
    }
    return byFunction;
}

void WriteInfo(BindingProperty& info, const RemotingServerDescription& description) {
    info["title"].SetString(description.title);
    info["version"].SetString(description.version);
    if (!description.description.empty()) {
        info["description"].SetString(description.description);
    }
}

void WriteTypeSchemas(BindingProperty& schemas, const ApiTypeList& types, int32_t version) {
    schemas.MakeStructure();
    for (const BindingType* type : types) {
        WriteTypeSchema(schemas[type->name], *type, version);
    }
}

void WriteSwaggerOperation(BindingProperty& operation, const SwaggerResourceEntry& entry) {
    const BindingFunction& function = *entry.function;
    const std::string routePath = entry.info != nullptr ? entry.info->path : std::string();
    operation["method"].SetString(entry.method);
    operation["nickname"].SetString(function.name);
    operation["summary"].SetString(OperationSummary(function, entry.info));
    if (!function.help.empty()) {
        operation["notes"].SetString(function.help);
    }
    BindingProperty& parameters = operation["parameters"];
    parameters.MakeCollection();
    bool formArgument = false;
    for (size_t i = 0; i < function.arguments.size(); ++i) {
        const BindingFunctionArgument& argument = function.arguments[i];
        const BindingTypeRef& type = EffectiveTypeRef(argument.type, argument.altType);
        const int32_t location = DefaultArgumentLocation(
            argument, type, routePath, entry.info != nullptr ? entry.info->ArgumentLocation(i) : kArgumentLocationAny);
        formArgument = formArgument || location == kArgumentLocationForm;
        BindingProperty& parameter = parameters.AppendElement();
        parameter["paramType"].SetString(SwaggerParamTypeName(location));
        parameter["name"].SetString(argument.name);
        if (!argument.description.empty()) {
            parameter["description"].SetString(argument.description);
        }
        WriteSwaggerDataType(parameter, type, "dataType");
        parameter["required"].SetBool(!argument.optional);
        if (CarriesEnum(type)) {
            WriteEnumValues(parameter, *type.declaration);
        }
    }
    if (formArgument) {
        BindingProperty& consumes = operation["consumes"];
        consumes.MakeCollection();
        consumes.AppendElement().SetString("multipart/form-data");
    }
    BindingProperty& messages = operation["responseMessages"];
    messages.MakeCollection();
    BindingProperty& message = messages.AppendElement();
    message["code"].SetSigned(200);
    message["message"].SetString("Ok");
    const BindingTypeRef& result = EffectiveTypeRef(function.result, function.altResult);
    if (result.kind == BindingTypeKind::Struct && result.declaration != nullptr) {
        message["responseModel"].SetString(result.declaration->name);
    }
}

}  // namespace

// ---- Inputs

ApiDocumentInputs ApiDocumentInputs::FromServer(const RemotingServer& server) {
    ApiDocumentInputs inputs;
    for (const auto& [name, function] : server.SnapshotFunctions()) {
        inputs.functions.push_back(function);
    }
    std::sort(inputs.functions.begin(), inputs.functions.end(),
              [](const BindingFunction* a, const BindingFunction* b) { return a->name < b->name; });
    for (const BindingFunction* function : inputs.functions) {
        if (const RemotingFunctionInfo* info = server.FindFunctionInfo(function)) {
            inputs.infos.push_back(info);
        }
    }
    for (const auto& [name, type] : server.SnapshotTypes()) {
        inputs.types.push_back(type);
    }
    std::sort(inputs.types.begin(), inputs.types.end(),
              [](const BindingType* a, const BindingType* b) { return a->name < b->name; });
    return inputs;
}

// ---- Names

const char* JsonSchemaTypeName(BindingTypeKind kind) noexcept {
    switch (kind) {
    case BindingTypeKind::Bool:
        return "boolean";
    case BindingTypeKind::Int8:
    case BindingTypeKind::UInt8:
    case BindingTypeKind::Int16:
    case BindingTypeKind::UInt16:
    case BindingTypeKind::Int32:
    case BindingTypeKind::UInt32:
    case BindingTypeKind::Int64:
    case BindingTypeKind::UInt64:
    case BindingTypeKind::Callback:
        return "integer";
    case BindingTypeKind::Float:
    case BindingTypeKind::Double:
        return "number";
    case BindingTypeKind::String:
    case BindingTypeKind::Object:
    case BindingTypeKind::Blob:
    case BindingTypeKind::Enum:
        return "string";
    case BindingTypeKind::Vector:
        return "array";
    case BindingTypeKind::Struct:
        return "struct";
    case BindingTypeKind::Map:
        return "map";
    default:
        return "";
    }
}

const char* JsonSchemaFormatName(BindingTypeKind kind) noexcept {
    switch (kind) {
    case BindingTypeKind::Int32:
    case BindingTypeKind::UInt32:
        return "int32";
    case BindingTypeKind::Int64:
    case BindingTypeKind::UInt64:
        return "int64";
    case BindingTypeKind::Float:
        return "float";
    case BindingTypeKind::Double:
        return "double";
    case BindingTypeKind::Blob:
        return "byte";
    default:
        return "";
    }
}

const char* ApiLocationName(int32_t location) noexcept {
    switch (location) {
    case kArgumentLocationQuery:
        return "query";
    case kArgumentLocationPath:
        return "path";
    case kArgumentLocationForm:
        return "formData";
    case kArgumentLocationHeader:
        return "header";
    case kArgumentLocationBody:
        return "body";
    default:
        return "";
    }
}

const char* SwaggerParamTypeName(int32_t location) noexcept {
    return location == kArgumentLocationForm ? "form" : ApiLocationName(location);
}

int32_t DefaultArgumentLocation(const BindingFunctionArgument& argument, const BindingTypeRef& reference,
                                std::string_view routePath, int32_t explicitLocation) {
    if (explicitLocation != kArgumentLocationAny) {
        return explicitLocation;
    }
    std::string braced;
    braced.reserve(argument.name.size() + 2);
    braced.append(1, '{').append(argument.name).append(1, '}');
    if (routePath.find(braced) != std::string_view::npos) {
        return kArgumentLocationPath;
    }
    if (reference.kind == BindingTypeKind::Vector || reference.kind == BindingTypeKind::Struct ||
        reference.kind == BindingTypeKind::Map) {
        return kArgumentLocationForm;
    }
    return kArgumentLocationQuery;
}

std::string ApiPathKey(std::string_view path) {
    std::string key;
    key.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        key.push_back(path[i]);
        if (path[i] == '{' && i + 1 < path.size()) {
            const char next = path[i + 1];
            ++i;
            if ((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z')) {
                key.push_back(next);
            }
        }
    }
    return key;
}

std::string AuthorizationText(const std::vector<std::vector<std::string>>& entries) {
    std::string text;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) {
            text += " OR ";
        }
        const std::vector<std::string>& entry = entries[i];
        if (entry.size() >= 2) {
            text += "(";
            for (size_t j = 0; j < entry.size(); ++j) {
                if (j > 0) {
                    text += " AND ";
                }
                text += entry[j];
            }
            text += ")";
        } else if (entry.size() == 1) {
            text += entry[0];
        }
    }
    return text;
}

std::string OperationSummary(const BindingFunction& function, const RemotingFunctionInfo* info) {
    std::string summary = function.description;
    if (info != nullptr && !info->authorisation.empty()) {
        if (!summary.empty()) {
            summary += " ";
        }
        summary += '[';
        summary += AuthorizationText(info->authorisation);
        summary += ']';
    }
    return summary;
}

// ---- Schemas

void WriteJsonSchema(BindingProperty& target, const BindingTypeRef& reference, int32_t version) {
    target.MakeStructure();
    switch (reference.kind) {
    case BindingTypeKind::Object:
        target["type"].SetString("object");
        if (reference.elementKind == BindingTypeKind::None) {
            target["additionalProperties"].SetBool(true);
        } else {
            WriteJsonSchema(target["additionalProperties"], ElementTypeRef(reference), version);
        }
        return;
    case BindingTypeKind::Vector:
        target["type"].SetString("array");
        WriteJsonSchema(target["items"], ElementTypeRef(reference), version);
        return;
    case BindingTypeKind::Enum:
    case BindingTypeKind::Struct:
        if (reference.declaration == nullptr) {
            // Nothing to refer to: describe the value by its kind instead of a dangling reference.
            target["type"].SetString(reference.kind == BindingTypeKind::Enum ? "string" : "object");
            return;
        }
        target["$ref"].SetString((version == kOpenApiVersion ? "#/components/schemas/" : "#/definitions/") +
                                 reference.declaration->name);
        return;
    case BindingTypeKind::Map:
        target["type"].SetString("object");
        WriteJsonSchema(target["additionalProperties"], ElementTypeRef(reference), version);
        return;
    default:
        break;
    }
    const char* type = JsonSchemaTypeName(reference.kind);
    const char* format = JsonSchemaFormatName(reference.kind);
    if (*type != '\0') {
        target["type"].SetString(type);
    }
    if (*format != '\0') {
        target["format"].SetString(format);
    }
}

void WriteEnumValues(BindingProperty& target, const BindingType& declaration) {
    std::vector<const BindingEnumerator*> values;
    values.reserve(declaration.values.size());
    for (const auto& [name, value] : declaration.values) {
        values.push_back(&value);
    }
    std::stable_sort(values.begin(), values.end(),
                     [](const BindingEnumerator* a, const BindingEnumerator* b) { return a->number < b->number; });
    BindingProperty& names = target["enum"];
    names.MakeCollection();
    for (const BindingEnumerator* value : values) {
        names.AppendElement().SetString(value->name);
    }
}

void WriteTypeSchema(BindingProperty& target, const BindingType& declaration, int32_t version) {
    target.MakeStructure();
    if (!declaration.description.empty()) {
        target["description"].SetString(declaration.description);
    }
    if (declaration.isEnum) {
        target["type"].SetString("string");
        WriteEnumValues(target, declaration);
    } else {
        target["type"].SetString("object");
        BindingProperty& properties = target["properties"];
        properties.MakeStructure();
        for (const BindingFieldDescriptor& field : declaration.fields) {
            BindingProperty& property = properties[field.name];
            property.MakeStructure();
            if (!field.description.empty()) {
                property["description"].SetString(field.description);
            }
            WriteJsonSchema(property, EffectiveTypeRef(field.type, field.altType), version);
        }
    }
    CopyAttributes(target, declaration.attributes);
}

void WriteSwaggerDataType(BindingProperty& target, const BindingTypeRef& reference, const char* memberName) {
    target[memberName].SetString(SwaggerTypeName(reference));
    const char* format = JsonSchemaFormatName(reference.kind);
    if (*format != '\0') {
        target["format"].SetString(format);
    }
    if (reference.elementKind != BindingTypeKind::None) {
        WriteSwaggerDataType(target["items"], ElementTypeRef(reference),
                             reference.elementKind == BindingTypeKind::Struct ? "$ref" : "type");
    }
}

// ---- Swagger 2.0 and OpenAPI 3.0

void WriteApiOperation(BindingProperty& operation, const BindingFunction& function, const RemotingFunctionInfo* info,
                       const std::string& routePath, int32_t version) {
    operation.MakeStructure();
    WriteOperationTags(operation["tags"], function, routePath);
    if (!function.description.empty()) {
        operation["summary"].SetString(OperationSummary(function, info));
    }
    if (!function.help.empty()) {
        operation["description"].SetString(function.help);
    }
    operation["operationId"].SetString(function.name);

    BindingProperty& parameters = operation["parameters"];
    parameters.MakeCollection();
    bool formBody = false;
    bool hasBodyType = false;
    BindingTypeRef bodyType;
    for (size_t i = 0; i < function.arguments.size(); ++i) {
        const BindingFunctionArgument& argument = function.arguments[i];
        const BindingTypeRef& type = EffectiveTypeRef(argument.type, argument.altType);
        const int32_t location = DefaultArgumentLocation(
            argument, type, routePath, info != nullptr ? info->ArgumentLocation(i) : kArgumentLocationAny);
        if (version == kOpenApiVersion && location == kArgumentLocationForm) {
            formBody = true;
            continue;
        }
        if (version == kOpenApiVersion && location == kArgumentLocationBody) {
            bodyType = type;
            hasBodyType = true;
            continue;
        }
        BindingProperty& parameter = parameters.AppendElement();
        parameter["name"].SetString(argument.name);
        parameter["in"].SetString(ApiLocationName(location));
        if (!argument.description.empty()) {
            parameter["description"].SetString(argument.description);
        }
        parameter["required"].SetBool(!argument.optional);
        if (location == kArgumentLocationBody) {
            WriteJsonSchema(parameter["schema"], type, version);
        } else if (version == kOpenApiVersion) {
            // OpenAPI 3.0 parameters carry their type in a schema object.
            WriteParameterType(parameter["schema"], type, version);
        } else {
            WriteParameterType(parameter, type, version);
        }
        CopyAttributes(parameter, argument.attributes);
    }
    if (version == kOpenApiVersion && formBody) {
        operation["requestBody"]["content"]["application/x-www-form-urlencoded"].MakeStructure();
    } else if (version == kOpenApiVersion && hasBodyType) {
        WriteJsonSchema(operation["requestBody"]["content"]["application/json"]["schema"], bodyType, version);
    }

    BindingProperty& responses = operation["responses"];
    responses.MakeStructure();
    if (function.result.kind != BindingTypeKind::None) {
        const BindingTypeRef& result = EffectiveTypeRef(function.result, function.altResult);
        BindingProperty& success = responses["200"];
        success["description"].SetString("Successful response");
        if (version == kOpenApiVersion) {
            WriteJsonSchema(success["content"]["application/json"]["schema"], result, version);
        } else {
            WriteJsonSchema(success["schema"], result, version);
        }
    } else {
        responses["204"]["description"].SetString("No content");
    }
    CopyAttributes(operation, function.attributes);
}

void WriteApiPaths(BindingProperty& paths, const ApiFunctionList& functions, const ApiInfoList& infos,
                   int32_t version) {
    paths.MakeStructure();
    std::map<std::string, std::vector<const RemotingFunctionInfo*>> groups;
    for (const RemotingFunctionInfo* info : infos) {
        if (info != nullptr && info->function != nullptr && !info->path.empty()) {
            groups[info->path].push_back(info);
        }
    }
    std::unordered_set<const BindingFunction*> documented;
    for (const auto& [path, group] : groups) {
        BindingProperty& item = paths[ApiPathKey(path)];
        for (const RemotingFunctionInfo* info : group) {
            WriteApiOperation(item[OperationVerb(*info)], *info->function, info, path, version);
            documented.insert(info->function);
        }
    }
    for (const BindingFunction* function : functions) {
        if (documented.count(function) == 0) {
            WriteApiOperation(paths["/" + function->name]["post"], *function, nullptr, std::string(), version);
        }
    }
}

void WriteOpenApiDocument(BindingProperty& document, const ApiFunctionList& functions, const ApiInfoList& infos,
                          const ApiTypeList& types, const RemotingServerDescription& description) {
    document["openapi"].SetString("3.0.0");
    WriteInfo(document["info"], description);
    WriteApiPaths(document["paths"], functions, infos, kOpenApiVersion);
    WriteTypeSchemas(document["components"]["schemas"], types, kOpenApiVersion);
}

void WriteSwaggerDocument(BindingProperty& document, const ApiFunctionList& functions, const ApiInfoList& infos,
                          const ApiTypeList& types, const RemotingServerDescription& description) {
    document["swagger"].SetString("2.0");
    WriteInfo(document["info"], description);
    document["basePath"].SetString(description.basePath);
    BindingProperty& consumes = document["consumes"];
    consumes.MakeCollection();
    for (const char* type : {"application/json", "application/vnd.api+json", "application/x-yaml",
                             "application/x-msgpack", "application/octet-stream", "application/x-www-form-urlencoded",
                             "multipart/form-data"}) {
        consumes.AppendElement().SetString(type);
    }
    BindingProperty& produces = document["produces"];
    produces.MakeCollection();
    for (const char* type : {"application/json", "application/x-yaml", "application/x-msgpack"}) {
        produces.AppendElement().SetString(type);
    }
    WriteApiPaths(document["paths"], functions, infos, 2);
    WriteTypeSchemas(document["definitions"], types, 2);
}

// ---- Swagger 1.2

void GroupSwaggerResources(const ApiFunctionList& functions, const ApiInfoList& infos, SwaggerResourceMap& resources,
                           const RemotingServerDescription& description) {
    std::string base = description.basePath;
    if (base.empty() || base.back() != '/') {
        base += '/';
    }
    std::unordered_set<std::string> recorded;
    for (const RemotingFunctionInfo* info : infos) {
        if (info == nullptr || info->function == nullptr || info->path.empty()) {
            continue;
        }
        const size_t next = info->path.find('/', 1);
        const std::string resource =
            info->path.substr(1, next == std::string::npos ? std::string::npos : next - 1);
        resources[resource].push_back({info->function, info, base + info->path.substr(1), SwaggerMethodText(*info)});
        recorded.insert(info->function->name);
    }
    if (recorded.size() < functions.size()) {
        const auto byFunction = InfosByFunction(infos);
        for (const BindingFunction* function : functions) {
            if (recorded.count(function->name) != 0) {
                continue;
            }
            const auto found = byFunction.find(function);
            resources["base"].push_back({function, found != byFunction.end() ? found->second : nullptr,
                                         base + function->name, "POST"});
        }
    }
}

void WriteSwaggerResourceListing(BindingProperty& document, const ApiFunctionList& functions,
                                 const ApiInfoList& infos, const RemotingServerDescription& description) {
    SwaggerResourceMap resources;
    GroupSwaggerResources(functions, infos, resources, description);
    document["swaggerVersion"].SetString("1.2");
    BindingProperty& info = document["info"];
    info["title"].SetString(description.title);
    info["description"].SetString(description.description);
    BindingProperty& apis = document["apis"];
    apis.MakeCollection();
    for (const auto& [name, entries] : resources) {
        apis.AppendElement()["path"].SetString("/" + name);
    }
}

void WriteSwaggerApiDeclaration(BindingProperty& document, const std::string& apiName,
                                const ApiFunctionList& functions, const ApiInfoList& infos, const ApiTypeList& types,
                                const RemotingServerDescription& description) {
    SwaggerResourceMap resources;
    GroupSwaggerResources(functions, infos, resources, description);
    document["swaggerVersion"].SetString("1.2");
    document["basePath"].SetString(!description.url.empty() ? description.url
                                                            : std::string(kSwaggerPlaceholderBasePath));
    document["resourcePath"].SetString("/" + apiName);
    BindingProperty& apis = document["apis"];
    apis.MakeCollection();
    const auto resource = resources.find(apiName);
    if (resource != resources.end()) {
        std::map<std::string, std::vector<const SwaggerResourceEntry*>> byUrl;
        for (const SwaggerResourceEntry& entry : resource->second) {
            byUrl[entry.url].push_back(&entry);
        }
        for (const auto& [url, entries] : byUrl) {
            BindingProperty& api = apis.AppendElement();
            api["path"].SetString(url);
            BindingProperty& operations = api["operations"];
            operations.MakeCollection();
            for (const SwaggerResourceEntry* entry : entries) {
                WriteSwaggerOperation(operations.AppendElement(), *entry);
            }
        }
    }
    BindingProperty& models = document["models"];
    models.MakeStructure();
    for (const BindingType* type : types) {
        if (type->isEnum) {
            continue;
        }
        BindingProperty& model = models[type->name];
        model["id"].SetString(type->name);
        if (!type->description.empty()) {
            model["description"].SetString(type->description);
        }
        BindingProperty& properties = model["properties"];
        properties.MakeStructure();
        for (const BindingFieldDescriptor& field : type->fields) {
            BindingProperty& property = properties[field.name];
            property.MakeStructure();
            if (!field.description.empty()) {
                property["description"].SetString(field.description);
            }
            const BindingTypeRef& fieldType = EffectiveTypeRef(field.type, field.altType);
            WriteSwaggerDataType(property, fieldType, "type");
            if (CarriesEnum(fieldType)) {
                WriteEnumValues(property, *fieldType.declaration);
            }
        }
    }
}

}  // namespace Vesk
