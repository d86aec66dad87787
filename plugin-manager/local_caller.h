// The plug-in on whose behalf a local route runs. The plug-in manager knows the calling plug-in from
// the CoreApi table the call came through (never from the request) and opens a LocalCallerScope
// around the synchronous run of the route; a handler asks CurrentLocalCaller() which plug-in called,
// and a route registered with RouteCallers::PluginsOnly (plugin_routes.h) refuses a call that has
// none. Outside any scope (the App or a built-in module) there is none, and the App runs every call
// of the local API's clients in a scope of none.
//
// Per thread: a handler that lets other jobs run on its thread meanwhile (a nested local request
// waiting on the main thread) shows them its caller, unless they open a scope of their own (local
// requests and the calls of the local API's clients always do).
#pragma once

#include <string>

namespace Vesk::Client {

class LocalCallerScope {
public:
    explicit LocalCallerScope(const std::string& pluginFullName) : LocalCallerScope(&pluginFullName) {}
    // Null: the call is no plug-in's (a built-in module's request run inside a plug-in's call).
    explicit LocalCallerScope(const std::string* pluginFullName);
    ~LocalCallerScope();
    LocalCallerScope(const LocalCallerScope&) = delete;
    LocalCallerScope& operator=(const LocalCallerScope&) = delete;

private:
    const std::string* previous;
};

// The full name of the plug-in whose local request runs on this thread; null when none does.
const std::string* CurrentLocalCaller();

}  // namespace Vesk::Client
