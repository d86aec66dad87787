// The C boundary of the launcher library `ZevaRuruzApi` and its loader.
//
// The library is a shared object opened at run time (dlopen of a path) whose exported entry points
// are looked up by name. Five of them are called: `CreateZevaRuruzApi` (makes the one library
// object from a callbacks record and a create record; null when no instance can be made),
// `LaunchVeskClient` (starts the launcher client; a non-zero error code with its text is a
// failure), `ZevaRuruzApiErrorFree` (after code and text were copied), and
// `ZevaRuruzApiCBindingPropertyToJson` with `ZevaRuruzApiFreeString` (a property of an event as
// JSON text, released after it was copied). The other five are resolved when present and never
// called. The records below are packed on 4-byte boundaries; their sizes are fixed.
//
// At most one library object exists per process: the library does not support being created again
// after its release.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/failures/maybe_type.h"

extern "C" {

#pragma pack(push, 4)

// The create record (64 bytes): the settings document and fixed words.
struct ZevaRuruzApiCreateRecord {
    const char* settingsDocument;  // zero-terminated UTF-8 JSON
    uint32_t word;
    uint64_t firstWord;
    uint64_t secondWord;
    uint64_t thirdWord;
    uint64_t fourthWord;  // 0 unless the third is not 0
    uint32_t fixedWords[3];  // 24, 11, 1
    const char* emptyText;
};

// The launch record (72 bytes). The pointer arrays hold one text per element, never null.
struct ZevaRuruzApiLaunchRecord {
    const char* text;
    uint32_t argumentCount;
    const char* const* arguments;
    uint32_t secondCount;
    const char* const* secondList;
    const char* optionalTexts[5];  // null when absent
};

// The error record (20 bytes), zeroed by the caller; code 0 is success.
struct ZevaRuruzApiError {
    int32_t code;
    const char* text;
    uint8_t libraryOwned[8];
};

#pragma pack(pop)

// The library object: a record of entry points. The first five serve the launcher bridge
// plug-ins; the sixth releases the object and is called once, with the object, at teardown.
struct ZevaRuruzApiObject {
    void* bridgeEntries[5];
    void (*Release)(ZevaRuruzApiObject* object);
};

// The callbacks record whose address the library keeps for the life of its object. The library
// calls the first, second and fourth entries; everything after the fourth entry is ours.
struct ZevaRuruzApiCallbackRecord {
    // level 0 to 3, text
    void (*Log)(ZevaRuruzApiCallbackRecord* record, int32_t level, const char* text);
    // subscription (a ZevaRuruzApiSubscription), event name, event kind, property (may be null)
    void (*Event)(ZevaRuruzApiCallbackRecord* record, void* subscription, const char* eventName,
                  int32_t eventKind, const void* property);
    void* unusedEntry;
    // called with the address of this entry
    void (*Auxiliary)(void* entryAddress, void* ignored, int32_t first, int32_t second, int32_t third,
                      int64_t fourth);
    void* reserved[2];
    void* owner;  // the ZevaRuruzApiCallbacks that holds this record
};

typedef ZevaRuruzApiObject* (*ZevaRuruzApiCreateFunction)(ZevaRuruzApiCallbackRecord* callbacks,
                                                          const ZevaRuruzApiCreateRecord* create);
typedef void (*ZevaRuruzApiLaunchFunction)(const ZevaRuruzApiLaunchRecord* launch, ZevaRuruzApiError* error);
typedef void (*ZevaRuruzApiErrorFreeFunction)(ZevaRuruzApiError* error);
typedef const char* (*ZevaRuruzApiPropertyToJsonFunction)(const void* property);
typedef void (*ZevaRuruzApiFreeStringFunction)(const char* text);
typedef void (*ZevaRuruzApiThreeArgumentFunction)(void* first, void* second, void* third);
typedef void (*ZevaRuruzApiFourArgumentFunction)(void* first, void* second, void* third, void* fourth);
typedef void (*ZevaRuruzApiOneArgumentFunction)(void* first);

}  // extern "C"

static_assert(sizeof(ZevaRuruzApiCreateRecord) == 64);
static_assert(offsetof(ZevaRuruzApiCreateRecord, word) == 8);
static_assert(offsetof(ZevaRuruzApiCreateRecord, firstWord) == 12);
static_assert(offsetof(ZevaRuruzApiCreateRecord, fourthWord) == 36);
static_assert(offsetof(ZevaRuruzApiCreateRecord, fixedWords) == 44);
static_assert(offsetof(ZevaRuruzApiCreateRecord, emptyText) == 56);
static_assert(sizeof(ZevaRuruzApiLaunchRecord) == 72);
static_assert(offsetof(ZevaRuruzApiLaunchRecord, argumentCount) == 8);
static_assert(offsetof(ZevaRuruzApiLaunchRecord, arguments) == 12);
static_assert(offsetof(ZevaRuruzApiLaunchRecord, secondCount) == 20);
static_assert(offsetof(ZevaRuruzApiLaunchRecord, secondList) == 24);
static_assert(offsetof(ZevaRuruzApiLaunchRecord, optionalTexts) == 32);
static_assert(sizeof(ZevaRuruzApiError) == 20);
static_assert(offsetof(ZevaRuruzApiError, text) == 4);
static_assert(offsetof(ZevaRuruzApiObject, Release) == 5 * sizeof(void*));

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
