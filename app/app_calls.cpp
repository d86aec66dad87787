// The App's own local API: App::AddRemotingCalls with the whole route table in registration order,
// and the handlers of the "/veskclient/", "/process-control/", "/memory/" and "/system/" routes
// that are App members.
#include <memory>
#include <utility>

#include "app/app.h"
#include "plugin-manager/plugin_app_module.h"
#include "app/app_routes.h"
#include "app/command_line.h"
#include "app/memory_snapshot.h"
#include "app/remote_app_module.h"
#include "foundation/log_message.h"
#include "foundation/logging/format.h"
#include "foundation/telemetry/metrics_system.h"
#include "remoting/bindings/file_body_stream.h"

namespace Vesk::Client {

namespace {

constexpr const char* kOpenUrlDescription =
    "Opens a URL in the player's system browser. The browser will use its existing cookies to determine if the "
    "player is logged in, meaning that using this API can result in three differenet cases:\n"
    "\n"
    "* The player is signed in with the current account\n"
    "* The player is signed in with a different account\n"
    "* The player is not signed in at all.\n"
    "\n"
    "To make sure the player is signed in with the client's account, open the page through the sign-on "
    "service's authentication redirect.";

// Resource events that the App and the modules share; zoom-scale and affinity belong to AppState.
constexpr const char* kSharedEventUris[] = {
    "/veskclient/ux-state/request",
    "/veskclient/pre-shutdown/begin",
    "/veskclient/new-args",
    "/process-control/v1/process",
    "/veskclient/v1/crash-reporting/environment",
    "/memory/v1/fe-processes-ready",
};

constexpr const char* kAppQueues[] = {"unspecified", "cookie-jar", "veskclient", "process-control",
                                      "memory",      "system",     "crash-reporting"};

template <typename Record>
void DeclareProcessControlProcess(BindingManager& manager) {
    manager.DeclareType(sizeof(Record), "ProcessControlProcess", StaticType::Id<Record>(), false)
        .AddField("status", &Record::status);
}

}  // namespace

void App::AddRemotingCalls(const std::function<void()>& addTokenRoutes) {
    RemotingServer& remoting = server;

    // 1. The App's queues, all served on the main thread.
    for (const char* queue : kAppQueues) {
        if (!FindQueue(queue)) {
            RegisterModule(QueueKind::kBackendOther, queue, ThreadingType::kMainThread);
        }
    }

    // 2. The cookie jar. The routes reach the jar through the App, so that a replaced jar is used.
    cookieJar = std::make_unique<CookieJar>(&remoting);
    CookieJar::DeclareCookieType(remoting);
    RegisterRestGet(remoting, "/cookie-jar/v1/cookies", [this]() { return cookieJar->GetCookies(); })
        .SetHelp("Get all cookies.");
    RegisterRestPost(remoting, "/cookie-jar/v1/cookies",
                     [this](const std::vector<Api::Cookie>& cookies) { return cookieJar->SetCookies(cookies); })
        .AddArgument("cookie", "Cookie to set", kArgumentLocationBody)
        .SetHelp("Set a cookie.");

    // 3. Records and events shared with the modules.
    DeclareAppRecords(remoting);
    DeclareCrashReportingEnvironment<CrashReportingEnvironment>(remoting);
    for (const char* uri : kSharedEventUris) {
        DeclareResourceEvent(remoting, uri);
    }

    // 4. The route table.
    RegisterRestPost(remoting, "/process-control/v1/process/quit", [this]() { Quit(); })
        .SetHelp("Quits the application.");
    DeclareProcessControlProcess<ProcessControlProcess>(remoting);
    RegisterRestGet(remoting, "/process-control/v1/process", [this]() { return GetProcessState(); })
        .SetHelp("Returns information about the process-control.");
    RegisterRestPost(remoting, "/memory/v1/notify-fe-processes-ready", [this]() { NotifyFrontendProcessesReady(); })
        .SetHelp("Sends an event that the frontend processes are ready");
    RegisterRestGet(remoting, "/memory/v1/fe-processes-ready", [this]() { return AreFrontendProcessesReady(); })
        .SetHelp("Returns whether or not the frontend processes are ready");
    RegisterRestPost(remoting, "/memory/v1/snapshot",
                     [this](const std::vector<uint32_t>& processIds, const std::string& context) {
                         SnapshotMemory(processIds, context);
                     })
        .AddArgument("processIds", "", kArgumentLocationBody)
        .AddArgument("context", "", kArgumentLocationAny)
        .SetHelp("Sends current memory usage info to telemetry.");
    RegisterRestPost(remoting, "/veskclient/unload", [this]() { UnloadUx(); }).SetHelp("Unloads the UX process");
    RegisterRestPost(remoting, "/veskclient/ux-show", [this]() { ShowUx(); })
        .SetHelp("Shows the ux process if it exists; create and show if it does not.");
    RegisterRestPost(remoting, "/veskclient/new-args",
                     [this](const std::vector<std::string>& arguments) { OnNewArgs(arguments); })
        .AddArgument("args", "Vector of new command line arguments", kArgumentLocationAny)
        .SetHelp("Endpoint for passing in new data.");
    RegisterRestPost(remoting, "/veskclient/ux-minimize", [this]() { MinimizeUx(); })
        .SetHelp("Minimize the ux process and all its windows if it exists. This does not kill the ux.");
    RegisterRestPost(remoting, "/veskclient/ux-allow-foreground", [this]() { AllowUxForeground(); })
        .SetHelp("Allows the background process to launch the game into the foregound.");
    RegisterRestPost(remoting, "/veskclient/kill-and-restart-ux", [this]() { RestartUx(); })
        .SetHelp("Kills the ux process and restarts it. Used only when the ux process crashes.");
    RegisterRestPost(remoting, "/veskclient/kill-ux", [this]() { KillUx(); }).SetHelp("Kills the ux process.");
    RegisterRestPost(remoting, "/veskclient/launch-ux", [this]() { OnLaunchUxRequest(); })
        .SetHelp("Launches the ux process.");
    RegisterRestPost(remoting, "/veskclient/ux-flash", [this]() { FlashUx(); })
        .SetHelp("Flash the ux process' main window and the taskbar/dock icon, if they exist.");
    RegisterRestPut(remoting, "/veskclient/ux-load-complete", [this]() { OnUxLoadComplete(); })
        .SetHelp("Ux notification that it has completed loading the main window.");
    RegisterRestPost(remoting, "/veskclient/addorupdatemetric",
                     [this](const std::string& group, const std::string& object, const std::string& name,
                            uint64_t value) { AddOrUpdateMetric(group, object, name, value); })
        .AddArgument("group", "Name of metric group", kArgumentLocationAny)
        .AddArgument("object", "Name of metric object", kArgumentLocationAny)
        .AddArgument("name", "Name of metric item", kArgumentLocationAny)
        .AddArgument("value", "Value to store", kArgumentLocationAny)
        .SetHelp("Adds or Updates a Metric")
        .SetThreadSafe()
        .AddTag("core")
        .AddTag("logging");
    AddCrashReportingRoutes();
    RegisterRestGet(remoting, "/veskclient/ux-crash-count", [this]() { return GetUxCrashCount(); })
        .SetHelp("Returns whether the ux has crashed or not");
    RegisterRestGet(remoting, "/veskclient/app-port", [this]() { return GetAppPort(); })
        .SetHelp("Get the TCP port number that the remoting server is listening on.");
    if (addTokenRoutes) {
        addTokenRoutes();
    }
    if (options.developerFeatures) {
        RegisterRestPost(remoting, "/veskclient/show-openapi", [this]() { ShowApiDocuments(); })
            .SetHelp("Opens the client's API documentation in a system browser.");
    }
    RegisterRestPost(remoting, "/veskclient/open-url-in-browser",
                     [this](const std::string& url) { OpenUrlInBrowser(url); })
        .AddArgument("url", "The URL to open.", kArgumentLocationBody)
        .SetHelp("Open a URL in a browser.")
        .SetRemarks(kOpenUrlDescription);
    RegisterRestGet(remoting, "/veskclient/trace", [this]() { return GetSchedulerTrace(); })
        .SetHelp("Retrieves a completed scheduler trace.");
    RegisterRestGet(remoting, "/veskclient/command-line-args", [this]() { return GetCommandLineArgs(); })
        .SetHelp("Get the command line parameters for the application");
    RegisterRestGet(remoting, "/system/v1/builds", [this]() { return GetBuildInfo(); })
        .SetHelp("Information about the current artifacts that make up this build");
    RegisterRestGet(remoting, "/veskclient/ux-state", [this]() { return GetUxState(); })
        .SetHelp("Get the current Ux state.");
    RegisterRestPut(remoting, "/veskclient/ux-state/ack", [this](uint32_t requestId) { AckUxState(requestId); })
        .AddArgument("requestId", "The ux change requestId that is being acknowledged.", kArgumentLocationBody)
        .SetHelp("Ux acknowledges the update to the Ux state.");
    RegisterRestPost(remoting, "/veskclient/show-swagger", [this]() { ShowApiDocuments(); })
        .SetHelp("Open swagger in the default browser.");
    RegisterRestPut(remoting, "/veskclient/splash", [this](const std::string& splash) { ShowSplash(splash); })
        .AddArgument("splash", "", kArgumentLocationAny)
        .SetHelp("Show the splash screen.");
    RegisterRestDelete(remoting, "/veskclient/splash", [this]() { HideSplash(); }).SetHelp("Hide the splash screen.");
    RegisterRestGet(remoting, "/veskclient/machine-id", [this]() { return GetMachineId(); })
        .SetHelp("Base64 encoded uuid identifying the user's machine");
    RegisterRestGet(remoting, "/veskclient/app-name", [this]() { return GetAppName(); })
        .SetHelp("Application name without file extension");
    DeclareElevationRequest<ElevationRequest>(remoting);
    RegisterRestPost(remoting, "/veskclient/v1/elevation-requests",
                     [this](const ElevationRequest& request) { return PostElevationRequest(request); })
        .AddArgument("request", "", kArgumentLocationBody);
    AddCrashStatusRoute();

    // 5. Zoom scale and affinity.
    appState.AddRemotingCalls();

    // 6. The clipboard.
    RegisterRestGet(remoting, "/veskclient/clipboard", [this]() { return clipboard.Read(); })
        .SetHelp("Call to read what is in the native Clipboard");
    RegisterRestPost(remoting, "/veskclient/clipboard",
                     [this](const std::string& text) { return clipboard.Write(text); })
        .AddArgument("writeString", "String to be written to Clipboard", kArgumentLocationBody);

    // 7. Clients re-read the function list.
    remoting.IncrementRevision();

    // 8. The built-in modules' own functions, in creation order.
    for (RemoteAppModule* module : modules) {
        module->SetServer(&remoting);
        PluginAppModule::DeclareCoreTypesIn(remoting);
        remoting.IncrementRevision();
        module->Initialize(module->GetQueueId(), module->GetName(), "VeskClient");
        module->AddApplicationLogic(remoting);
        remoting.IncrementRevision();
        PublishFunctionTable();
    }
    PublishFunctionTable();
}

// ---- "/veskclient/" handlers

void App::OnNewArgs(const std::vector<std::string>& arguments) {
    LogMessage(kLogLevelOkay, kLogCategoryGen, "Processing %u new args", static_cast<unsigned>(arguments.size()));
    if (options.launchUi) {
        ShowUx();
    }
    BindingProperty data = BindingProperty::NewCollection();
    for (size_t i = 0; i < arguments.size(); ++i) {
        data[i].SetString(arguments[i]);
    }
    PublishResourceEvent(server, "/veskclient/new-args", PluginResourceEventType::Update, data, kResourceEventOnBoth);
}

void App::AllowUxForeground() {
    PublishResourceEvent(server, "/veskclient/ux-allow-foreground", PluginResourceEventType::Update,
                         BindingProperty(), kResourceEventOnJsonApi);
}

void App::FlashUx() {
    PublishResourceEvent(server, "/veskclient/ux-flash", PluginResourceEventType::Update, BindingProperty(),
                         kResourceEventOnJsonApi);
}

void App::AddOrUpdateMetric(const std::string& group, const std::string& object, const std::string& name,
                            uint64_t value) {
    const std::string fullName = group + "." + object + "." + name;
    MetricsSystem& metrics = MetricsSystem::Get();
    MetricItem* item = nullptr;
    {
        std::lock_guard<std::mutex> hold(appMetricMutex);
        item = metrics.Find(fullName);
        if (item == nullptr && appMetricNames.size() < kMaxAppMetrics) {
            auto created = std::make_unique<MetricItem>();
            MetricItem* raw = created.get();
            raw->name = fullName;
            raw->read = [raw]() {
                return MetricValue::FromUnsigned(static_cast<uint64_t>(raw->value.load(std::memory_order_relaxed)));
            };
            raw->type = StaticType::Id<uint64_t>();
            if (metrics.Register(fullName, raw)) {
                created.release();
                appMetricNames.insert(fullName);
            }
            item = metrics.Find(fullName);
        }
    }
    if (item == nullptr) {
        LogMessage(kLogLevelWarning, kLogCategoryGen, "Metric \"%s\" not added: the limit of %u metrics is reached.",
                   fullName.c_str(), static_cast<unsigned>(kMaxAppMetrics));
        return;
    }
    item->value.store(static_cast<int64_t>(value));
}

void App::ShowApiDocuments() {
    if (!options.developerFeatures) {
        return;
    }
    const std::string host = FormatStdString("127.0.0.1:%1", appPort);
    LoadURLInBrowser(FormatStdString("%1://%2/", commandLine.useHttp ? "http" : "https", host), urlOpener);
}

void App::OpenUrlInBrowser(const std::string& url) {
    LoadURLInBrowser(url, urlOpener);
}

std::vector<std::string> App::GetCommandLineArgs() const {
    return RedactCommandLine(options.arguments);
}

RemotingResult App::PostElevationRequest(const ElevationRequest&) {
    RemotingResult result;
    result.SetError("Not Implemented");
    result.GetResponseInfo().statusCode = 501;
    return result;
}

// ---- Process state, front-end readiness, memory

ProcessControlProcess App::GetProcessState() const {
    ProcessControlProcess state;
    state.status = stateText;
    return state;
}

void App::NotifyFrontendProcessesReady() {
    frontendProcessesReady = true;
    BindingProperty data = BindingProperty::NewStructure();
    data["ready"].SetBool(true);
    PublishResourceEvent(server, "/memory/v1/fe-processes-ready", PluginResourceEventType::Update, data,
                         kResourceEventOnUri);
}

void App::SnapshotMemory(const std::vector<uint32_t>& processIds, const std::string& context) {
    const MemoryTotals totals = SnapshotProcessMemory(processIds);
    if (!traceEventSink) {
        return;
    }
    traceEventSink(FormatStdString("%1-memory-info-total-free", context), std::to_string(totals.free), "Bytes");
    traceEventSink(FormatStdString("%1-memory-info-total-committed", context), std::to_string(totals.committed),
                   "Bytes");
    traceEventSink(FormatStdString("%1-memory-info-total-reserved", context), std::to_string(totals.reserved),
                   "Bytes");
}

RemotingResult App::GetSchedulerTrace()
{
    RemotingResult result;
    if (schedulerTraceFileName.empty()) {
        result.SetError("Tracing not enabled");
        result.GetResponseInfo().statusCode = 404;
        return result;
    }
    if (scheduler)
        scheduler->CloseTrace();
    std::unique_ptr<FileBodyStream> file = FileBodyStream::Open(schedulerTraceFileName);
    if (file == nullptr) {
        result.SetError("Error opening trace file");
        return result;
    }
    result.SetBodyStream(std::move(file));
    result.GetFormatOverride().Set(RemotingSerializedFormat::None);
    const size_t slash = schedulerTraceFileName.find_last_of("\\/");
    const std::string name = slash == std::string::npos ? schedulerTraceFileName : schedulerTraceFileName.substr(slash + 1);
    result.GetResponseInfo().headers["Content-Disposition"] = "attachment; filename=" + name;
    return result;
}

}  // namespace Vesk::Client
