// The launcher library's function table, callbacks, instance handle and launch.
#include "app/launcher/launcher_library_binding.h"

#include <atomic>
#include <cstddef>

namespace Vesk::Client {
namespace {

const char kEmptyText[] = "";

// Only one handle may live at a time: the library cannot be created again after a release, and a
// second instance beside the first is not supported either.
std::atomic<bool> handleAlive{false};

template <typename Slot, typename Import>
void FillSlot(Slot& slot, Slot& override, Import import)
{
    if (override) {
        slot = std::move(override);
        override = nullptr;
    } else if (import != nullptr) {
        slot = import;
    }
}

}  // namespace

ZevaRuruzApiFunctions MakeZevaRuruzApiFunctions(const ZevaRuruzApiImports& imports, ZevaRuruzApiFunctions overrides)
{
    ZevaRuruzApiFunctions table;
    FillSlot(table.connectVeskClient, overrides.connectVeskClient, imports.connectVeskClient);
    FillSlot(table.launchDevVeskClient, overrides.launchDevVeskClient, imports.launchDevVeskClient);
    FillSlot(table.launchDevVeskClientV2, overrides.launchDevVeskClientV2, imports.launchDevVeskClientV2);
    FillSlot(table.launchVeskClient, overrides.launchVeskClient, imports.launchVeskClient);
    FillSlot(table.createZevaRuruzApi, overrides.createZevaRuruzApi, imports.createZevaRuruzApi);
    FillSlot(table.settingsClear, overrides.settingsClear, imports.settingsClear);
    FillSlot(table.propertyToJson, overrides.propertyToJson, imports.propertyToJson);
    FillSlot(table.freeString, overrides.freeString, imports.freeString);
    FillSlot(table.errorFree, overrides.errorFree, imports.errorFree);
    FillSlot(table.connectToProxyServer, overrides.connectToProxyServer, imports.connectToProxyServer);
    return table;
}

ZevaRuruzApiCreateRecord MakeZevaRuruzApiCreateRecord(const ZevaRuruzApiConfig& config)
{
    ZevaRuruzApiCreateRecord create{};
    create.settingsDocument = config.settingsDocument.c_str();
    create.word = config.word;
    create.firstWord = config.firstWord;
    create.secondWord = config.secondWord;
    create.thirdWord = config.thirdWord;
    create.fourthWord = config.thirdWord != 0 ? config.fourthWord : 0;
    create.fixedWords[0] = 24;
    create.fixedWords[1] = 11;
    create.fixedWords[2] = 1;
    create.emptyText = kEmptyText;
    return create;
}

// ---- Callbacks ------------------------------------------------------------------------------

ZevaRuruzApiCallbacks::ZevaRuruzApiCallbacks(LauncherLogCallable log) : log(std::move(log))
{
    record.Log = &ZevaRuruzApiCallbacks::OnLog;
    record.Event = &ZevaRuruzApiCallbacks::OnEvent;
    record.unusedEntry = nullptr;
    record.Auxiliary = &ZevaRuruzApiCallbacks::OnAuxiliary;
    record.owner = this;
}

ZevaRuruzApiCallbacks* ZevaRuruzApiCallbacks::FromRecord(ZevaRuruzApiCallbackRecord* record)
{
    return record != nullptr ? static_cast<ZevaRuruzApiCallbacks*>(record->owner) : nullptr;
}

void ZevaRuruzApiCallbacks::OnLog(ZevaRuruzApiCallbackRecord* record, int32_t level, const char* text)
{
    ZevaRuruzApiCallbacks* self = FromRecord(record);
    if (self != nullptr && self->log)
        self->log(level, text != nullptr ? text : "");
}

void ZevaRuruzApiCallbacks::OnEvent(ZevaRuruzApiCallbackRecord* record, void* subscription, const char* eventName,
                                    int32_t eventKind, const void* property)
{
    ZevaRuruzApiCallbacks* self = FromRecord(record);
    auto* target = static_cast<ZevaRuruzApiSubscription*>(subscription);
    if (self == nullptr || target == nullptr)
        return;
    const std::string name = eventName != nullptr ? eventName : "";
    if (property != nullptr) {
        if (self->handle == nullptr)
            return;
        const ZevaRuruzApiFunctions& functions = self->handle->Functions();
        const char* text = functions.propertyToJson(property);
        if (text == nullptr)
            return;
        target->propertyText = std::string(text);
        functions.freeString(text);
    }
    if (target->receiver != nullptr)
        target->receiver->OnLibraryEvent(name, eventKind, target->propertyText);
}

void ZevaRuruzApiCallbacks::OnAuxiliary(void* entryAddress, void* /*ignored*/, int32_t first, int32_t second,
                                        int32_t third, int64_t fourth)
{
    if (entryAddress == nullptr)
        return;
    auto* record = reinterpret_cast<ZevaRuruzApiCallbackRecord*>(static_cast<char*>(entryAddress) -
                                                                 offsetof(ZevaRuruzApiCallbackRecord, Auxiliary));
    ZevaRuruzApiCallbacks* self = FromRecord(record);
    if (self != nullptr && self->auxiliary)
        self->auxiliary(first, second, third, fourth);
}

// ---- Handle ---------------------------------------------------------------------------------

ZevaRuruzApiHandle::ZevaRuruzApiHandle(std::shared_ptr<ZevaRuruzApiLibrary> library, ZevaRuruzApiFunctions functions,
                                       std::unique_ptr<ZevaRuruzApiCallbacks> callbacks)
    : library(std::move(library)), functions(std::move(functions)), callbacks(std::move(callbacks)),
      pendingRequests(8)
{
    pendingRequests.max_load_factor(1.0f);
    this->callbacks->handle = this;
}

ZevaRuruzApiHandle::~ZevaRuruzApiHandle()
{
    if (object != nullptr && object->Release != nullptr)
        object->Release(object);
    object = nullptr;
    pendingRequests.clear();
    callbacks.reset();
    handleAlive.store(false);
}

MaybeType<Failure, std::unique_ptr<ZevaRuruzApiHandle>> CreateZevaRuruzApiHandle(
    std::shared_ptr<ZevaRuruzApiLibrary> library, ZevaRuruzApiConfig config)
{
    if (!library)
        return Failure(0, "Error creating API");
    bool expected = false;
    if (!handleAlive.compare_exchange_strong(expected, true))
        return Failure(0, "Error creating API: a library instance already exists");

    ZevaRuruzApiFunctions functions = MakeZevaRuruzApiFunctions(library->Imports());
    auto callbacks = std::make_unique<ZevaRuruzApiCallbacks>(std::move(config.log));
    const ZevaRuruzApiCreateRecord create = MakeZevaRuruzApiCreateRecord(config);

    // The handle exists before the library is called, so callbacks made during creation find it.
    std::unique_ptr<ZevaRuruzApiHandle> handle(
        new ZevaRuruzApiHandle(std::move(library), std::move(functions), std::move(callbacks)));
    handle->object = handle->functions.createZevaRuruzApi(handle->callbacks->Record(), &create);
    if (handle->object == nullptr) {
        handle.reset();  // destroys the callbacks record and frees the slot
        return Failure(0, "Error creating API");
    }
    return handle;
}

// ---- Launch ---------------------------------------------------------------------------------

std::optional<ZevaRuruzApiLaunchError> LaunchThroughZevaRuruzApi(const ZevaRuruzApiLibrary& library,
                                                                 ZevaRuruzApiLaunchOptions options)
{
    const ZevaRuruzApiFunctions functions = MakeZevaRuruzApiFunctions(library.Imports());

    std::vector<const char*> arguments;
    arguments.reserve(options.arguments.size());
    for (const std::string& argument : options.arguments)
        arguments.push_back(argument.empty() ? kEmptyText : argument.c_str());
    std::vector<const char*> secondList;
    secondList.reserve(options.secondList.size());
    for (const std::string& entry : options.secondList)
        secondList.push_back(entry.empty() ? kEmptyText : entry.c_str());

    ZevaRuruzApiLaunchRecord launch{};
    launch.text = options.text.empty() ? kEmptyText : options.text.c_str();
    launch.argumentCount = static_cast<uint32_t>(arguments.size());
    launch.arguments = arguments.data();
    launch.secondCount = static_cast<uint32_t>(secondList.size());
    launch.secondList = secondList.data();
    for (size_t i = 0; i < 5; ++i)
        launch.optionalTexts[i] = options.optionalTexts[i] ? options.optionalTexts[i]->c_str() : nullptr;

    ZevaRuruzApiError error{};
    functions.launchVeskClient(&launch, &error);
    if (error.code == 0) {
        // A text beside code 0 is still the library's to release.
        if (error.text != nullptr)
            functions.errorFree(&error);
        return std::nullopt;
    }
    ZevaRuruzApiLaunchError result;
    result.code = error.code;
    result.message = error.text != nullptr ? error.text : "";
    functions.errorFree(&error);
    return result;
}

}  // namespace Vesk::Client
