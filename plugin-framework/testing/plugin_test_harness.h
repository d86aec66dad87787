// The plug-in test harness: the real plug-in manager and scheduler inside a real, headless App on
// its own thread, with a plug-in table built from rows (the plug-ins under test, test plug-ins,
// and stand-ins for plug-ins not built yet), stand-ins of the outside world on 127.0.0.1, calls
// as a plug-in or from outside, resource events and log lines to wait for and search.
//
//   PluginTestHarness harness({Plugin("vqx-be-services-api", &CreateServicesApiPlugin),
//                              StandIn("vqx-be-qzv-login", {"vqx-be-services-api"})});
//   harness.StartupInfo().SetServicesApi(&handle);
//   ASSERT_TRUE(harness.Start());
//   EXPECT_EQ(harness.Call("vqx-be-qzv-login", kHttpMethodPut, path, Text("t")).status, 201);
//   EXPECT_EQ(harness.CallFromOutside(kHttpMethodPut, path, Text("t")).status, 403);
//
// One harness at a time per process. Every wait has a deadline. Threads: the harness is used from
// the test's thread; RunOn bodies run on the named plug-in's queue.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/values/binding_property.h"
#include "plugin-framework/testing/edge_stand_in.h"
#include "plugin-framework/testing/legacy_stand_in.h"
#include "plugin-framework/testing/log_capture.h"
#include "plugin-manager/plugin_registry.h"
#include "plugin-manager/testing/launcher_stand_in.h"

namespace Vesk::Client {
class App;
class PluginManagerAppModule;
}  // namespace Vesk::Client

namespace Vesk::Client::Testing {

struct HarnessAccess;

// How long the harness waits for anything unless told otherwise.
inline constexpr std::chrono::milliseconds kHarnessDeadline{20'000};

// One row of the plug-in table: the plug-in's id ("vqx-be-<short name>"), the plug-ins it declares
// as dependencies and the contracts it implements, and how it is made.
struct PluginRow {
    std::string id;
    std::vector<std::string> dependencies;
    std::vector<std::string> implements;
    PluginFactory factory = nullptr;                 // a factory of the build
    std::function<PluginAppModule*()> make;          // a test's own plug-in class
    bool standIn = false;                            // a stand-in plug-in

    PluginRow& Implements(std::string contract)
    {
        implements.push_back(std::move(contract));
        return *this;
    }
};

// A plug-in of the build, made by its factory (CreateServicesApiPlugin, ...).
PluginRow Plugin(std::string id, PluginFactory factory, std::vector<std::string> dependencies = {});
// A test's own plug-in class, made with `new T` and registered under the id's short name.
template <typename T>
PluginRow TestPlugin(std::string id, std::vector<std::string> dependencies = {})
{
    PluginRow row;
    row.id = std::move(id);
    row.dependencies = std::move(dependencies);
    row.make = []() -> PluginAppModule* { return new T(); };
    return row;
}
// A stand-in for a plug-in that is not built yet: serves GET on the resources the test sets under
// "/<short name>/", publishes their changes, and answers the routes the test names (any verb
// under "/<short name>/"); anything else gets 404.
PluginRow StandIn(std::string id, std::vector<std::string> dependencies = {});

// The answer to a call. Success: the route's own status, else 201 for PUT, 200 with a value, 204
// (as the local API answers); failure: its status and error text.
struct Reply {
    int32_t status = 0;  // 0: no answer (the call could not be made)
    BindingProperty value;
    std::string error;
    bool Ok() const { return status >= 200 && status < 300; }
};

// A request a stand-in plug-in received.
struct StandInRequest {
    int32_t method = 0;
    std::string path;                    // without the query
    std::optional<BindingProperty> body;
    std::string caller;                  // the calling plug-in's id; empty from outside
};

// What a stand-in answers: a value with a status, or an error text with a status.
struct StandInAnswer {
    int32_t status = 200;
    BindingProperty value;
    std::string message;

    static StandInAnswer Value(BindingProperty value, int32_t status = 200);
    static StandInAnswer Error(int32_t status, std::string message);
};
using StandInHandler = std::function<StandInAnswer(const StandInRequest& request)>;

// A resource event as the App's local API sent it out.
struct ResourceEvent {
    std::string uri;
    std::string eventType;  // "Create", "Update" or "Delete"
    BindingProperty data;
};

class PluginTestHarness {
public:
    explicit PluginTestHarness(std::vector<PluginRow> rows);
    ~PluginTestHarness();  // stops the App; on a failed test, prints the last log lines
    PluginTestHarness(const PluginTestHarness&) = delete;
    PluginTestHarness& operator=(const PluginTestHarness&) = delete;

    // ---- Before Start.
    // The start-up record every factory receives (services handle, metrics, region, ...).
    AppModuleStartupInfo& StartupInfo();
    // Further arguments of the App's command line.
    std::vector<std::string>& Arguments();
    // The launcher client's local API: made on first use, before Start; the manager connects to
    // it at start (launcher-hosted plug-ins).
    LauncherStandIn& Launcher();

    // ---- The run.
    // Starts the App on its own thread; true once its local API serves and every plug-in of the
    // table runs (else the reason is reported as a test failure).
    bool Start();
    // Quits the App and waits for its end: the plug-ins are finalised and deleted. Idempotent.
    void Stop();
    bool IsStarted() const;
    // The run state the manager reported at start ("Running", "Failed", ...); empty when unknown.
    std::string RunState(const std::string& id) const;
    // While started.
    App& GetApp();
    PluginManagerAppModule& GetManager();

    // ---- Plug-ins (an id, or a short name).
    // The plug-in object; null before Start and after Stop.
    PluginAppModule* Find(const std::string& id) const;
    template <typename T>
    T& Get(const std::string& id) const
    {
        return *static_cast<T*>(Require(id));
    }
    // Runs the body as a job of the plug-in's queue and waits for it; false (a test failure) when
    // the job was refused or did not end by the deadline.
    bool RunOn(const std::string& id, const std::function<void()>& body, std::chrono::milliseconds timeout = kHarnessDeadline);
    // Asks the condition on the plug-in's queue until it holds; false at the deadline.
    bool WaitOn(const std::string& id, const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = kHarnessDeadline);

    // ---- Calls.
    // A local request of the plug-in `callerId`, made on its queue through its CoreApi table (the
    // manager checks the dependency and stamps the caller); `body` is its one unnamed argument.
    Reply Call(const std::string& callerId, int32_t method, const std::string& path,
               const std::optional<BindingProperty>& body = std::nullopt);
    // A request of an outside client: HTTPS to the App's local API as user "vesk" with its token;
    // `body` goes as JSON. The value is the answer's JSON.
    Reply CallFromOutside(int32_t method, const std::string& path,
                          const std::optional<BindingProperty>& body = std::nullopt);

    // ---- Stand-in plug-ins, found by the first segment of the URI or path.
    // A value served from the next read on, without an event (also before Start).
    void Preset(const std::string& uri, const BindingProperty& value);
    // Sets the value on the stand-in's queue and publishes Create (new) or Update.
    void Publish(const std::string& uri, const BindingProperty& value);
    // Drops the value on the stand-in's queue and publishes Delete.
    void Remove(const std::string& uri);
    // The answer to `method` on `path` (also before Start); a handler answers each request.
    void Answer(int32_t method, const std::string& path, StandInAnswer answer);
    void Handle(int32_t method, const std::string& path, StandInHandler handler);
    // What the stand-in received, oldest first.
    std::vector<StandInRequest> Requests(const std::string& standInId) const;

    // ---- Resource events sent out by the local API since Start (or the last ClearEvents).
    // Of one URI; all of them for an empty URI.
    std::vector<ResourceEvent> Events(const std::string& uri = std::string()) const;
    // The first event of the URI that matches; empty at the deadline.
    std::optional<ResourceEvent> WaitForEvent(const std::string& uri,
                                              const std::function<bool(const ResourceEvent&)>& match = {},
                                              std::chrono::milliseconds timeout = kHarnessDeadline);
    void ClearEvents();

    // ---- The outside world on 127.0.0.1 (each made on first use) and the log.
    // The edge service; the manager's web requests trust the test authority.
    EdgeStandIn& Edge();
    // The legacy data service.
    LegacyServiceStandIn& Legacy();
    // Every log line since the harness was made.
    LogCapture& Log();

private:
    struct State;
    friend struct HarnessAccess;
    PluginAppModule* Require(const std::string& id) const;

    std::unique_ptr<State> state;
};

// Values for requests and resources.
BindingProperty Text(const std::string& text);
BindingProperty Bool(bool flag);
BindingProperty Number(int64_t number);
BindingProperty Members(std::initializer_list<std::pair<const char*, BindingProperty>> members);
BindingProperty List(std::initializer_list<BindingProperty> items);
// Parsed JSON text; a parse failure is a test failure (and gives an empty value).
BindingProperty Json(const std::string& text);
std::string ToJson(const BindingProperty& value);

}  // namespace Vesk::Client::Testing
