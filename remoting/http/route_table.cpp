// Route lookup by literal prefix with the hand-written template matcher.
#include "remoting/http/route_table.h"

#include <set>

#include "foundation/binding/binding_function.h"
#include "remoting/bindings/remoting_function_info.h"

namespace Vesk {
namespace {

// The next shorter key: cut after the last '/' that is not the final character.
std::string_view ShorterKey(std::string_view key) {
    if (key.size() < 2) {
        return {};
    }
    const size_t slash = key.find_last_of('/', key.size() - 2);
    if (slash == std::string_view::npos) {
        return {};
    }
    return key.substr(0, slash + 1);
}

}  // namespace

bool RouteTable::Insert(const std::string& routeTemplate, BindingFunction* function, RemotingFunctionInfo* info,
                        const std::string& redirectTarget) {
    Entry entry;
    if (!entry.route.Compile(routeTemplate)) {
        return false;
    }
    entry.function = function;
    entry.functionInfo = info;
    entry.redirectTarget = redirectTarget;
    std::string prefix = entry.route.GetPrefix();
    entries[prefix].push_back(std::move(entry));
    return true;
}

template <typename Visit>
void RouteTable::ForEachCandidate(std::string_view path, Visit&& visit) const {
    std::string_view key = path;
    for (;;) {
        auto found = entries.find(key);
        if (found != entries.end()) {
            for (const Entry& entry : found->second) {
                if (!visit(entry)) {
                    return;
                }
            }
        }
        if (key.size() < 2) {
            return;
        }
        key = ShorterKey(key);
    }
}

bool RouteTable::Match(RouteLookup& lookup, bool ignoreMethod) const {
    const bool getOrHead = lookup.method == kHttpMethodGet || lookup.method == kHttpMethodHead;
    bool haveBest = false;
    ForEachCandidate(lookup.path, [&](const Entry& entry) {
        const bool redirect = entry.function == nullptr;
        if (redirect && !getOrHead) {
            return true;
        }
        if (!ignoreMethod && entry.functionInfo != nullptr && entry.functionInfo->httpMethod != kHttpMethodNone) {
            if (entry.functionInfo->httpMethod != lookup.method ||
                entry.functionInfo->customMethod != lookup.customVerb) {
                return true;
            }
        }
        RemotingStringMap variables;
        if (!entry.route.HasVariables()) {
            if (lookup.path != entry.route.GetPrefix()) {
                return true;
            }
        } else if (entry.route.Match(lookup.path, variables) != RouteTemplate::MatchOutcome::Matched) {
            // Unsafe decoded values (NUL, "..") count as no match.
            return true;
        }
        uint64_t captured = 0;
        for (const auto& [name, value] : variables) {
            captured += value.size();
        }
        if (!haveBest || captured < lookup.capturedLength) {
            haveBest = true;
            lookup.function = entry.function;
            lookup.functionInfo = entry.functionInfo;
            lookup.variables = std::move(variables);
            lookup.redirectTarget = entry.redirectTarget;
            lookup.capturedLength = captured;
            if (!entry.route.HasVariables()) {
                return false;  // a literal route wins at once
            }
        }
        return true;
    });
    return lookup.function != nullptr || !lookup.redirectTarget.empty();
}

std::vector<std::string> RouteTable::AllowedMethods(std::string_view path) const {
    static const char* const kAllMethods[] = {"DELETE", "GET", "HEAD", "OPTIONS", "PATCH", "POST", "PUT"};
    std::set<std::string> names = {"OPTIONS"};
    ForEachCandidate(path, [&](const Entry& entry) {
        RemotingStringMap variables;
        if (!entry.route.HasVariables()) {
            if (path != entry.route.GetPrefix()) {
                return true;
            }
        } else if (entry.route.Match(path, variables) != RouteTemplate::MatchOutcome::Matched) {
            return true;
        }
        const RemotingFunctionInfo* info = entry.functionInfo;
        if (info == nullptr || info->httpMethod == kHttpMethodNone) {
            names.insert(std::begin(kAllMethods), std::end(kAllMethods));
        } else if (info->httpMethod == kHttpMethodOther) {
            names.insert(info->customMethod);
        } else {
            names.insert(HttpMethodName(info->httpMethod));
        }
        return true;
    });
    return {names.begin(), names.end()};
}

}  // namespace Vesk
