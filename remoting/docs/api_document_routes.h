// The HTTP routes that serve the API documents, and the documents as a server's handlers build
// them. The HTTP transport factories call RegisterApiDocumentRoutes when they are attached (beside
// the routes of asynchronous operations, which are theirs).
#pragma once

#include <string>

#include "foundation/values/binding_property.h"

namespace Vesk {

class RemotingServer;

// Registers on the server, as GET routes (thread-safe, tags "$builtin" and "http"), with
// `apiDocsPath` normalised to begin and end with "/":
//   prefix + "ApiDocsV1"        apiDocsPath + "v1/api-docs"        Swagger 1.2 resource listing
//   prefix + "ApiDeclarationV1" apiDocsPath + "v1/api-docs/{api}"  Swagger 1.2 API declaration
//   prefix + "ApiDocsV2"        apiDocsPath + "v2/swagger.json"    Swagger 2.0
//   prefix + "ApiDocsV3"        apiDocsPath + "v3/openapi.json"    OpenAPI 3.0
// Nothing when `apiDocsPath` is empty. Main thread, while the server is being set up.
void RegisterApiDocumentRoutes(RemotingServer& server, const std::string& apiDocsPath, const std::string& namePrefix);

// The documents of the server's current declarations (any thread; copies are taken under the
// server's locks, the documents are built without a lock).
BindingProperty ApiResourceListingDocument(const RemotingServer& server);
BindingProperty ApiDeclarationDocument(const RemotingServer& server, const std::string& api);
BindingProperty SwaggerApiDocument(const RemotingServer& server);
BindingProperty OpenApiDocument(const RemotingServer& server);

}  // namespace Vesk
