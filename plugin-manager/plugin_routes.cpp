// Who may call a plug-in's route: the check that keeps plug-ins-only routes from every other caller.
#include "plugin-manager/plugin_routes.h"

#include "foundation/log_message.h"
#include "plugin-manager/local_caller.h"

namespace Vesk::Client {

namespace {

// Runs on the thread that runs the route, where the plug-in manager has stamped the caller.
bool AdmitsPluginsOnly(const RemotingFunctionInfo& info)
{
    if (CurrentLocalCaller() != nullptr)
        return true;
    LogMessage(kLogLevelWarning, kLogCategoryDbg, "Refused a call of %s from outside the plug-ins", info.path.c_str());
    return false;
}

}  // namespace

void SetRouteCallers(RemotingFunctionRegistrar& registrar, RouteCallers callers)
{
    RemotingFunctionInfo* info = registrar.GetInfo();
    if (registrar.IsInert() || info == nullptr)
        return;
    info->admitsCaller = callers == RouteCallers::PluginsOnly ? &AdmitsPluginsOnly : nullptr;
}

}  // namespace Vesk::Client
