// Local-API calls made inside the process, without a connection: a request described by the C
// record RemotingBindingRequest (remoting/server/remoting_binding_records.h) is matched against a
// route table, its arguments are bound from path, query, headers, the argument array and the body,
// the handler runs synchronously on the calling thread, and the outcome is written into the C
// record RemotingBindingResult.
//
// InProcessCallSingle is the C entry that a plug-in exports for each of its functions (see
// plugin_binding_manager.h): the request's user data names the function. InProcessCall serves
// route tables of many functions (requests between plug-ins). RemotingResultToC turns a handler's
// result into a result record; the way back is RemotingResultFromC.
//
// Any thread. The route table and the functions must not change during a call.
#pragma once

#include <cstdint>

#include "remoting/http/route_table.h"
#include "remoting/server/remoting_binding_records.h"

namespace Vesk {

class BindingManager;
class RemotingResult;
class RemotingServer;
struct RemotingFunctionInfo;

// The record whose address is the user data of an exported function's declaration: the manager
// that owns the function, and the function's info (null once the function was unregistered).
struct InProcessFunctionRecord {
    BindingManager* manager = nullptr;
    RemotingFunctionInfo* info = nullptr;
};

inline constexpr const char* kInProcessInvalidFunction = "Invalid function";
inline constexpr const char* kInProcessUnknownArgument = "Unknown argument '%1' for '%2'.";
inline constexpr const char* kInProcessExtraMessagePack = "Extra MessgePack data found in body";
inline constexpr const char* kInProcessUnsupportedBody = "Unsupported body content type";

// Clears `result` (whatever it held is overwritten, not freed), sets its release callback and
// answers the request: "Invalid function" with status 404 when no route matches path and method;
// a "$builtin" function through `server` when one is given; any other function through
// InProcessArguments. The request's query (after '?') is not part of the matched path.
void InProcessCall(RemotingServer* server, RemotingBindingResult* result, const RemotingBindingRequest* request,
                   const RouteTable& routes);

// The C entry of an exported function: the function of the request's user data (an
// InProcessFunctionRecord), matched alone under its path (its name when it has none) for the path
// variables. A request that does not match that route (a call by name, another base URI) still
// reaches the function, without path variables: its arguments come bound in the argument array.
void InProcessCallSingle(RemotingBindingResult* result, const RemotingBindingRequest* request);

// Binds the arguments of the matched function (`lookup` holds function, info and path variables),
// runs the handler and fills `result` (which the caller has cleared). A call the info's caller check
// refuses is answered 403 "Forbidden" without binding anything.
void InProcessArguments(RemotingBindingResult* result, const RemotingBindingRequest* request,
                        const RouteLookup& lookup);

// Writes `source` into `out` (expected zeroed): an owned copy of the failure message, or the value
// (enums named by `manager`); the format override, status, content encoding (the shared empty text
// when empty) and headers (none allocated when there are none); a body stream moves into the
// record's body callbacks. Sets the record's release callback.
void RemotingResultToC(RemotingBindingResult* out, RemotingResult& source, const BindingManager* manager);

}  // namespace Vesk
