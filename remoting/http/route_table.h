// The route table of an HTTP transport: route templates (and redirect routes) keyed by their
// literal prefix, looked up from the longest '/'-bounded prefix of a path down to "/".
//
// Among matching routes, one without variables wins at once; among templates the match whose
// decoded variables are shortest wins, ties going to the longer prefix, then to registration order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "remoting/bindings/remoting_request.h"
#include "remoting/bindings/route_template.h"

namespace Vesk {

struct BindingFunction;
struct RemotingFunctionInfo;

struct RouteLookup {
    // Input: views of text the caller keeps alive while it matches.
    int32_t method = kHttpMethodNone;
    std::string_view customVerb;
    std::string_view path;
    // Output.
    BindingFunction* function = nullptr;
    RemotingFunctionInfo* functionInfo = nullptr;
    RemotingStringMap variables;
    std::string redirectTarget;
    uint64_t capturedLength = 0;
};

class RouteTable {
public:
    struct Entry {
        BindingFunction* function = nullptr;         // null for a redirect route
        RemotingFunctionInfo* functionInfo = nullptr;  // null for a redirect route or a plain function
        std::string redirectTarget;                  // empty for function routes
        RouteTemplate route;
    };

    void Clear() { entries.clear(); }
    void Reserve(size_t count) { entries.reserve(count); }
    // Appends a route under its literal prefix; false (and nothing added) for a malformed template.
    bool Insert(const std::string& routeTemplate, BindingFunction* function, RemotingFunctionInfo* info,
                const std::string& redirectTarget);
    // Fills the lookup's outputs; true when a function or a redirect target was found.
    bool Match(RouteLookup& lookup, bool ignoreMethod) const;
    // The method names of every route matching the path, "OPTIONS" always among them, sorted.
    std::vector<std::string> AllowedMethods(std::string_view path) const;

    size_t Size() const noexcept { return entries.size(); }

private:
    template <typename Visit>
    void ForEachCandidate(std::string_view path, Visit&& visit) const;

    // Looks the prefixes of a path up without copying them.
    struct PrefixHash {
        using is_transparent = void;
        size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
    };
    std::unordered_map<std::string, std::vector<Entry>, PrefixHash, std::equal_to<>> entries;
};

}  // namespace Vesk
