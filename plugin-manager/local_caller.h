// The plug-in on whose behalf a local route runs. The plug-in manager knows the calling plug-in from
// the CoreApi table the call came through (never from the request) and opens a LocalCallerScope
// around the synchronous run of the route; a handler asks CurrentLocalCaller() which plug-in called.
// Outside any scope (a call from the local API's clients, the App or a built-in module) there is none.
//
// Per thread: a handler that lets other jobs run on its thread meanwhile (a nested local request
// waiting on the main thread) shows them its caller too, which can only narrow what they may do.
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
