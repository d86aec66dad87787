// Argument binding: turns the arguments of a call, in whichever shape it arrived (JSON-RPC named or
// positional params, a WAMP CALL, a console command line, the keyed values of an HTTP request),
// into the BoundArgumentList of the called function: one value per declared argument, in
// declaration order, empty where the call gave none.
//
// Binding never converts scalars (a command line delivers every scalar as a string); the caller
// then hands the list to the function's transport adapter (RemotingTransportCaller::
// CreateArguments), which converts to the declared native types. Every binder does nothing once
// `result` has failed, and the first failure ends binding with {"error": message}; the transports
// rewrap the message in their protocol's error shape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "foundation/binding/binding_function.h"
#include "foundation/values/binding_result.h"
#include "remoting/bindings/remoting_function_info.h"
#include "remoting/bindings/remoting_request.h"

namespace Vesk {

class CommandLine;
class CommandNode;

// Argument name to index, ordered by the names' bytes; a later duplicate name wins.
using ArgumentIndexMap = std::map<std::string, size_t, std::less<>>;
ArgumentIndexMap MakeArgumentIndexMap(const BindingFunction& function);

// JSON-RPC named params (a structure). Path parameters naming an argument are bound first as
// strings; a named value overrides them. Unknown names fail, then missing required arguments (the
// first in name order).
void BindJsonRpcNamedParams(BindingResult& result, BoundArgumentList& bound, const BindingFunction& function,
                            const BindingProperty& params, const RemotingStringMap* pathParameters);
// JSON-RPC positional params (a collection, or empty for none). Values are moved out of params.
// Path arguments (location 2) of `info` (may be null) come first, from the path parameters; the
// values fill the elements after them.
void BindJsonRpcPositionalParams(BindingResult& result, BoundArgumentList& bound, const BindingFunction& function,
                                 const RemotingFunctionInfo* info, BindingProperty& params,
                                 const RemotingStringMap* pathParameters);
// A WAMP CALL message (the whole array); the values start at its element 3.
void BindWampCallArguments(BindingResult& result, BoundArgumentList& bound, const BindingFunction& function,
                           const RemotingFunctionInfo* info, BindingProperty& message,
                           const RemotingStringMap* pathParameters);
// A parsed (and syntax-checked) console command line. Bool arguments are flags named before the
// first positional value; the other arguments take the values in order.
void BindCommandArguments(BindingResult& result, BoundArgumentList& bound, const BindingFunction& function,
                          const CommandLine& line);
// Converts one command-line value node into `target` by the declared kind and type declaration.
void ConvertCommandValue(BindingResult& result, BindingProperty& target, const CommandLine& line,
                         const CommandNode& node, BindingTypeKind kind, const BindingType* declaration);

// Assigns a typed text (an HTTP value) to a value; `complex` tells that the declared kind is object,
// vector or struct. Supplied by the HTTP request layer; null assigns the text as a string.
using TypedTextAssigner = void (*)(BindingResult& result, BindingProperty& target, std::string_view text,
                                   std::string_view contentType, bool complex);

// Key paths index collections with decimal numbers from 0 up to this bound (inclusive); leading
// zeros and other bases are refused.
inline constexpr uint32_t kMaxArgumentPathIndex = 1023;

// One keyed HTTP value: "name" or "name.path.to.member.0". `sourceLocation` is where the key came
// from (1 query, 2 path parameter, 3 form or multipart field, 4 header).
void BindKeyedArgument(BindingResult& result, BoundArgumentList& bound, const ArgumentIndexMap& indices,
                       const BindingFunction& function, const RemotingFunctionInfo* info, std::string_view key,
                       std::string_view valueText, std::string_view contentType, int32_t sourceLocation,
                       TypedTextAssigner assign = nullptr);
// Walks a dotted path from `target` (numbers index collections, other segments name members) and
// assigns the text at its end.
void AssignArgumentPath(BindingResult& result, BindingProperty& target, const BindingFunction& function,
                        std::string_view path, std::string_view valueText, std::string_view contentType,
                        TypedTextAssigner assign = nullptr);

}  // namespace Vesk
