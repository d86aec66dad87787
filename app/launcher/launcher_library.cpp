// Opening the launcher library and resolving its exported entry points.
#include "app/launcher/launcher_library.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "foundation/files/paths.h"

namespace Vesk::Client {
namespace {

// dlsym gives an object pointer; the entry points are functions of the types named in the header.
template <typename Function>
Function Resolve(void* handle, const char* name)
{
    void* symbol = ::dlsym(handle, name);
    Function function = nullptr;
    static_assert(sizeof(function) == sizeof(symbol));
    __builtin_memcpy(&function, &symbol, sizeof(function));
    return function;
}

// Code is loaded only from a file that neither the file's nor its folder's other users could have
// replaced: both owned by root or this user, neither writable by group or others.
MaybeType<Failure, void> CheckTrusted(const std::string& path)
{
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr)
        return Failure::FromLastError("Error loading launcher library " + path);
    const std::string file = resolved;
    const std::string folder = PathGetParent(file);
    for (const std::string& checked : {file, folder}) {
        struct stat status {};
        if (::stat(checked.c_str(), &status) != 0)
            return Failure::FromLastError("Error loading launcher library " + path);
        if ((status.st_uid != 0 && status.st_uid != ::geteuid()) || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return Failure("Error loading launcher library " + path + ": " + checked +
                           " may be changed by other users");
    }
    return {};
}

}  // namespace

ZevaRuruzApiLibrary::ZevaRuruzApiLibrary(void* handle, std::string path, const ZevaRuruzApiImports& imports)
    : handle(handle), path(std::move(path)), imports(imports)
{
}

ZevaRuruzApiLibrary::~ZevaRuruzApiLibrary()
{
    if (handle != nullptr)
        ::dlclose(handle);
}

MaybeType<Failure, std::shared_ptr<ZevaRuruzApiLibrary>> ZevaRuruzApiLibrary::Open(const std::string& path)
{
    if (path.empty())
        return Failure(std::string("Error loading launcher library: no path"));
    auto trusted = CheckTrusted(path);
    if (trusted.IsFailed())
        return trusted.TakeFailure();
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        return Failure("Error loading launcher library " + path + ": " +
                       (reason != nullptr ? reason : "unknown error"));
    }

    ZevaRuruzApiImports imports;
    imports.connectVeskClient = Resolve<ZevaRuruzApiThreeArgumentFunction>(handle, "ConnectVeskClient");
    imports.launchDevVeskClient = Resolve<ZevaRuruzApiFourArgumentFunction>(handle, "LaunchDevVeskClient");
    imports.launchDevVeskClientV2 = Resolve<ZevaRuruzApiThreeArgumentFunction>(handle, "LaunchDevVeskClientV2");
    imports.launchVeskClient = Resolve<ZevaRuruzApiLaunchFunction>(handle, "LaunchVeskClient");
    imports.createZevaRuruzApi = Resolve<ZevaRuruzApiCreateFunction>(handle, "CreateZevaRuruzApi");
    imports.settingsClear = Resolve<ZevaRuruzApiOneArgumentFunction>(handle, "VeskClientApiSettingsClear");
    imports.propertyToJson =
        Resolve<ZevaRuruzApiPropertyToJsonFunction>(handle, "ZevaRuruzApiCBindingPropertyToJson");
    imports.freeString = Resolve<ZevaRuruzApiFreeStringFunction>(handle, "ZevaRuruzApiFreeString");
    imports.errorFree = Resolve<ZevaRuruzApiErrorFreeFunction>(handle, "ZevaRuruzApiErrorFree");
    imports.connectToProxyServer = Resolve<ZevaRuruzApiThreeArgumentFunction>(handle, "ConnectToProxyServer");

    const struct {
        const char* name;
        bool present;
    } required[] = {
        {"CreateZevaRuruzApi", imports.createZevaRuruzApi != nullptr},
        {"LaunchVeskClient", imports.launchVeskClient != nullptr},
        {"ZevaRuruzApiErrorFree", imports.errorFree != nullptr},
        {"ZevaRuruzApiCBindingPropertyToJson", imports.propertyToJson != nullptr},
        {"ZevaRuruzApiFreeString", imports.freeString != nullptr},
    };
    for (const auto& entry : required) {
        if (!entry.present) {
            ::dlclose(handle);
            return Failure("Launcher library " + path + " lacks the entry point " + entry.name);
        }
    }
    return std::shared_ptr<ZevaRuruzApiLibrary>(new ZevaRuruzApiLibrary(handle, path, imports));
}

std::string ZevaRuruzApiLibraryPathBesideExecutable()
{
    char directory[PATH_MAX] = {};
    if (!GetExecutableDirectory(sizeof(directory), directory))
        return {};
    return JoinPaths(directory, kZevaRuruzApiLibraryFileName);
}

}  // namespace Vesk::Client
