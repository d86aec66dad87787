// A stand-in of the launcher library for the tests: a shared object exporting the library's entry
// points, which records what it was given and lets the test drive its callbacks. With
// STAND_IN_WITHOUT_LAUNCH defined it lacks the launch entry point.
//
// Loaded by the built executable (no test controls are called then), it takes its settings from the
// environment: STAND_IN_RECORD_FILE names a file to which it appends what it was given ("launch"
// with one argument a line, "create" with the settings document, "release"), and
// STAND_IN_LAUNCH_CODE the error code of every launch (its text "stand-in launch refused").
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "app/launcher/launcher_library_abi.h"

#define STAND_IN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// A property as this stand-in hands it to the event callback.
struct StandInProperty {
    const char* json;  // null: the stand-in cannot turn it into text
};

struct State {
    std::mutex mutex;
    int createResult = 1;  // 0: make no object
    int creates = 0;
    int releases = 0;
    int errorFrees = 0;
    int stringFrees = 0;
    std::string settingsDocument;
    ZevaRuruzApiCreateRecord create{};
    ZevaRuruzApiCallbackRecord* callbacks = nullptr;
    std::string logOnCreate;
    int32_t launchCode = 0;
    std::string launchText;
    std::vector<std::string> launchArguments;
    uint32_t launchSecondCount = 0;
    int launchNullOptionals = 0;
    std::string launchText0;
};

State& Get()
{
    static State state;
    return state;
}

// Appends the text to the record file of the environment, when one is named.
void Record(const std::string& text)
{
    const char* path = std::getenv("STAND_IN_RECORD_FILE");
    if (path == nullptr || *path == '\0')
        return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written <= 0)
            break;
        done += static_cast<size_t>(written);
    }
    ::close(fd);
}

void ReleaseObject(ZevaRuruzApiObject* /*object*/)
{
    State& state = Get();
    ++state.releases;
    state.callbacks = nullptr;
    Record("release\n");
}

ZevaRuruzApiObject theObject = {{nullptr, nullptr, nullptr, nullptr, nullptr}, &ReleaseObject};

}  // namespace

STAND_IN_EXPORT ZevaRuruzApiObject* CreateZevaRuruzApi(ZevaRuruzApiCallbackRecord* callbacks,
                                                       const ZevaRuruzApiCreateRecord* create)
{
    State& state = Get();
    ++state.creates;
    state.create = *create;
    state.settingsDocument = create->settingsDocument != nullptr ? create->settingsDocument : "";
    Record("create\n" + state.settingsDocument + "\n");
    if (!state.logOnCreate.empty())
        callbacks->Log(callbacks, 0, state.logOnCreate.c_str());
    if (state.createResult == 0)
        return nullptr;
    state.callbacks = callbacks;
    return &theObject;
}

#ifndef STAND_IN_WITHOUT_LAUNCH
STAND_IN_EXPORT void LaunchVeskClient(const ZevaRuruzApiLaunchRecord* launch, ZevaRuruzApiError* error)
{
    State& state = Get();
    state.launchArguments.clear();
    for (uint32_t i = 0; i < launch->argumentCount; ++i)
        state.launchArguments.emplace_back(launch->arguments[i]);
    state.launchSecondCount = launch->secondCount;
    state.launchNullOptionals = 0;
    for (const char* text : launch->optionalTexts)
        state.launchNullOptionals += text == nullptr ? 1 : 0;
    state.launchText0 = launch->text != nullptr ? launch->text : "(null)";
    std::string record = "launch\n";
    for (const std::string& argument : state.launchArguments)
        record += argument + "\n";
    Record(record);
    int32_t code = state.launchCode;
    std::string text = state.launchText;
    if (const char* setting = std::getenv("STAND_IN_LAUNCH_CODE"); setting != nullptr && *setting != '\0') {
        code = static_cast<int32_t>(std::atoi(setting));
        text = "stand-in launch refused";
    }
    error->code = code;
    error->text = text.empty() ? nullptr : ::strdup(text.c_str());
}
#endif

STAND_IN_EXPORT void ZevaRuruzApiErrorFree(ZevaRuruzApiError* error)
{
    ++Get().errorFrees;
    std::free(const_cast<char*>(error->text));
    error->text = nullptr;
}

STAND_IN_EXPORT const char* ZevaRuruzApiCBindingPropertyToJson(const void* property)
{
    const auto* value = static_cast<const StandInProperty*>(property);
    return value->json != nullptr ? ::strdup(value->json) : nullptr;
}

STAND_IN_EXPORT void ZevaRuruzApiFreeString(const char* text)
{
    ++Get().stringFrees;
    std::free(const_cast<char*>(text));
}

STAND_IN_EXPORT void ConnectVeskClient(void*, void*, void*) {}
STAND_IN_EXPORT void LaunchDevVeskClient(void*, void*, void*, void*) {}
STAND_IN_EXPORT void LaunchDevVeskClientV2(void*, void*, void*) {}
STAND_IN_EXPORT void VeskClientApiSettingsClear(void*) {}
STAND_IN_EXPORT void ConnectToProxyServer(void*, void*, void*) {}

// ---- Test controls --------------------------------------------------------------------------

STAND_IN_EXPORT void StandInReset(int createResult, int32_t launchCode, const char* launchText, const char* logOnCreate)
{
    State& state = Get();
    state.createResult = createResult;
    state.creates = state.releases = state.errorFrees = state.stringFrees = 0;
    state.launchCode = launchCode;
    state.launchText = launchText != nullptr ? launchText : "";
    state.logOnCreate = logOnCreate != nullptr ? logOnCreate : "";
    state.launchArguments.clear();
}

// creates, releases, error frees, string frees
STAND_IN_EXPORT int StandInCount(int which)
{
    State& state = Get();
    const int counts[] = {state.creates, state.releases, state.errorFrees, state.stringFrees};
    return which >= 0 && which < 4 ? counts[which] : -1;
}

STAND_IN_EXPORT const char* StandInSettingsDocument() { return Get().settingsDocument.c_str(); }
STAND_IN_EXPORT const ZevaRuruzApiCreateRecord* StandInCreateRecord() { return &Get().create; }

STAND_IN_EXPORT int StandInLaunchArgumentCount() { return static_cast<int>(Get().launchArguments.size()); }
STAND_IN_EXPORT const char* StandInLaunchArgument(int index) { return Get().launchArguments.at(index).c_str(); }
STAND_IN_EXPORT uint32_t StandInLaunchSecondCount() { return Get().launchSecondCount; }
STAND_IN_EXPORT int StandInLaunchNullOptionals() { return Get().launchNullOptionals; }
STAND_IN_EXPORT const char* StandInLaunchText() { return Get().launchText0.c_str(); }

// Calls the log callback as the library would; false without a live object.
STAND_IN_EXPORT int StandInLog(int32_t level, const char* text)
{
    State& state = Get();
    if (state.callbacks == nullptr)
        return 0;
    state.callbacks->Log(state.callbacks, level, text);
    return 1;
}

// Calls the event callback: hasProperty 0 passes a null property; json null makes a property the
// stand-in cannot turn into text.
STAND_IN_EXPORT int StandInEvent(void* subscription, const char* name, int32_t kind, int hasProperty, const char* json)
{
    State& state = Get();
    if (state.callbacks == nullptr)
        return 0;
    StandInProperty property{json};
    state.callbacks->Event(state.callbacks, subscription, name, kind, hasProperty != 0 ? &property : nullptr);
    return 1;
}

// Calls the auxiliary entry with the address of that entry.
STAND_IN_EXPORT int StandInAuxiliary()
{
    State& state = Get();
    if (state.callbacks == nullptr)
        return 0;
    state.callbacks->Auxiliary(&state.callbacks->Auxiliary, nullptr, 1, 2, 3, 4);
    return 1;
}
