// Route registration of a plug-in: a REST route declared in the plug-in's own BindingManager with
// the plug-in's tags. Plug-ins call it from RegisterApi, once per route, and go on declaring the
// route's arguments on the returned registrar. Include it where routes are registered.
#pragma once

#include <string>

#include "plugin-manager/plugin_app_module.h"
#include "remoting/bindings/remoting_registration.h"

namespace Vesk::Client {

// Who may call a route.
enum class RouteCallers {
    // Every caller the local API admits: its outside clients, the App, built-in modules, plug-ins.
    Anyone,
    // Plug-ins only, through the plug-in manager, which stamps the calling plug-in
    // (CurrentLocalCaller()). Any other caller gets 403 "Forbidden" and the handler does not run.
    PluginsOnly,
};

// Applies `callers` to a registered route (an inert registrar changes nothing).
void SetRouteCallers(RemotingFunctionRegistrar& registrar, RouteCallers callers);

// Declares `handler` (signature Sig: the request record, then the arguments) under the verb and
// path, callable by `callers`; one trailing '/' of the path is dropped.
template <typename Sig, typename Handler>
RemotingFunctionRegistrar RegisterRest(PluginAppModule& plugin, int32_t method, std::string path,
                                       const Handler& handler, RouteCallers callers = RouteCallers::Anyone)
{
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    PluginBindingManager& manager = *plugin.GetBindingManager();
    RemotingFunctionRegistrar registrar = DeclareRoute<Sig>(manager, manager, method, path, handler, plugin.GetTags());
    SetRouteCallers(registrar, callers);
    return registrar;
}

}  // namespace Vesk::Client
