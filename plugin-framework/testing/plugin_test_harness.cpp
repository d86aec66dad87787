// The plug-in test harness: the App's thread and its run steps, the plug-in table's files and
// factories, the stand-in plug-ins, calls, events, and the stand-ins of the outside world.
#include "plugin-framework/testing/plugin_test_harness.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/app_assembly.h"
#include "app/app_endpoint.h"
#include "foundation/binding/c_binding_property.h"
#include "foundation/http/http_client.h"
#include "foundation/logging/logger.h"
#include "plugin-manager/builtin_descriptions.h"
#include "plugin-manager/local_caller.h"
#include "plugin-manager/manager/plugin_manager_module.h"
#include "plugin-manager/plugin_routes.h"
#include "plugin-manager/selectable_pairs.h"
#include "remoting/formats/json_conversion.h"
#include "remoting/server/remoting_binding_records.h"
#include "test-support/temp_dir.h"
#include "test-support/test_ca.h"
#include "test-support/wait.h"

namespace Vesk::Client::Testing {

namespace {

constexpr char kIdPrefix[] = "vqx-be-";
// The general resource event: every resource event is also fired under this name.
constexpr char kResourceEventName[] = "OnJsonApiEvent";
// The subscriber id of the harness's watch of the resource events on the App's server.
constexpr uint32_t kEventWatchId = 0x7E57'0001;
// How many rows a table may have, the stand-ins added for dependencies included: one factory
// trampoline each (the built-in plug-ins number 127).
constexpr size_t kMaxRows = 160;
// How long the App may take to start and to stop.
constexpr std::chrono::seconds kStartDeadline{60};
constexpr std::chrono::seconds kStopDeadline{60};
// Log lines printed when a test that used the harness failed.
constexpr size_t kLogLinesOnFailure = 150;

constexpr int32_t kStandInMethods[] = {kHttpMethodGet, kHttpMethodPost, kHttpMethodPut, kHttpMethodDelete,
                                       kHttpMethodPatch};

std::string FullId(const std::string& id)
{
    return id.rfind("vqx-", 0) == 0 ? id : kIdPrefix + id;
}

std::string ShortName(const std::string& id)
{
    const std::string full = FullId(id);
    return full.rfind(kIdPrefix, 0) == 0 ? full.substr(sizeof(kIdPrefix) - 1) : full;
}

// The first segment of "/<segment>/...".
std::string FirstSegment(const std::string& path)
{
    if (path.size() < 2 || path[0] != '/')
        return std::string();
    return path.substr(1, path.find_first_of("/?", 1) - 1);
}

bool IsPluginId(const std::string& id)
{
    if (id.rfind(kIdPrefix, 0) != 0 || id.size() == sizeof(kIdPrefix) - 1)
        return false;
    return std::all_of(id.begin(), id.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

std::string JsonList(const std::vector<std::string>& names)
{
    std::string text = "[";
    for (const std::string& name : names)
        text += (text.size() > 1 ? ", \"" : "\"") + name + "\"";
    return text + "]";
}

// ---- Stand-in plug-ins

// What a stand-in serves; shared between the harness (which may fill it before the plug-in exists)
// and the plug-in's routes.
struct StandInState {
    mutable std::mutex lock;
    std::map<std::string, BindingProperty> values;
    std::map<std::pair<int32_t, std::string>, StandInHandler> handlers;
    std::vector<StandInRequest> requests;
};

class StandInPlugin : public PluginAppModule {
public:
    // `contracts`: the ids it implements, whose paths it serves too.
    StandInPlugin(std::shared_ptr<StandInState> state, std::vector<std::string> contracts)
        : state(std::move(state)), contracts(std::move(contracts))
    {
    }

    void RegisterApi() override
    {
        std::vector<std::string> prefixes = {"/" + GetNames().shortName};
        for (const std::string& contract : contracts)
            prefixes.push_back("/" + ShortName(contract));
        for (const std::string& prefix : prefixes) {
            for (int32_t method : kStandInMethods) {
                RegisterRest<RemotingResult(const RemotingRequest*, const std::string&, const BindingProperty*)>(
                    *this, method, prefix + "/{+path}",
                    [this, method, prefix](const RemotingRequest*, const std::string& path, const BindingProperty* body) {
                        return Serve(method, prefix + "/" + path.substr(0, path.find('?')), body);
                    })
                    .AddPathArgument("path")
                    .AddArgument("body", "", kArgumentLocationAny);
            }
        }
    }

    // On this plug-in's queue.
    void Set(const std::string& uri, const BindingProperty& value)
    {
        bool existed = false;
        {
            std::lock_guard<std::mutex> hold(state->lock);
            existed = state->values.count(uri) != 0;
            state->values[uri] = value;
        }
        NotifyResourceValue(existed ? PluginResourceEventType::Update : PluginResourceEventType::Create, uri, value);
    }
    void Erase(const std::string& uri)
    {
        {
            std::lock_guard<std::mutex> hold(state->lock);
            state->values.erase(uri);
        }
        PublishResourceDeleted(uri);
    }

private:
    RemotingResult Serve(int32_t method, const std::string& path, const BindingProperty* body)
    {
        StandInRequest request;
        request.method = method;
        request.path = path;
        if (body != nullptr)
            request.body = *body;
        if (const std::string* caller = CurrentLocalCaller())
            request.caller = *caller;
        StandInHandler handler;
        std::optional<BindingProperty> value;
        {
            std::lock_guard<std::mutex> hold(state->lock);
            state->requests.push_back(request);
            if (auto found = state->handlers.find({method, request.path}); found != state->handlers.end())
                handler = found->second;
            else if (auto stored = state->values.find(request.path); method == kHttpMethodGet && stored != state->values.end())
                value = stored->second;
        }
        StandInAnswer answer;
        if (handler)
            answer = handler(request);
        else if (value)
            answer = StandInAnswer::Value(*value);
        else
            answer = StandInAnswer::Error(404, "no value at " + request.path);
        if (answer.status >= 400)
            return RemotingResult(RemotingTypedResult<void>(answer.status, answer.message));
        RemotingResult result(std::move(answer.value));
        result.GetResponseInfo().statusCode = answer.status;
        return result;
    }

    std::shared_ptr<StandInState> state;
    std::vector<std::string> contracts;
};

// ---- The trampolines: plain factory functions that find the harness's row by their index.

PluginTestHarness* activeHarness = nullptr;

}  // namespace

struct PluginTestHarness::State {
    std::vector<PluginRow> rows;  // in load order
    std::vector<std::string> registryIds;  // the registry's sorted ids (its rows point into them)
    std::vector<PluginRegistryEntry> registryRows;
    std::unique_ptr<PluginRegistry> registry;
    std::map<std::string, std::shared_ptr<StandInState>> standIns;  // by full id
    std::set<std::string> added;  // the stand-ins added for dependencies
    AppModuleStartupInfo startupInfo;
    std::vector<std::string> arguments;
    std::string token;

    std::unique_ptr<LogCapture> log;  // first: it sees the App's whole life
    bool loggerCreated = false;
    Vesk::Testing::TempDir folder;
    std::unique_ptr<EdgeStandIn> edge;
    std::unique_ptr<LauncherStandIn> launcher;
    std::unique_ptr<LegacyServiceStandIn> legacy;
    std::unique_ptr<HttpClient> outside;

    // The App's thread and what it shares with the test's thread.
    std::thread appThread;
    mutable std::mutex lock;
    App* app = nullptr;
    PluginManagerAppModule* manager = nullptr;
    std::vector<PluginAppModule*> created;  // by row index
    std::map<std::string, std::string> runStates;
    std::vector<ResourceEvent> events;
    bool started = false;
    bool stopped = false;

    size_t RowIndex(const std::string& id) const
    {
        const std::string full = FullId(id);
        for (size_t index = 0; index < rows.size(); ++index) {
            if (rows[index].id == full)
                return index;
        }
        return rows.size();
    }

    // The stand-in row that serves the path's first segment (itself or a contract it implements);
    // empty when none does.
    std::string ServingStandIn(const std::string& path) const
    {
        const std::string target = kIdPrefix + FirstSegment(path);
        for (const PluginRow& row : rows) {
            if (row.standIn && (row.id == target || std::find(row.implements.begin(), row.implements.end(), target) !=
                                                        row.implements.end()))
                return row.id;
        }
        return std::string();
    }

    // The factory of row `index`, called by the manager on the App's main thread.
    void Create(size_t index, PluginFactoryResult* out, const AppModuleStartupInfo* info)
    {
        const PluginRow& row = rows[index];
        if (row.factory != nullptr) {
            row.factory(out, info);
        } else {
            PluginAppModule* plugin =
                row.standIn ? new StandInPlugin(standIns.at(row.id), row.implements) : row.make();
            if (info != nullptr)
                plugin->SetStartupInfo(*info);
            plugin->ReadVerboseLoggingOption();
            const std::string shortName = ShortName(row.id);
            PluginAppModule::RegisterPlugin(plugin, out, shortName.c_str());
        }
        std::lock_guard<std::mutex> hold(lock);
        created[index] = out->plugin;
    }

    void RecordEvent(const BindingProperty& value)
    {
        ResourceEvent event;
        event.uri = value.GetMember("uri").ToString();
        const BindingProperty& type = value.GetMember("eventType");
        event.eventType = type.IsString() ? type.ToString() : PluginResourceEventTypeName(type.GetIntegerOr(-1));
        event.data = value.GetMember("data");
        std::lock_guard<std::mutex> hold(lock);
        events.push_back(std::move(event));
    }

    void RunApp(std::promise<bool>& ready, std::string& failure);
};

namespace {

template <size_t Index>
void Trampoline(PluginFactoryResult* out, const AppModuleStartupInfo* info);

template <size_t... Index>
constexpr std::array<PluginFactory, sizeof...(Index)> MakeTrampolines(std::index_sequence<Index...>)
{
    return {&Trampoline<Index>...};
}

}  // namespace

// The trampolines' way to the active harness's state.
struct HarnessAccess {
    static PluginTestHarness::State& Of(PluginTestHarness& harness) { return *harness.state; }
};

namespace {

template <size_t Index>
void Trampoline(PluginFactoryResult* out, const AppModuleStartupInfo* info)
{
    HarnessAccess::Of(*activeHarness).Create(Index, out, info);
}

constexpr auto kTrampolines = MakeTrampolines(std::make_index_sequence<kMaxRows>());

// The dependencies the manager will see: a built-in plug-in's come from its compiled-in
// description (the row may name only some of them), any other's from the row. Every dependency
// that no row names or implements gets a stand-in of its own, and so on down; their ids go to
// `added`.
std::vector<PluginRow> WithDependencies(std::vector<PluginRow> rows, std::set<std::string>& added)
{
    std::set<std::string> named;
    for (PluginRow& row : rows) {
        named.insert(row.id);
        if (std::optional<PluginDescriptionResource> builtin = FindBuiltinPluginDescription(row.id))
            row.implements = builtin->veskMeta.implements;
        named.insert(row.implements.begin(), row.implements.end());
    }
    for (size_t index = 0; index < rows.size(); ++index) {
        if (std::optional<PluginDescriptionResource> builtin = FindBuiltinPluginDescription(rows[index].id)) {
            for (const std::string& dependency : rows[index].dependencies) {
                if (std::find(builtin->pluginDependencies.begin(), builtin->pluginDependencies.end(), dependency) ==
                    builtin->pluginDependencies.end())
                    ADD_FAILURE() << rows[index].id << " has a compiled-in description, which the manager takes: it does "
                                  << "not depend on " << dependency;
            }
            rows[index].dependencies = builtin->pluginDependencies;
        }
        for (const std::string& dependency : std::vector<std::string>(rows[index].dependencies)) {
            if (!named.insert(dependency).second)
                continue;
            PluginRow standIn = StandIn(dependency);
            if (std::optional<PluginDescriptionResource> builtin = FindBuiltinPluginDescription(dependency)) {
                standIn.dependencies = builtin->pluginDependencies;
                standIn.implements = builtin->veskMeta.implements;
                named.insert(standIn.implements.begin(), standIn.implements.end());
            }
            added.insert(dependency);
            rows.push_back(std::move(standIn));
        }
    }
    return rows;
}

// Dependencies before their dependants, otherwise in the order given.
std::vector<PluginRow> InLoadOrder(std::vector<PluginRow> rows)
{
    std::vector<PluginRow> ordered;
    std::set<std::string> placed;
    while (!rows.empty()) {
        auto ready = std::find_if(rows.begin(), rows.end(), [&](const PluginRow& row) {
            return std::all_of(row.dependencies.begin(), row.dependencies.end(),
                               [&](const std::string& dependency) { return placed.count(dependency) != 0; });
        });
        if (ready == rows.end())
            ready = rows.begin();  // a cycle: the manager refuses it
        placed.insert(ready->id);
        placed.insert(ready->implements.begin(), ready->implements.end());
        ordered.push_back(std::move(*ready));
        rows.erase(ready);
    }
    return ordered;
}

}  // namespace

void PluginTestHarness::State::RunApp(std::promise<bool>& ready, std::string& failure)
{
    AppOptions options;
    options.applicationName = "TestApp";
    options.launchUi = false;
    options.arguments = {"--headless", "--allow-multiple-clients", "--app-port=0", "--remoting-auth-token=" + token};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    App application(options, nullptr, nullptr, nullptr);
    AppAssembly assembly(application, folder / "identity");
    assembly.InstallRunSteps();

    PluginManagerOptions managerOptions;
    managerOptions.pluginsPath = folder / "plugins";
    managerOptions.registry = registry.get();
    managerOptions.startupInfo = startupInfo;
    // Of a selectable pair, the member in the table is the one selected.
    uint64_t selection = 0;
    for (const PluginRow& row : rows) {
        const SelectablePluginPair* pair = SelectablePluginPairs::FindPair(row.id);
        if (pair != nullptr && pair->high == row.id)
            selection |= pair->bit;
    }
    managerOptions.selectionMask = selection;
    managerOptions.traffic.webTrustedPem = Vesk::Testing::TestCertificateAuthority::Shared().CertificatePem();
    managerOptions.traffic.loadSystemRoots = false;
    if (launcher) {
        managerOptions.traffic.launcherPort = launcher->Port();
        managerOptions.traffic.launcherToken = token;
        managerOptions.traffic.launcherTrustedPem = launcher->CaPem();
        launcher->RequireCredentials("vesk", token);
    }
    PluginManagerAppModule pluginManager(application, std::move(managerOptions));
    application.AddModule(&pluginManager);

    // Resource events are watched from the moment the App's own events exist, before any plug-in
    // starts.
    AppRunSteps& steps = application.Steps();
    steps.addRemotingCalls = [this, &application, addCalls = steps.addRemotingCalls] {
        addCalls();
        application.GetServer().BindingManager::Subscribe(
            kResourceEventName, kEventWatchId, [this](const BindingProperty& value) { RecordEvent(value); });
    };
    bool signalled = false;
    steps.initRemotingServer = [&, startServer = steps.initRemotingServer] {
        if (!startServer())
            return false;
        {
            std::lock_guard<std::mutex> hold(lock);
            app = &application;
            manager = &pluginManager;
            for (const PluginRow& row : rows) {
                const std::optional<PluginRunState> runState = pluginManager.GetRunState(row.id);
                runStates[row.id] = runState ? PluginRunStateName(*runState) : "";
            }
        }
        signalled = true;
        ready.set_value(true);
        return true;
    };
    const AppRunResult result = application.Run();
    {
        std::lock_guard<std::mutex> hold(lock);
        app = nullptr;
        manager = nullptr;
        std::fill(created.begin(), created.end(), nullptr);
    }
    if (!signalled) {
        failure = "the App did not start (" + std::to_string(result.code) + "): " + result.message;
        ready.set_value(false);
    } else if (result.code != 0) {
        ADD_FAILURE() << "the App ended with " << result.code << ": " << result.message;
    }
}

// ---- Rows

PluginRow Plugin(std::string id, PluginFactory factory, std::vector<std::string> dependencies)
{
    PluginRow row;
    row.id = std::move(id);
    row.dependencies = std::move(dependencies);
    row.factory = factory;
    return row;
}

PluginRow StandIn(std::string id, std::vector<std::string> dependencies)
{
    PluginRow row;
    row.id = std::move(id);
    row.dependencies = std::move(dependencies);
    row.standIn = true;
    return row;
}

StandInAnswer StandInAnswer::Value(BindingProperty value, int32_t status)
{
    StandInAnswer answer;
    answer.status = status;
    answer.value = std::move(value);
    return answer;
}

StandInAnswer StandInAnswer::Error(int32_t status, std::string message)
{
    StandInAnswer answer;
    answer.status = status;
    answer.message = std::move(message);
    return answer;
}

// ---- The harness

PluginTestHarness::PluginTestHarness(std::vector<PluginRow> rows) : state(std::make_unique<State>())
{
    if (activeHarness != nullptr)
        ADD_FAILURE() << "one plug-in test harness at a time";
    activeHarness = this;
    // The process logger first: creating it installs its own writer, which the capture replaces.
    Logger::Create();
    state->loggerCreated = true;
    state->log = std::make_unique<LogCapture>();
    rows = WithDependencies(std::move(rows), state->added);
    if (rows.size() > kMaxRows)
        ADD_FAILURE() << "a harness takes at most " << kMaxRows << " plug-ins";
    rows.resize(std::min(rows.size(), kMaxRows));
    state->rows = InLoadOrder(std::move(rows));
    state->created.assign(state->rows.size(), nullptr);
    state->token = "harness-" + std::to_string(reinterpret_cast<uintptr_t>(this) % 1000003) + "-token";

    std::string manifest = R"({"id": "harness", "preloaded_plugins": [], "plugins": [)";
    for (size_t index = 0; index < state->rows.size(); ++index) {
        const PluginRow& row = state->rows[index];
        if (!IsPluginId(row.id))
            ADD_FAILURE() << "\"" << row.id << "\" is not a back-end plug-in id (vqx-be-<lower-case words>)";
        if (row.standIn) {
            auto standIn = std::make_shared<StandInState>();
            state->standIns[row.id] = standIn;
            // Paths of the contracts it implements reach it too.
            for (const std::string& contract : row.implements)
                state->standIns.emplace(contract, standIn);
        }
        state->folder.WriteFile("plugins/" + row.id + "/description.json",
                                R"({"name": ")" + row.id + R"(", "veskMeta": {"type": "backend", "subtype": "logic", )" +
                                    R"("implements": )" + JsonList(row.implements) +
                                    R"(}, "pluginDependencies": )" + JsonList(row.dependencies) + "}");
        manifest += std::string(index == 0 ? "" : ", ") + R"({"name": ")" + row.id + R"("})";
    }
    state->folder.WriteFile("plugins/plugin-manifest.json", manifest + "]}");

    // The registry's rows are sorted by id; each names its row's trampoline.
    std::vector<size_t> order(state->rows.size());
    for (size_t index = 0; index < order.size(); ++index)
        order[index] = index;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return state->rows[a].id < state->rows[b].id; });
    state->registryIds.reserve(order.size());
    for (size_t index : order) {
        state->registryIds.push_back(state->rows[index].id);
        state->registryRows.push_back({state->registryIds.back(), kTrampolines[index]});
    }
    state->registry = std::make_unique<PluginRegistry>(state->registryRows);
    if (!state->registry->IsSorted())
        ADD_FAILURE() << "two rows name the same plug-in";
}

PluginTestHarness::~PluginTestHarness()
{
    Stop();
    if (::testing::Test::HasFailure()) {
        const std::vector<LogLine> lines = state->log->Lines();
        const size_t first = lines.size() > kLogLinesOnFailure ? lines.size() - kLogLinesOnFailure : 0;
        std::string text;
        for (size_t index = first; index < lines.size(); ++index)
            text += "  " + lines[index].text + "\n";
        std::fprintf(stderr, "The last %zu log lines of the failed test:\n%s", lines.size() - first, text.c_str());
    }
    state->outside.reset();
    state->log.reset();
    if (state->loggerCreated)
        Logger::Release();
    activeHarness = nullptr;
}

AppModuleStartupInfo& PluginTestHarness::StartupInfo() { return state->startupInfo; }

std::vector<std::string>& PluginTestHarness::Arguments() { return state->arguments; }

LauncherStandIn& PluginTestHarness::Launcher()
{
    if (!state->launcher) {
        if (state->started)
            ADD_FAILURE() << "the launcher stand-in is made before Start";
        state->launcher = std::make_unique<LauncherStandIn>();
    }
    return *state->launcher;
}

bool PluginTestHarness::Start()
{
    if (state->started) {
        ADD_FAILURE() << "the harness starts once";
        return false;
    }
    state->started = true;
    // Shared with the App's thread, which may outlive this call when the start hangs.
    auto ready = std::make_shared<std::promise<bool>>();
    std::future<bool> readyFuture = ready->get_future();
    auto failure = std::make_shared<std::string>();
    State* raw = state.get();
    state->appThread = std::thread([raw, ready, failure] { raw->RunApp(*ready, *failure); });
    if (readyFuture.wait_for(kStartDeadline) != std::future_status::ready) {
        // Stop (or the destructor) waits for the thread's end.
        ADD_FAILURE() << "the App did not start within " << kStartDeadline.count() << " s";
        return false;
    }
    if (!readyFuture.get()) {
        ADD_FAILURE() << *failure;
        state->appThread.join();
        state->stopped = true;
        return false;
    }
    bool allRunning = true;
    std::lock_guard<std::mutex> hold(state->lock);
    for (const PluginRow& row : state->rows) {
        const std::string& runState = state->runStates[row.id];
        // A stand-in added for a dependency may lose the choice between the two members of a pair.
        if (runState != "Running" && !(runState == "NotSelected" && state->added.count(row.id) != 0)) {
            ADD_FAILURE() << row.id << " is not running: " << (runState.empty() ? "no state" : runState);
            allRunning = false;
        }
    }
    return allRunning;
}

void PluginTestHarness::Stop()
{
    if (!state->started || state->stopped)
        return;
    state->stopped = true;
    {
        std::lock_guard<std::mutex> hold(state->lock);
        if (App* app = state->app) {
            app->QueueJob("foundation", "harness", "Quit", [app] { app->Quit(); }, 0, false, false, false);
            app->WakeMainThread(0);
        }
    }
    if (state->appThread.joinable()) {
        // The App's thread ends once its run returned; a run that hangs is reported, then waited for.
        const bool ended = Vesk::Testing::WaitFor(
            [&] {
                std::lock_guard<std::mutex> hold(state->lock);
                return state->app == nullptr;
            },
            kStopDeadline);
        if (!ended)
            ADD_FAILURE() << "the App did not stop within " << kStopDeadline.count() << " s";
        state->appThread.join();
    }
}

bool PluginTestHarness::IsStarted() const
{
    std::lock_guard<std::mutex> hold(state->lock);
    return state->app != nullptr;
}

std::string PluginTestHarness::RunState(const std::string& id) const
{
    std::lock_guard<std::mutex> hold(state->lock);
    auto found = state->runStates.find(FullId(id));
    return found != state->runStates.end() ? found->second : std::string();
}

App& PluginTestHarness::GetApp()
{
    std::lock_guard<std::mutex> hold(state->lock);
    if (state->app == nullptr)
        throw std::logic_error("the App is not running");
    return *state->app;
}

PluginManagerAppModule& PluginTestHarness::GetManager()
{
    std::lock_guard<std::mutex> hold(state->lock);
    if (state->manager == nullptr)
        throw std::logic_error("the App is not running");
    return *state->manager;
}

PluginAppModule* PluginTestHarness::Find(const std::string& id) const
{
    const size_t index = state->RowIndex(id);
    std::lock_guard<std::mutex> hold(state->lock);
    return index < state->created.size() ? state->created[index] : nullptr;
}

PluginAppModule* PluginTestHarness::Require(const std::string& id) const
{
    PluginAppModule* plugin = Find(id);
    if (plugin == nullptr)
        throw std::logic_error("no running plug-in " + id);
    return plugin;
}

bool PluginTestHarness::RunOn(const std::string& id, const std::function<void()>& body, std::chrono::milliseconds timeout)
{
    App* app = nullptr;
    {
        std::lock_guard<std::mutex> hold(state->lock);
        app = state->app;
    }
    if (app == nullptr) {
        ADD_FAILURE() << "RunOn(" << id << "): the App is not running";
        return false;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    const uint32_t job = app->QueueJob(
        ShortName(id), "harness", "test job",
        [body, done] {
            body();
            done->store(true);
        },
        SteadyNowNanoseconds(), false, false, false);
    if (job == 0) {
        ADD_FAILURE() << "RunOn(" << id << "): the queue refused the job";
        return false;
    }
    if (!Vesk::Testing::WaitFor([&] { return done->load(); }, timeout)) {
        ADD_FAILURE() << "RunOn(" << id << "): the job did not end within " << timeout.count() << " ms";
        return false;
    }
    return true;
}

bool PluginTestHarness::WaitOn(const std::string& id, const std::function<bool()>& condition,
                               std::chrono::milliseconds timeout)
{
    return Vesk::Testing::WaitFor(
        [&] {
            bool holds = false;
            return RunOn(id, [&] { holds = condition(); }) && holds;
        },
        timeout);
}

// ---- Calls

namespace {

// The status the local API gives a successful call without one of its own.
int32_t SuccessStatus(int32_t method, int32_t own, const BindingProperty& value)
{
    if (own != 0)
        return own;
    if (method == kHttpMethodPut)
        return 201;
    return value.IsEmpty() ? 204 : 200;
}

}  // namespace

Reply PluginTestHarness::Call(const std::string& callerId, int32_t method, const std::string& path,
                              const std::optional<BindingProperty>& body)
{
    Reply reply;
    PluginAppModule* caller = Find(callerId);
    if (caller == nullptr) {
        ADD_FAILURE() << "Call: no running plug-in " << callerId;
        return reply;
    }
    RunOn(callerId, [&] {
        LocalReply answer;
        const MaybeType<Failure, void> sent = caller->SendLocalRequestCore(
            *answer, method, path, body ? &*body : nullptr, nullptr, false, nullptr);
        if (sent.IsFailed()) {
            reply.status = sent.GetFailure().GetCode();
            const char* text = (*answer).status.errorText.Get();
            reply.error = text != nullptr ? text : sent.GetFailure().GetMessage();
            return;
        }
        if ((*answer).bodyRead.Get() != nullptr) {
            BindingResult streamed = caller->ReadStreamedResponse(*answer);
            reply.value = std::move(streamed.value);
        } else {
            ConvertFromCBindingProperty(reply.value, (*answer).status.value);
        }
        reply.status = SuccessStatus(method, (*answer).httpStatus.Get(), reply.value);
    });
    return reply;
}

Reply PluginTestHarness::CallFromOutside(int32_t method, const std::string& path,
                                         const std::optional<BindingProperty>& body)
{
    Reply reply;
    uint16_t port = 0;
    {
        std::lock_guard<std::mutex> hold(state->lock);
        if (state->app != nullptr)
            port = state->app->GetAppPort();
    }
    if (port == 0) {
        ADD_FAILURE() << "CallFromOutside: the App is not running";
        return reply;
    }
    if (!state->outside) {
        HttpClientOptions options;
        // The App's own certificate, made at its first start in the identity folder.
        options.trustedCertificatesPem =
            Vesk::Testing::TempDir::ReadFile(state->folder / (std::string("identity/") + AppEndpoint::kCertificateFileName));
        state->outside = std::make_unique<HttpClient>(options);
    }
    HttpRequest request;
    request.method = HttpMethodName(method);
    request.url = "https://127.0.0.1:" + std::to_string(port) + path;
    request.userName = "vesk";
    request.password = state->token;
    request.followRedirects = false;
    request.timeoutSeconds = static_cast<int32_t>(std::chrono::duration_cast<std::chrono::seconds>(kHarnessDeadline).count());
    if (body) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = BindingPropertyToJson(*body);
    }
    const HttpResponse response = state->outside->Send(std::move(request)).result.Get();
    if (response.status == 0) {
        ADD_FAILURE() << "CallFromOutside: no answer: " << response.error;
        return reply;
    }
    reply.status = response.status;
    if (!response.body.empty()) {
        BindingResult parsed = ParseJsonToBindingProperty(response.body);
        if (parsed.IsOk())
            reply.value = std::move(parsed.value);
        else
            reply.value.SetString(response.body);
    }
    if (!reply.Ok()) {
        const BindingProperty& message = reply.value.GetMember("message");
        reply.error = message.IsString() ? message.ToString() : response.body;
    }
    return reply;
}

// ---- Stand-ins

namespace {

std::shared_ptr<StandInState> StandInOf(const std::map<std::string, std::shared_ptr<StandInState>>& standIns,
                                        const std::string& path)
{
    auto found = standIns.find(kIdPrefix + FirstSegment(path));
    if (found == standIns.end()) {
        ADD_FAILURE() << "no stand-in plug-in serves " << path;
        return nullptr;
    }
    return found->second;
}

}  // namespace

void PluginTestHarness::Preset(const std::string& uri, const BindingProperty& value)
{
    if (auto standIn = StandInOf(state->standIns, uri)) {
        std::lock_guard<std::mutex> hold(standIn->lock);
        standIn->values[uri] = value;
    }
}

void PluginTestHarness::Publish(const std::string& uri, const BindingProperty& value)
{
    const std::string id = state->ServingStandIn(uri);
    if (!StandInOf(state->standIns, uri))
        return;
    auto* plugin = static_cast<StandInPlugin*>(Find(id));
    if (plugin == nullptr) {
        ADD_FAILURE() << "Publish: " << id << " is not running";
        return;
    }
    RunOn(id, [&] { plugin->Set(uri, value); });
}

void PluginTestHarness::Remove(const std::string& uri)
{
    const std::string id = state->ServingStandIn(uri);
    if (!StandInOf(state->standIns, uri))
        return;
    auto* plugin = static_cast<StandInPlugin*>(Find(id));
    if (plugin == nullptr) {
        ADD_FAILURE() << "Remove: " << id << " is not running";
        return;
    }
    RunOn(id, [&] { plugin->Erase(uri); });
}

void PluginTestHarness::Answer(int32_t method, const std::string& path, StandInAnswer answer)
{
    Handle(method, path, [answer = std::move(answer)](const StandInRequest&) { return answer; });
}

void PluginTestHarness::Handle(int32_t method, const std::string& path, StandInHandler handler)
{
    if (auto standIn = StandInOf(state->standIns, path)) {
        std::lock_guard<std::mutex> hold(standIn->lock);
        standIn->handlers[{method, path}] = std::move(handler);
    }
}

std::vector<StandInRequest> PluginTestHarness::Requests(const std::string& standInId) const
{
    auto found = state->standIns.find(FullId(standInId));
    if (found == state->standIns.end()) {
        ADD_FAILURE() << standInId << " is no stand-in plug-in";
        return {};
    }
    std::lock_guard<std::mutex> hold(found->second->lock);
    return found->second->requests;
}

// ---- Events

std::vector<ResourceEvent> PluginTestHarness::Events(const std::string& uri) const
{
    std::lock_guard<std::mutex> hold(state->lock);
    std::vector<ResourceEvent> found;
    for (const ResourceEvent& event : state->events) {
        if (uri.empty() || event.uri == uri)
            found.push_back(event);
    }
    return found;
}

std::optional<ResourceEvent> PluginTestHarness::WaitForEvent(const std::string& uri,
                                                             const std::function<bool(const ResourceEvent&)>& match,
                                                             std::chrono::milliseconds timeout)
{
    std::optional<ResourceEvent> seen;
    Vesk::Testing::WaitFor(
        [&] {
            for (const ResourceEvent& event : Events(uri)) {
                if (!match || match(event)) {
                    seen = event;
                    return true;
                }
            }
            return false;
        },
        timeout);
    return seen;
}

void PluginTestHarness::ClearEvents()
{
    std::lock_guard<std::mutex> hold(state->lock);
    state->events.clear();
}

// ---- The outside world

EdgeStandIn& PluginTestHarness::Edge()
{
    if (!state->edge)
        state->edge = std::make_unique<EdgeStandIn>();
    return *state->edge;
}

LegacyServiceStandIn& PluginTestHarness::Legacy()
{
    if (!state->legacy)
        state->legacy = std::make_unique<LegacyServiceStandIn>();
    return *state->legacy;
}

LogCapture& PluginTestHarness::Log() { return *state->log; }

// ---- Values

BindingProperty Text(const std::string& text)
{
    BindingProperty value;
    value.SetString(text);
    return value;
}

BindingProperty Bool(bool flag)
{
    BindingProperty value;
    value.SetBool(flag);
    return value;
}

BindingProperty Number(int64_t number)
{
    BindingProperty value;
    value.SetSigned(number);
    return value;
}

BindingProperty Members(std::initializer_list<std::pair<const char*, BindingProperty>> members)
{
    BindingProperty value = BindingProperty::NewStructure();
    for (const auto& [memberName, member] : members)
        value[memberName] = member;
    return value;
}

BindingProperty List(std::initializer_list<BindingProperty> items)
{
    BindingProperty value = BindingProperty::NewCollection();
    for (const BindingProperty& item : items)
        value.AppendElement().CopyFrom(item);
    return value;
}

BindingProperty Json(const std::string& text)
{
    BindingResult parsed = ParseJsonToBindingProperty(text);
    if (!parsed.IsOk()) {
        ADD_FAILURE() << "not JSON: " << text;
        return BindingProperty();
    }
    return std::move(parsed.value);
}

std::string ToJson(const BindingProperty& value) { return BindingPropertyToJson(value); }

}  // namespace Vesk::Client::Testing
