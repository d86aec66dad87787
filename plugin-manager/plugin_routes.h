// Route registration of a plug-in: a REST route declared in the plug-in's own BindingManager with
// the plug-in's tags. Plug-ins call it from RegisterApi, once per route, and go on declaring the
// route's arguments on the returned registrar. Include it where routes are registered.
#pragma once

#include <string>

#include "plugin-manager/plugin_app_module.h"
#include "remoting/bindings/remoting_registration.h"

namespace Vesk::Client {

// Declares `handler` (signature Sig: the request record, then the arguments) under the verb and
// path; one trailing '/' of the path is dropped.
template <typename Sig, typename Handler>
RemotingFunctionRegistrar RegisterRest(PluginAppModule& plugin, int32_t method, std::string path,
                                       const Handler& handler)
{
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    PluginBindingManager& manager = *plugin.GetBindingManager();
    return DeclareRoute<Sig>(manager, manager, method, path, handler, plugin.GetTags());
}

}  // namespace Vesk::Client
