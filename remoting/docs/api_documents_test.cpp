#include "remoting/docs/api_documents.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "foundation/conversion/field_converters.h"
#include "remoting/bindings/remoting_registration.h"
#include "remoting/docs/api_document_routes.h"
#include "remoting/formats/json_conversion.h"
#include "remoting/server/remoting_server.h"
#include "test-support/source_root.h"
#include "test-support/temp_dir.h"

namespace Vesk {
namespace {

enum class Shade : int32_t { Light = 1, Medium = 2, Dark = 3 };

struct Part {
    std::string name;
    int64_t size = 0;
};

struct Item {
    int32_t id = 0;
    std::string label;
    std::optional<std::string> note;
    Shade shade = Shade::Light;
    std::vector<Part> parts;
    std::map<std::string, int32_t> counts;
    std::map<std::string, Part> partsByName;
    std::vector<std::string> names;
    double weight = 0;
    float ratio = 0;
    bool active = false;
    uint32_t flags = 0;
    BindingProperty extra;
};

using Request = const RemotingRequest*;

const BindingProperty& At(const BindingProperty& value, std::initializer_list<const char*> path) {
    const BindingProperty* current = &value;
    for (const char* name : path) {
        current = &current->GetMember(name);
    }
    return *current;
}

std::vector<std::string> Strings(const BindingProperty& collection) {
    std::vector<std::string> texts;
    for (size_t i = 0; i < collection.GetSize(); ++i) {
        static const std::string none;
        texts.push_back(collection.GetElement(i).GetStringOr(none));
    }
    return texts;
}

// A server with the built-ins, the document routes and a small demo API covering every argument
// location, records, enums, vectors, maps, optionals and an event.
class ApiDocumentsTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.InitBuiltins();
        RemotingServerDescription description;
        description.title = "Demo API";
        description.description = "Local API of the demo";
        description.url = "http://127.0.0.1:4711";
        server.SetDescription(description);
        RegisterApiDocumentRoutes(server, "swagger", "Http");
        DeclareDemoTypes();
        DeclareDemoFunctions();
    }

    void DeclareDemoTypes() {
        server.DeclareType(sizeof(Shade), "Shade", StaticType::Id<Shade>(), true)
            .SetDescription("How dark an item is.")
            .AddEnumValue("Light", 1, "Bright")
            .AddEnumValue("Medium", 2)
            .AddEnumValue("Dark", 3);
        server.DeclareType(sizeof(Part), "Part", StaticType::Id<Part>(), false)
            .AddField("name", &Part::name, "Part name")
            .AddField("size", &Part::size);
        BindingStructBuilder item = server.DeclareType(sizeof(Item), "Item", StaticType::Id<Item>(), false);
        item.SetDescription("A demo item.")
            .AddField("id", &Item::id, "Identifier")
            .AddField("label", &Item::label)
            .AddField("note", &Item::note, "Optional note")
            .AddField("shade", &Item::shade)
            .AddField("parts", &Item::parts)
            .AddField("counts", &Item::counts)
            .AddField("partsByName", &Item::partsByName)
            .AddField("names", &Item::names)
            .AddField("weight", &Item::weight)
            .AddField("ratio", &Item::ratio)
            .AddField("active", &Item::active)
            .AddField("flags", &Item::flags)
            .AddField("extra", &Item::extra);
        item.declaration->attributes["x-demo"].SetBool(true);
        server.DeclareEvent("OnItemChanged", server.FindTypeByName("Item")).SetDescription("An item changed.");
    }

    void DeclareDemoFunctions() {
        DeclareRoute<RemotingTypedResult<Item>(Request, int32_t, const uint32_t*, const Shade*)>(
            server, server, kHttpMethodGet, "/demo/v1/items/{id}",
            [](Request, int32_t, const uint32_t*, const Shade*) { return RemotingTypedResult<Item>(); }, {"$demo"})
            .AddArgument("id", "Item id", kArgumentLocationAny)
            .AddArgument("count", "How many", kArgumentLocationAny)
            .AddArgument("shade", {}, kArgumentLocationAny)
            .SetHelp("Gets an item")
            .SetRemarks("Returns the item with that id.");

        DeclareRoute<RemotingTypedResult<void>(Request, int32_t, const Item&, const std::string*)>(
            server, server, kHttpMethodPut, "/demo/v1/items/{id}",
            [](Request, int32_t, const Item&, const std::string*) { return RemotingTypedResult<void>(); }, {"items"})
            .AddPathArgument("id")
            .AddBodyArgument("item", "The new item")
            .AddHeaderArgument("x-token", "A token");

        BindingAttributeMap example;
        example["x-example"].SetString("a,b");
        DeclareRoute<RemotingTypedResult<Item>(Request, const std::vector<std::string>&, const Part&,
                                               const std::string*)>(
            server, server, kHttpMethodPost, "/demo/v1/items",
            [](Request, const std::vector<std::string>&, const Part&, const std::string*) {
                return RemotingTypedResult<Item>();
            })
            .AddArgument("names", "Names", kArgumentLocationAny, nullptr, &example)
            .AddArgument("part", "A part", kArgumentLocationAny)
            .AddQueryArgument("filter")
            .SetHelp("Creates an item");

        auto removed = DeclareRoute<RemotingTypedResult<void>(Request, int32_t)>(
            server, server, kHttpMethodDelete, "/demo/v1/items/{id}",
            [](Request, int32_t) { return RemotingTypedResult<void>(); });
        removed.AddPathArgument("id");
        removed.GetInfo()->authorisation = {{"admin"}, {"demo.write", "demo.delete"}};
        removed.GetFunction()->attributes["x-internal"].SetBool(true);

        DeclareRoute<RemotingTypedResult<std::vector<Part>>(Request)>(
            server, server, kHttpMethodGet, "/status", [](Request) { return RemotingTypedResult<std::vector<Part>>(); })
            .SetHelp("Lists the parts");

        DeclareRoute<RemotingTypedResult<std::map<std::string, int32_t>>(Request, const std::string&)>(
            server, server, kHttpMethodGet, "/demo/v1/files/{+path}",
            [](Request, const std::string&) { return RemotingTypedResult<std::map<std::string, int32_t>>(); })
            .AddPathArgument("path", "File path");

        RegisterRemotingFunction<RemotingResult(Request, const BindingProperty&, const bool*)>(
            server, server, "Echo", [](Request, const BindingProperty&, const bool*) { return RemotingResult(); })
            .AddArgument("value", "Any value", kArgumentLocationAny)
            .AddArgument("loud", {}, kArgumentLocationAny)
            .AddTag("demo")
            .SetHelp("Echoes a value");
    }

    BindingProperty OpenApi() { return OpenApiDocument(server); }
    BindingProperty Swagger() { return SwaggerApiDocument(server); }

    RemotingServer server;
};

// Runs the strict validator over the files; empty text when everything is valid, else its report.
// Sets `skipped` when node or the package is missing.
std::string ValidateWithSwaggerParser(const std::vector<std::string>& files, const Testing::TempDir& directory,
                                      bool& skipped) {
    const char* overridden = std::getenv("VESK_SWAGGER_PARSER");
    const std::string package = overridden != nullptr ? std::string(overridden)
                                                   : Testing::SourceRoot() + "/build/npm/node_modules/@apidevtools/swagger-parser";
    struct stat info {};
    skipped = std::system("node --version >/dev/null 2>&1") != 0 || stat((package + "/package.json").c_str(), &info) != 0;
    if (skipped) {
        return {};
    }
    const std::string script = directory.WriteFile("validate.js",
                                                   "const parser = require(process.argv[2]);\n"
                                                   "(async () => {\n"
                                                   "  let failed = 0;\n"
                                                   "  for (const file of process.argv.slice(3)) {\n"
                                                   "    try { await parser.validate(file); }\n"
                                                   "    catch (e) { failed = 1; console.log(file + ': ' + e.message); }\n"
                                                   "  }\n"
                                                   "  process.exit(failed);\n"
                                                   "})();\n");
    std::string command = "node '" + script + "' '" + package + "'";
    for (const std::string& file : files) {
        command += " '" + file + "'";
    }
    command += " 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return "cannot run node";
    }
    char buffer[4096];
    size_t count = 0;
    while ((count = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        output.append(buffer, count);
    }
    const int status = pclose(pipe);
    if (status != 0 && output.empty()) {
        output = "validator failed without a message";
    }
    return status == 0 ? std::string() : output;
}

TEST_F(ApiDocumentsTest, OpenApiAndSwaggerDocumentsPassTheStrictValidator) {
    Testing::TempDir directory;
    const std::string openApi = directory.WriteFile("openapi.json", BindingPropertyToJson(OpenApi(), &server, "\n"));
    const std::string swagger = directory.WriteFile("swagger.json", BindingPropertyToJson(Swagger(), &server, "\n"));
    bool skipped = false;
    const std::string report = ValidateWithSwaggerParser({openApi, swagger}, directory, skipped);
    if (skipped) {
        GTEST_SKIP() << "node or @apidevtools/swagger-parser is missing (install it with: npm install --prefix "
                        "build/npm @apidevtools/swagger-parser@13.0.0)";
    }
    EXPECT_EQ(report, "") << Testing::TempDir::ReadFile(openApi);
}


TEST_F(ApiDocumentsTest, OpenApiDocumentHasTheTopLevelKeysAndSchemas) {
    const BindingProperty document = OpenApi();
    EXPECT_EQ(At(document, {"openapi"}).ToString(), "3.0.0");
    EXPECT_EQ(At(document, {"info", "title"}).ToString(), "Demo API");
    EXPECT_EQ(At(document, {"info", "version"}).ToString(), "1.0.0");
    EXPECT_EQ(At(document, {"info", "description"}).ToString(), "Local API of the demo");
    const BindingProperty& item = At(document, {"components", "schemas", "Item"});
    EXPECT_EQ(At(item, {"description"}).ToString(), "A demo item.");
    EXPECT_EQ(At(item, {"type"}).ToString(), "object");
    EXPECT_TRUE(At(item, {"x-demo"}).GetBoolOr(false));
    EXPECT_FALSE(item.HasMember("required"));
    const BindingProperty& properties = At(item, {"properties"});
    EXPECT_EQ(BindingPropertyToJson(At(properties, {"id"})),
              R"({"description":"Identifier","format":"int32","type":"integer"})");
    EXPECT_EQ(BindingPropertyToJson(At(properties, {"shade"})), R"({"$ref":"#/components/schemas/Shade"})");
    EXPECT_EQ(BindingPropertyToJson(At(properties, {"parts"})),
              R"({"items":{"$ref":"#/components/schemas/Part"},"type":"array"})");
    EXPECT_EQ(BindingPropertyToJson(At(properties, {"counts"})),
              R"({"additionalProperties":{"format":"int32","type":"integer"},"type":"object"})");
    EXPECT_EQ(BindingPropertyToJson(At(properties, {"extra"})), R"({"additionalProperties":true,"type":"object"})");
    EXPECT_EQ(BindingPropertyToJson(At(properties, {"weight"})), R"({"format":"double","type":"number"})");
    EXPECT_EQ(BindingPropertyToJson(At(properties, {"ratio"})), R"({"format":"float","type":"number"})");
    EXPECT_EQ(BindingPropertyToJson(At(properties, {"active"})), R"({"type":"boolean"})");
    EXPECT_EQ(BindingPropertyToJson(At(document, {"components", "schemas", "Shade"})),
              R"({"description":"How dark an item is.","enum":["Light","Medium","Dark"],"type":"string"})");
    // Built-in types are documented too.
    EXPECT_TRUE(At(document, {"components", "schemas"}).HasMember("RemotingPrivilege"));
}

TEST_F(ApiDocumentsTest, OperationsFollowTheRouteDeclarations) {
    for (int version : {2, 3}) {
        SCOPED_TRACE(version);
        const BindingProperty document = version == 3 ? OpenApi() : Swagger();
        const char* ref = version == 3 ? "#/components/schemas/" : "#/definitions/";
        const BindingProperty& paths = At(document, {"paths"});

        // A route whose own tags all begin with "$" is tagged with its first path segment.
        const BindingProperty& get = At(paths, {"/demo/v1/items/{id}", "get"});
        EXPECT_EQ(Strings(At(get, {"tags"})), std::vector<std::string>{"demo"});
        EXPECT_EQ(At(get, {"summary"}).ToString(), "Gets an item");
        EXPECT_EQ(At(get, {"description"}).ToString(), "Returns the item with that id.");
        EXPECT_EQ(At(get, {"operationId"}).ToString(), "GetDemoV1ItemsById");
        const BindingProperty& id = At(get, {"parameters"}).GetElement(0);
        EXPECT_EQ(At(id, {"in"}).ToString(), "path");
        EXPECT_TRUE(At(id, {"required"}).GetBoolOr(false));
        const BindingProperty& count = At(get, {"parameters"}).GetElement(1);
        EXPECT_EQ(At(count, {"in"}).ToString(), "query");
        EXPECT_FALSE(At(count, {"required"}).GetBoolOr(true));
        const BindingProperty& shade = At(get, {"parameters"}).GetElement(2);
        EXPECT_FALSE(shade.HasMember("description"));
        const BindingProperty& shadeType = version == 3 ? At(shade, {"schema"}) : shade;
        EXPECT_EQ(At(shadeType, {"type"}).ToString(), "string");
        EXPECT_EQ(Strings(At(shadeType, {"enum"})), (std::vector<std::string>{"Light", "Medium", "Dark"}));
        EXPECT_EQ(At(get, {"responses", "200", "description"}).ToString(), "Successful response");
        const BindingProperty& schema200 = version == 3 ? At(get, {"responses", "200", "content", "application/json",
                                                                   "schema"})
                                                        : At(get, {"responses", "200", "schema"});
        EXPECT_EQ(At(schema200, {"$ref"}).ToString(), std::string(ref) + "Item");

        // Custom tags; a body argument; no result.
        const BindingProperty& put = At(paths, {"/demo/v1/items/{id}", "put"});
        EXPECT_EQ(Strings(At(put, {"tags"})), std::vector<std::string>{"items"});
        EXPECT_FALSE(put.HasMember("summary"));
        EXPECT_EQ(BindingPropertyToJson(At(put, {"responses"})), R"({"204":{"description":"No content"}})");
        if (version == 3) {
            EXPECT_EQ(At(put, {"parameters"}).GetSize(), 2u);  // the body is the request body
            EXPECT_EQ(At(put, {"requestBody", "content", "application/json", "schema", "$ref"}).ToString(),
                      "#/components/schemas/Item");
        } else {
            const BindingProperty& body = At(put, {"parameters"}).GetElement(1);
            EXPECT_EQ(At(body, {"in"}).ToString(), "body");
            EXPECT_EQ(At(body, {"schema", "$ref"}).ToString(), "#/definitions/Item");
        }
        const BindingProperty& header = At(put, {"parameters"}).GetElement(version == 3 ? 1 : 2);
        EXPECT_EQ(At(header, {"in"}).ToString(), "header");

        // Vector and struct arguments without a location travel as form fields.
        const BindingProperty& post = At(paths, {"/demo/v1/items", "post"});
        if (version == 3) {
            EXPECT_EQ(BindingPropertyToJson(At(post, {"requestBody"})),
                      R"({"content":{"application/x-www-form-urlencoded":{}}})");
            ASSERT_EQ(At(post, {"parameters"}).GetSize(), 1u);
            EXPECT_EQ(At(At(post, {"parameters"}).GetElement(0), {"name"}).ToString(), "filter");
        } else {
            const BindingProperty& names = At(post, {"parameters"}).GetElement(0);
            EXPECT_EQ(BindingPropertyToJson(names),
                      R"({"description":"Names","in":"formData","items":{"type":"string"},"name":"names",)"
                      R"("required":true,"type":"array","x-example":"a,b"})");
            const BindingProperty& part = At(post, {"parameters"}).GetElement(1);
            EXPECT_EQ(At(part, {"in"}).ToString(), "formData");
            EXPECT_EQ(At(part, {"type"}).ToString(), "string");
        }

        // Authorisation goes into the summary only when there is a help text.
        const BindingProperty& remove = At(paths, {"/demo/v1/items/{id}", "delete"});
        EXPECT_FALSE(remove.HasMember("summary"));
        EXPECT_TRUE(At(remove, {"x-internal"}).GetBoolOr(false));

        // A single-segment route is tagged "root"; a vector of records refers to the record.
        const BindingProperty& status = At(paths, {"/status", "get"});
        EXPECT_EQ(Strings(At(status, {"tags"})), std::vector<std::string>{"root"});
        const BindingProperty& items = version == 3 ? At(status, {"responses", "200", "content", "application/json",
                                                                  "schema"})
                                                    : At(status, {"responses", "200", "schema"});
        EXPECT_EQ(BindingPropertyToJson(items), std::string(R"({"items":{"$ref":")") + ref + R"(Part"},"type":"array"})");

        // "{+path}" is listed without the "+".
        EXPECT_FALSE(paths.HasMember("/demo/v1/files/{+path}"));
        EXPECT_TRUE(At(paths, {"/demo/v1/files/{path}"}).HasMember("get"));

        // Functions without a route: "post" under "/" + name; built-ins tagged "builtin", tagged
        // functions keep an empty tag list, untagged ones get "default".
        const BindingProperty& help = At(paths, {"/Help", "post"});
        EXPECT_EQ(Strings(At(help, {"tags"})), std::vector<std::string>{"builtin"});
        EXPECT_EQ(At(help, {"responses", "200", "description"}).ToString(), "Successful response");
        const BindingProperty& echo = At(paths, {"/Echo", "post"});
        EXPECT_EQ(At(echo, {"tags"}).GetSize(), 0u);
        EXPECT_TRUE(At(echo, {"tags"}).IsCollection());
        const BindingProperty& value = At(echo, {"parameters"}).GetElement(0);
        EXPECT_EQ(At(version == 3 ? At(value, {"schema"}) : value, {"type"}).ToString(), "string");

        // The document routes are themselves documented, with the built-in tag.
        EXPECT_EQ(Strings(At(paths, {"/swagger/v3/openapi.json", "get", "tags"})), std::vector<std::string>{"builtin"});
        EXPECT_EQ(At(At(paths, {"/swagger/v1/api-docs/{api}", "get", "parameters"}).GetElement(0), {"in"}).ToString(),
                  "path");
    }
}

TEST_F(ApiDocumentsTest, SwaggerDocumentHasTheFixedLists) {
    const BindingProperty document = Swagger();
    EXPECT_EQ(At(document, {"swagger"}).ToString(), "2.0");
    EXPECT_EQ(At(document, {"basePath"}).ToString(), "/");
    EXPECT_EQ(Strings(At(document, {"consumes"})),
              (std::vector<std::string>{"application/json", "application/vnd.api+json", "application/x-yaml",
                                        "application/x-msgpack", "application/octet-stream",
                                        "application/x-www-form-urlencoded", "multipart/form-data"}));
    EXPECT_EQ(Strings(At(document, {"produces"})),
              (std::vector<std::string>{"application/json", "application/x-yaml", "application/x-msgpack"}));
    EXPECT_EQ(At(document, {"definitions", "Item", "properties", "shade", "$ref"}).ToString(), "#/definitions/Shade");
}

TEST_F(ApiDocumentsTest, SwaggerResourceListingAndDeclaration) {
    const BindingProperty listing = ApiResourceListingDocument(server);
    EXPECT_EQ(At(listing, {"swaggerVersion"}).ToString(), "1.2");
    EXPECT_EQ(BindingPropertyToJson(At(listing, {"info"})),
              R"({"description":"Local API of the demo","title":"Demo API"})");
    std::vector<std::string> resources;
    for (size_t i = 0; i < At(listing, {"apis"}).GetSize(); ++i) {
        resources.push_back(At(At(listing, {"apis"}).GetElement(i), {"path"}).ToString());
    }
    EXPECT_EQ(resources, (std::vector<std::string>{"/base", "/demo", "/status", "/swagger"}));

    const BindingProperty demo = ApiDeclarationDocument(server, "demo");
    EXPECT_EQ(At(demo, {"basePath"}).ToString(), "http://127.0.0.1:4711");
    EXPECT_EQ(At(demo, {"resourcePath"}).ToString(), "/demo");
    std::map<std::string, const BindingProperty*> apis;
    for (size_t i = 0; i < At(demo, {"apis"}).GetSize(); ++i) {
        const BindingProperty& api = At(demo, {"apis"}).GetElement(i);
        apis[At(api, {"path"}).ToString()] = &api;
    }
    ASSERT_EQ(apis.size(), 3u);
    ASSERT_TRUE(apis.count("/demo/v1/files/{+path}"));  // templates kept as they stand
    ASSERT_TRUE(apis.count("/demo/v1/items/{id}"));
    EXPECT_EQ(At(*apis["/demo/v1/items/{id}"], {"operations"}).GetSize(), 3u);

    const BindingProperty& create = At(*apis["/demo/v1/items"], {"operations"}).GetElement(0);
    EXPECT_EQ(At(create, {"method"}).ToString(), "POST");
    EXPECT_EQ(At(create, {"nickname"}).ToString(), "PostDemoV1Items");
    EXPECT_EQ(Strings(At(create, {"consumes"})), std::vector<std::string>{"multipart/form-data"});
    EXPECT_EQ(BindingPropertyToJson(At(create, {"parameters"}).GetElement(0)),
              R"({"dataType":"array","description":"Names","items":{"type":"string"},"name":"names",)"
              R"("paramType":"form","required":true})");
    EXPECT_EQ(BindingPropertyToJson(At(create, {"responseMessages"})),
              R"([{"code":200,"message":"Ok","responseModel":"Item"}])");
    EXPECT_TRUE(At(create, {"responseMessages"}).GetElement(0).GetMember("code").GetKind() ==
                BindingPropertyKind::Signed);

    for (size_t i = 0; i < At(*apis["/demo/v1/items/{id}"], {"operations"}).GetSize(); ++i) {
        const BindingProperty& operation = At(*apis["/demo/v1/items/{id}"], {"operations"}).GetElement(i);
        if (At(operation, {"method"}).ToString() == "DELETE") {
            // No help text: the summary is only the authorisation.
            EXPECT_EQ(At(operation, {"summary"}).ToString(), "[admin OR (demo.write AND demo.delete)]");
        }
        if (At(operation, {"method"}).ToString() == "GET") {
            const BindingProperty& shade = At(operation, {"parameters"}).GetElement(2);
            EXPECT_EQ(BindingPropertyToJson(shade), R"({"dataType":"string","enum":["Light","Medium","Dark"],)"
                                                    R"("name":"shade","paramType":"query","required":false})");
            EXPECT_EQ(At(operation, {"notes"}).ToString(), "Returns the item with that id.");
        }
    }

    // Models: records only, maps named "map", records by name.
    const BindingProperty& models = At(demo, {"models"});
    EXPECT_FALSE(models.HasMember("Shade"));
    EXPECT_EQ(At(models, {"Item", "id"}).ToString(), "Item");
    EXPECT_EQ(BindingPropertyToJson(At(models, {"Item", "properties", "parts"})),
              R"({"items":{"$ref":"Part"},"type":"array"})");
    EXPECT_EQ(BindingPropertyToJson(At(models, {"Item", "properties", "counts"})),
              R"({"items":{"format":"int32","type":"integer"},"type":"map"})");
    EXPECT_EQ(BindingPropertyToJson(At(models, {"Item", "properties", "shade"})),
              R"({"enum":["Light","Medium","Dark"],"type":"string"})");

    // Functions without a route are the resource "base"; an unknown resource has no apis.
    const BindingProperty base = ApiDeclarationDocument(server, "base");
    bool foundHelp = false;
    for (size_t i = 0; i < At(base, {"apis"}).GetSize(); ++i) {
        const BindingProperty& api = At(base, {"apis"}).GetElement(i);
        if (At(api, {"path"}).ToString() == "/Help") {
            foundHelp = true;
            EXPECT_EQ(At(At(api, {"operations"}).GetElement(0), {"method"}).ToString(), "POST");
        }
    }
    EXPECT_TRUE(foundHelp);
    const BindingProperty unknown = ApiDeclarationDocument(server, "nothing");
    EXPECT_EQ(At(unknown, {"apis"}).GetSize(), 0u);
    EXPECT_TRUE(At(unknown, {"models"}).HasMember("Item"));
}

TEST(ApiDocumentRoutes, RegisteredUnderTheNormalisedPathOrNotAtAll) {
    RemotingServer server;
    server.InitBuiltins();
    RegisterApiDocumentRoutes(server, "", "Http");
    EXPECT_EQ(server.FindFunction("HttpApiDocsV3"), nullptr);
    RegisterApiDocumentRoutes(server, "docs", "Http2");
    struct Expected {
        const char* name;
        const char* path;
        const char* help;
    };
    for (const Expected& row : {Expected{"Http2ApiDocsV1", "/docs/v1/api-docs",
                                         "Retrieves the API documentation resource listing"},
                                Expected{"Http2ApiDeclarationV1", "/docs/v1/api-docs/{api}",
                                         "Retrieves the API declaration for a supported API"},
                                Expected{"Http2ApiDocsV2", "/docs/v2/swagger.json", "Retrieves the API documentation"},
                                Expected{"Http2ApiDocsV3", "/docs/v3/openapi.json", "Retrieves the API documentation"}}) {
        SCOPED_TRACE(row.name);
        BindingFunction* function = server.FindFunction(row.name);
        ASSERT_NE(function, nullptr);
        const RemotingFunctionInfo* info = server.FindFunctionInfo(function);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->path, row.path);
        EXPECT_EQ(info->httpMethod, kHttpMethodGet);
        EXPECT_EQ(function->description, row.help);
        EXPECT_EQ(function->tags, (std::vector<std::string>{"$builtin", "http"}));
        EXPECT_TRUE(function->threadSafe);
    }
    const BindingFunction* declaration = server.FindFunction("Http2ApiDeclarationV1");
    ASSERT_EQ(declaration->arguments.size(), 1u);
    EXPECT_EQ(declaration->arguments[0].name, "api");
    EXPECT_EQ(declaration->arguments[0].description, "API to get a declaration for");
    EXPECT_FALSE(declaration->arguments[0].optional);
}

TEST(ApiDocumentNames, PathKeysLocationsAndAuthorisationTexts) {
    EXPECT_EQ(ApiPathKey("/a/{+path}/{#frag}/{id}"), "/a/{path}/{frag}/{id}");
    EXPECT_EQ(ApiPathKey("/a/{"), "/a/{");
    EXPECT_EQ(AuthorizationText({}), "");
    EXPECT_EQ(AuthorizationText({{"a"}}), "a");
    EXPECT_EQ(AuthorizationText({{"a", "b", "c"}, {"d"}}), "(a AND b AND c) OR d");

    BindingFunctionArgument argument;
    argument.name = "path";
    BindingTypeRef text{BindingTypeKind::String, BindingTypeKind::None, nullptr};
    BindingTypeRef map{BindingTypeKind::Map, BindingTypeKind::Int32, nullptr};
    BindingTypeRef object{BindingTypeKind::Object, BindingTypeKind::None, nullptr};
    struct Row {
        const char* route;
        BindingTypeRef type;
        int32_t explicitLocation;
        int32_t expected;
    };
    for (const Row& row : {Row{"/a/{path}", text, 0, kArgumentLocationPath},
                           Row{"/a/{+path}", text, 0, kArgumentLocationQuery},  // not found by the braces test
                           Row{"/a/{#path}", map, 0, kArgumentLocationForm},
                           Row{"", object, 0, kArgumentLocationQuery},
                           Row{"/a/{path}", text, kArgumentLocationHeader, kArgumentLocationHeader}}) {
        SCOPED_TRACE(row.route);
        EXPECT_EQ(DefaultArgumentLocation(argument, row.type, row.route, row.explicitLocation), row.expected);
    }
}

// Deliberate departures from the validators, kept because the declarations ask for them: a custom
// verb is the operation's key, Swagger 2.0 lists form fields beside a body parameter, an optional
// path variable is not required, and a "{+x}" variable without an explicit location is a query
// parameter (its template variable then has no path parameter).
TEST(ApiDocumentDeviations, KeptAsDeclared) {
    RemotingServer server;
    auto purge = DeclareRoute<RemotingTypedResult<void>(Request, const std::vector<int32_t>&, const Item&)>(
        server, server, kHttpMethodOther, "/x/v1/cache",
        [](Request, const std::vector<int32_t>&, const Item&) { return RemotingTypedResult<void>(); });
    purge.GetInfo()->customMethod = "PURGE";
    purge.AddArgument("ids", {}, kArgumentLocationAny).AddBodyArgument("item");
    DeclareRoute<RemotingTypedResult<void>(Request, const std::string&)>(
        server, server, kHttpMethodGet, "/x/v1/files/{+path}",
        [](Request, const std::string&) { return RemotingTypedResult<void>(); })
        .AddArgument("path", {}, kArgumentLocationAny);

    const BindingProperty swagger = SwaggerApiDocument(server);
    const BindingProperty& operation = At(swagger, {"paths", "/x/v1/cache", "PURGE"});
    EXPECT_EQ(At(At(operation, {"parameters"}).GetElement(0), {"in"}).ToString(), "formData");
    EXPECT_EQ(At(At(operation, {"parameters"}).GetElement(1), {"in"}).ToString(), "body");
    EXPECT_EQ(At(At(swagger, {"paths", "/x/v1/files/{path}", "get", "parameters"}).GetElement(0), {"in"}).ToString(),
              "query");

    // OpenAPI 3.0: the form wins over the body.
    const BindingProperty openApi = OpenApiDocument(server);
    EXPECT_EQ(BindingPropertyToJson(At(openApi, {"paths", "/x/v1/cache", "PURGE", "requestBody"})),
              R"({"content":{"application/x-www-form-urlencoded":{}}})");

    Testing::TempDir directory;
    const std::string file = directory.WriteFile("swagger.json", BindingPropertyToJson(swagger));
    bool skipped = false;
    const std::string report = ValidateWithSwaggerParser({file}, directory, skipped);
    if (skipped) {
        GTEST_SKIP() << "node or @apidevtools/swagger-parser is missing";
    }
    EXPECT_NE(report, "");  // the validator does reject these
}

}  // namespace
}  // namespace Vesk
