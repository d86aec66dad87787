// The binding to the launcher library: the table through which every entry point is called, the
// owning handle of the one library instance with its callbacks, the launch of the launcher client
// through the library, and the handle's teardown.
//
// Threads: creation and the launch run on the main thread during start-up. The library calls the
// callbacks on threads of its own: the log callback only forwards to the log callable; the event
// callback touches only the subscription it was given and the handle's table, which does not
// change after creation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/launcher/launcher_library.h"
#include "foundation/failures/maybe_type.h"

namespace Vesk::Client {

class ZevaRuruzApiHandle;

// The ten entry points in their fixed order. A slot is empty when the library does not export the
// entry point (only the five that are never called may be missing).
struct ZevaRuruzApiFunctions {
    std::function<void(void*, void*, void*)> connectVeskClient;
    std::function<void(void*, void*, void*, void*)> launchDevVeskClient;
    std::function<void(void*, void*, void*)> launchDevVeskClientV2;
    std::function<void(const ZevaRuruzApiLaunchRecord*, ZevaRuruzApiError*)> launchVeskClient;
    std::function<ZevaRuruzApiObject*(ZevaRuruzApiCallbackRecord*, const ZevaRuruzApiCreateRecord*)>
        createZevaRuruzApi;
    std::function<void(void*)> settingsClear;
    std::function<const char*(const void*)> propertyToJson;
    std::function<void(const char*)> freeString;
    std::function<void(ZevaRuruzApiError*)> errorFree;
    std::function<void(void*, void*, void*)> connectToProxyServer;
};

// Each slot takes the override's callable when it holds one (moved out), else calls the import.
ZevaRuruzApiFunctions MakeZevaRuruzApiFunctions(const ZevaRuruzApiImports& imports,
                                                ZevaRuruzApiFunctions overrides = {});

// The library's log: level 0 to 3 and the text (never null).
using LauncherLogCallable = std::function<void(int32_t level, const char* text)>;

struct ZevaRuruzApiConfig {
    uint32_t word = 0;
    LauncherLogCallable log;
    std::string settingsDocument;  // UTF-8 JSON
    uint64_t firstWord = 0;
    uint64_t secondWord = 0;
    uint64_t thirdWord = 0;
    uint64_t fourthWord = 0;
};

// The create record of a config. Its text pointers point into the config (the empty text is a
// static one): the config must outlive the record.
ZevaRuruzApiCreateRecord MakeZevaRuruzApiCreateRecord(const ZevaRuruzApiConfig& config);

// Receives the events of one library subscription. The launcher bridge plug-ins own both.
class LibraryEventReceiver {
public:
    virtual ~LibraryEventReceiver() = default;
    // The event's name and kind, and the subscription's latest property text (absent when no
    // event of it ever carried a property). On a thread of the library.
    virtual void OnLibraryEvent(const std::string& eventName, int32_t eventKind,
                                std::optional<std::string> propertyText) = 0;
};

// What the bridge plug-ins hand to the library as a subscription; the library passes it back to
// the event callback.
struct ZevaRuruzApiSubscription {
    LibraryEventReceiver* receiver = nullptr;
    std::optional<std::string> propertyText;
};

// The callbacks the library calls. Its record lives at a fixed address as long as the library
// instance (the handle holds it and releases the library object first).
class ZevaRuruzApiCallbacks {
public:
    explicit ZevaRuruzApiCallbacks(LauncherLogCallable log);
    ZevaRuruzApiCallbacks(const ZevaRuruzApiCallbacks&) = delete;
    ZevaRuruzApiCallbacks& operator=(const ZevaRuruzApiCallbacks&) = delete;

    ZevaRuruzApiCallbackRecord* Record() { return &record; }

    // The record's entries. OnLog forwards to the log callable when one is set. OnEvent turns a
    // non-null property into text (a property the library cannot turn into text drops the event),
    // keeps the text in the subscription and calls the subscription's receiver; a null property
    // delivers the event with the subscription's earlier text. OnAuxiliary calls the auxiliary
    // callable when one is set (never, in this system).
    static void OnLog(ZevaRuruzApiCallbackRecord* record, int32_t level, const char* text);
    static void OnEvent(ZevaRuruzApiCallbackRecord* record, void* subscription, const char* eventName,
                        int32_t eventKind, const void* property);
    static void OnAuxiliary(void* entryAddress, void* ignored, int32_t first, int32_t second, int32_t third,
                            int64_t fourth);

private:
    friend class ZevaRuruzApiHandle;

    static ZevaRuruzApiCallbacks* FromRecord(ZevaRuruzApiCallbackRecord* record);

    ZevaRuruzApiCallbackRecord record{};
    LauncherLogCallable log;
    std::function<void(int32_t, int32_t, int32_t, int64_t)> auxiliary;
    ZevaRuruzApiHandle* handle = nullptr;
};

// The owner of the one library instance. Destroying it is the teardown: the library object's
// release entry is called with the object, then the pending requests, the callbacks and the table
// go, and the library is closed when nothing else holds it.
class ZevaRuruzApiHandle {
public:
    ~ZevaRuruzApiHandle();
    ZevaRuruzApiHandle(const ZevaRuruzApiHandle&) = delete;
    ZevaRuruzApiHandle& operator=(const ZevaRuruzApiHandle&) = delete;

    const ZevaRuruzApiFunctions& Functions() const { return functions; }
    ZevaRuruzApiObject* Object() const { return object; }
    // The lock and the pending requests of the bridge plug-ins' request operations.
    std::recursive_mutex& RequestMutex() { return requestMutex; }
    std::unordered_map<uint64_t, std::shared_ptr<void>>& PendingRequests() { return pendingRequests; }

private:
    friend MaybeType<Failure, std::unique_ptr<ZevaRuruzApiHandle>> CreateZevaRuruzApiHandle(
        std::shared_ptr<ZevaRuruzApiLibrary> library, ZevaRuruzApiConfig config);

    ZevaRuruzApiHandle(std::shared_ptr<ZevaRuruzApiLibrary> library, ZevaRuruzApiFunctions functions,
                       std::unique_ptr<ZevaRuruzApiCallbacks> callbacks);

    std::shared_ptr<ZevaRuruzApiLibrary> library;  // first, so it is closed last
    ZevaRuruzApiFunctions functions;
    std::unique_ptr<ZevaRuruzApiCallbacks> callbacks;
    ZevaRuruzApiObject* object = nullptr;
    std::recursive_mutex requestMutex;
    std::unordered_map<uint64_t, std::shared_ptr<void>> pendingRequests;
};

// Creates the library instance from the config. Failures (code 0): "Error creating API" when the
// library makes no object, and "Error creating API: a library instance already exists" while
// another handle lives (the library is then not called). Main thread.
MaybeType<Failure, std::unique_ptr<ZevaRuruzApiHandle>> CreateZevaRuruzApiHandle(
    std::shared_ptr<ZevaRuruzApiLibrary> library, ZevaRuruzApiConfig config);

// What the launch passes to the library; only the argument list is filled by this system.
struct ZevaRuruzApiLaunchOptions {
    std::string text;
    std::vector<std::string> arguments;
    std::vector<std::string> secondList;
    std::optional<std::string> optionalTexts[5];
};

struct ZevaRuruzApiLaunchError {
    int32_t code = 0;
    std::string message;
    std::string details;
};

// Asks the library to start the launcher client. Absent on success (an error code of 0 is success
// whatever the text); otherwise the library's code and text (its error is released after the copy).
std::optional<ZevaRuruzApiLaunchError> LaunchThroughZevaRuruzApi(const ZevaRuruzApiLibrary& library,
                                                                 ZevaRuruzApiLaunchOptions options);

}  // namespace Vesk::Client
