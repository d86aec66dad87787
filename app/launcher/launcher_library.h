// The C boundary of the launcher library `ZevaRuruzApi` and its loader.
//
// The library is a shared object opened at run time (dlopen of a path) whose exported entry points
// are looked up by name. Five of them are called: `CreateZevaRuruzApi` (makes the one library
// object from a callbacks record and a create record; null when no instance can be made),
// `LaunchVeskClient` (starts the launcher client; a non-zero error code with its text is a
// failure), `ZevaRuruzApiErrorFree` (after code and text were copied), and
// `ZevaRuruzApiCBindingPropertyToJson` with `ZevaRuruzApiFreeString` (a property of an event as
// JSON text, released after it was copied). The other five are resolved when present and never
// called. The records and entry point types are in launcher_library_abi.h.
//
// At most one library object exists per process: the library does not support being created again
// after its release.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/launcher/launcher_library_abi.h"
#include "foundation/failures/maybe_type.h"

namespace Vesk::Client {

// The exported entry points of one opened library. The five called ones are always set; the
// others are null when the library does not export them.
struct ZevaRuruzApiImports {
    ZevaRuruzApiThreeArgumentFunction connectVeskClient = nullptr;
    ZevaRuruzApiFourArgumentFunction launchDevVeskClient = nullptr;
    ZevaRuruzApiThreeArgumentFunction launchDevVeskClientV2 = nullptr;
    ZevaRuruzApiLaunchFunction launchVeskClient = nullptr;
    ZevaRuruzApiCreateFunction createZevaRuruzApi = nullptr;
    ZevaRuruzApiOneArgumentFunction settingsClear = nullptr;
    ZevaRuruzApiPropertyToJsonFunction propertyToJson = nullptr;
    ZevaRuruzApiFreeStringFunction freeString = nullptr;
    ZevaRuruzApiErrorFreeFunction errorFree = nullptr;
    ZevaRuruzApiThreeArgumentFunction connectToProxyServer = nullptr;
};

// An opened launcher library. It stays loaded while any holder of the shared pointer lives (the
// handle of the library instance holds one, so the object is released before the code goes).
class ZevaRuruzApiLibrary {
public:
    // Opens the shared object at the path (RTLD_NOW | RTLD_LOCAL) and resolves its entry points.
    // The file and its folder must be owned by root or this user and not writable by group or
    // others. Failures: "Error loading launcher library <path>: <reason>" when it cannot be opened
    // or is not trusted, and
    // "Launcher library <path> lacks the entry point <name>" when a called one is missing (the
    // object is closed again). Main thread.
    static MaybeType<Failure, std::shared_ptr<ZevaRuruzApiLibrary>> Open(const std::string& path);

    ~ZevaRuruzApiLibrary();
    ZevaRuruzApiLibrary(const ZevaRuruzApiLibrary&) = delete;
    ZevaRuruzApiLibrary& operator=(const ZevaRuruzApiLibrary&) = delete;

    const ZevaRuruzApiImports& Imports() const { return imports; }
    const std::string& Path() const { return path; }

private:
    ZevaRuruzApiLibrary(void* handle, std::string path, const ZevaRuruzApiImports& imports);

    void* handle;
    std::string path;
    ZevaRuruzApiImports imports;
};

// The file name of the library in the folder of the executable.
inline constexpr char kZevaRuruzApiLibraryFileName[] = "libZevaRuruzApi.so";

// The library's path beside the running executable (empty when the executable's folder is unknown).
std::string ZevaRuruzApiLibraryPathBesideExecutable();

}  // namespace Vesk::Client
