#include "plugin-manager/local_caller.h"

namespace Vesk::Client {
namespace {
thread_local const std::string* currentCaller = nullptr;
}

LocalCallerScope::LocalCallerScope(const std::string* pluginFullName) : previous(currentCaller)
{
    currentCaller = pluginFullName;
}

LocalCallerScope::~LocalCallerScope()
{
    currentCaller = previous;
}

const std::string* CurrentLocalCaller()
{
    return currentCaller;
}

}  // namespace Vesk::Client
