// Registration and handlers of the API-document routes.
#include "remoting/docs/api_document_routes.h"

#include "remoting/bindings/remoting_registration.h"
#include "remoting/docs/api_documents.h"
#include "remoting/server/remoting_server.h"

namespace Vesk {
namespace {

std::string NormalisedDocsPath(std::string path) {
    if (path.front() != '/') {
        path.insert(path.begin(), '/');
    }
    if (path.back() != '/') {
        path.push_back('/');
    }
    return path;
}

}  // namespace

BindingProperty ApiResourceListingDocument(const RemotingServer& server) {
    const ApiDocumentInputs inputs = ApiDocumentInputs::FromServer(server);
    BindingProperty document = BindingProperty::NewStructure();
    WriteSwaggerResourceListing(document, inputs.functions, inputs.infos, server.GetDescription());
    return document;
}

BindingProperty ApiDeclarationDocument(const RemotingServer& server, const std::string& api) {
    const ApiDocumentInputs inputs = ApiDocumentInputs::FromServer(server);
    BindingProperty document = BindingProperty::NewStructure();
    WriteSwaggerApiDeclaration(document, api, inputs.functions, inputs.infos, inputs.types, server.GetDescription());
    return document;
}

BindingProperty SwaggerApiDocument(const RemotingServer& server) {
    const ApiDocumentInputs inputs = ApiDocumentInputs::FromServer(server);
    BindingProperty document = BindingProperty::NewStructure();
    WriteSwaggerDocument(document, inputs.functions, inputs.infos, inputs.types, server.GetDescription());
    return document;
}

BindingProperty OpenApiDocument(const RemotingServer& server) {
    const ApiDocumentInputs inputs = ApiDocumentInputs::FromServer(server);
    BindingProperty document = BindingProperty::NewStructure();
    WriteOpenApiDocument(document, inputs.functions, inputs.infos, inputs.types, server.GetDescription());
    return document;
}

void RegisterApiDocumentRoutes(RemotingServer& server, const std::string& apiDocsPath, const std::string& namePrefix) {
    if (apiDocsPath.empty()) {
        return;
    }
    const std::string docs = NormalisedDocsPath(apiDocsPath);
    RemotingServer* owner = &server;
    auto route = [&](RemotingFunctionRegistrar registrar, const std::string& path, const char* help) {
        return registrar.SetPath(path)
            .SetHttpMethod(kHttpMethodGet)
            .SetHelp(help)
            .AddTags("$builtin", "http", {}, {})
            .SetThreadSafe();
    };
    route(RegisterRemotingFunction<RemotingResult(const RemotingRequest*)>(
              server, server, namePrefix + "ApiDocsV1",
              [owner](const RemotingRequest*) { return RemotingResult(ApiResourceListingDocument(*owner)); }),
          docs + "v1/api-docs", "Retrieves the API documentation resource listing");
    route(RegisterRemotingFunction<RemotingResult(const RemotingRequest*, const std::string&)>(
              server, server, namePrefix + "ApiDeclarationV1",
              [owner](const RemotingRequest*, const std::string& api) {
                  return RemotingResult(ApiDeclarationDocument(*owner, api));
              })
              .AddArgument("api", "API to get a declaration for", kArgumentLocationAny),
          docs + "v1/api-docs/{api}", "Retrieves the API declaration for a supported API");
    route(RegisterRemotingFunction<RemotingResult(const RemotingRequest*)>(
              server, server, namePrefix + "ApiDocsV2",
              [owner](const RemotingRequest*) { return RemotingResult(SwaggerApiDocument(*owner)); }),
          docs + "v2/swagger.json", "Retrieves the API documentation");
    route(RegisterRemotingFunction<RemotingResult(const RemotingRequest*)>(
              server, server, namePrefix + "ApiDocsV3",
              [owner](const RemotingRequest*) { return RemotingResult(OpenApiDocument(*owner)); }),
          docs + "v3/openapi.json", "Retrieves the API documentation");
}

}  // namespace Vesk
