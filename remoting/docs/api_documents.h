// Machine-readable descriptions of the local API for HTTP clients, written as BindingProperty
// trees from the same declarations "Help" reads: OpenAPI 3.0, Swagger 2.0, and the Swagger 1.2
// resource listing with one API declaration per resource. Serialise them like any result (JSON
// through remoting/formats).
//
// The writers read the declarations they are given, take no lock and cannot fail; a text that is
// missing leaves its member out. Callers pass copies taken from the server (ApiDocumentInputs).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/binding/binding_function.h"
#include "foundation/binding/binding_type.h"
#include "foundation/values/binding_property.h"

namespace Vesk {

class RemotingServer;
struct RemotingFunctionInfo;
struct RemotingServerDescription;

using ApiFunctionList = std::vector<const BindingFunction*>;
using ApiInfoList = std::vector<const RemotingFunctionInfo*>;
using ApiTypeList = std::vector<const BindingType*>;

// Written as the Swagger 1.2 "basePath" when the server description has no URL.
inline constexpr const char* kSwaggerPlaceholderBasePath = "http://127.0.0.1:80";

// What the document handlers read from a server: every function (sorted by name, so that the
// documents come out the same for the same declarations), every function info, every type.
struct ApiDocumentInputs {
    ApiFunctionList functions;
    ApiInfoList infos;
    ApiTypeList types;

    // Tables copied under the manager's lock, infos looked up under the info lock.
    static ApiDocumentInputs FromServer(const RemotingServer& server);
};

// One function of a Swagger 1.2 resource.
struct SwaggerResourceEntry {
    const BindingFunction* function = nullptr;
    const RemotingFunctionInfo* info = nullptr;
    std::string url;
    std::string method;
};
using SwaggerResourceMap = std::map<std::string, std::vector<SwaggerResourceEntry>>;

// ---- Documents.
void WriteOpenApiDocument(BindingProperty& document, const ApiFunctionList& functions, const ApiInfoList& infos,
                          const ApiTypeList& types, const RemotingServerDescription& description);
void WriteSwaggerDocument(BindingProperty& document, const ApiFunctionList& functions, const ApiInfoList& infos,
                          const ApiTypeList& types, const RemotingServerDescription& description);
void WriteSwaggerResourceListing(BindingProperty& document, const ApiFunctionList& functions,
                                 const ApiInfoList& infos, const RemotingServerDescription& description);
void WriteSwaggerApiDeclaration(BindingProperty& document, const std::string& apiName,
                                const ApiFunctionList& functions, const ApiInfoList& infos, const ApiTypeList& types,
                                const RemotingServerDescription& description);

// ---- Parts of the documents.
// Resources by the first segment of each route; functions without a route fall into "base".
void GroupSwaggerResources(const ApiFunctionList& functions, const ApiInfoList& infos, SwaggerResourceMap& resources,
                           const RemotingServerDescription& description);
// "paths" of Swagger 2.0 (version 2) or OpenAPI 3.0 (version 3).
void WriteApiPaths(BindingProperty& paths, const ApiFunctionList& functions, const ApiInfoList& infos,
                   int32_t version);
void WriteApiOperation(BindingProperty& operation, const BindingFunction& function, const RemotingFunctionInfo* info,
                       const std::string& routePath, int32_t version);
void WriteJsonSchema(BindingProperty& target, const BindingTypeRef& reference, int32_t version);
void WriteTypeSchema(BindingProperty& target, const BindingType& declaration, int32_t version);
// "enum": the value names in ascending order of their numbers.
void WriteEnumValues(BindingProperty& target, const BindingType& declaration);
void WriteSwaggerDataType(BindingProperty& target, const BindingTypeRef& reference, const char* memberName);

// The location a document gives an argument (1 query, 2 path, 3 form, 4 header, 5 body).
int32_t DefaultArgumentLocation(const BindingFunctionArgument& argument, const BindingTypeRef& reference,
                                std::string_view routePath, int32_t explicitLocation);
// The route path without the "+" or "#" that opens a path variable.
std::string ApiPathKey(std::string_view path);
std::string OperationSummary(const BindingFunction& function, const RemotingFunctionInfo* info);
// Entries joined by " OR ", an entry of several scopes as "(a AND b)".
std::string AuthorizationText(const std::vector<std::vector<std::string>>& entries);

// Schema names of the type kinds ("" when there is none).
const char* JsonSchemaTypeName(BindingTypeKind kind) noexcept;
const char* JsonSchemaFormatName(BindingTypeKind kind) noexcept;
// "in" names of Swagger 2.0 and OpenAPI 3.0, "paramType" names of Swagger 1.2.
const char* ApiLocationName(int32_t location) noexcept;
const char* SwaggerParamTypeName(int32_t location) noexcept;

}  // namespace Vesk
