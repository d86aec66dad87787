// The shared value tables of the local API (HTTP method values, argument locations, serialized
// formats), their texts, and the rule that names a REST function after its verb and path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Vesk {

// HTTP method values of the whole local API. kHttpMethodOther travels with its verb text.
enum HttpMethod : int32_t {
    kHttpMethodNone = 0,
    kHttpMethodDelete = 1,
    kHttpMethodGet = 2,
    kHttpMethodHead = 3,
    kHttpMethodOptions = 4,
    kHttpMethodPatch = 5,
    kHttpMethodPost = 6,
    kHttpMethodPut = 7,
    kHttpMethodOther = 8,
};

// Where an HTTP transport takes an argument from.
enum RemotingArgumentLocation : int32_t {
    kArgumentLocationAny = 0,  // not given: the reader decides
    kArgumentLocationQuery = 1,
    kArgumentLocationPath = 2,
    kArgumentLocationForm = 3,  // form or multipart field
    kArgumentLocationHeader = 4,
    kArgumentLocationBody = 5,
};

// The format of a request or result body.
struct RemotingSerializedFormat {
    enum Type : int32_t {
        None = 0,
        Json = 1,
        Yaml = 2,
        MsgPack = 3,
    };
};

// The value of a verb: upper-cased (ASCII) and compared exactly with the seven verbs of the table;
// any other text gives kHttpMethodNone.
int32_t HttpMethodFromName(std::string_view verb);
// "DELETE" ... "PUT" for 1 to 7; the empty text for any other value.
const char* HttpMethodName(int32_t method) noexcept;
// The value itself when it is 1 to 8, else 0 (values that cross the plug-in boundary).
int32_t HttpMethodFromInt(int32_t value) noexcept;

// 1, 2, 3 for exactly "json", "yaml", "msgpack" (case-sensitive, whole text); 0 otherwise.
RemotingSerializedFormat::Type SerializedFormatFromName(std::string_view name) noexcept;
// "json", "yaml", "msgpack"; the empty text otherwise.
const char* SerializedFormatName(int32_t format) noexcept;

// The function name of a route: GET "/client-config/v2/namespace/{namespace}" gives
// "GetClientConfigV2NamespaceByNamespace"; a method without verb text (0 or 8) adds no prefix.
std::string RemotingFunctionNameFromRoute(int32_t method, std::string_view path);
// The same with the verb given as text (applied as written: first letter kept, others lowered).
std::string RemotingFunctionNameFromRoute(std::string_view verb, std::string_view path);

}  // namespace Vesk
