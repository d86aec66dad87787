#include "modules/builtin/system_modules.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <future>
#include <map>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "app/app.h"
#include "app/command_line.h"
#include "app/crash-reporter/crash_reporter.h"
#include "app/launcher/direct_launch.h"
#include "app/launcher/launcher_library.h"
#include "app/launcher/launcher_library_binding.h"
#include "app/startup_settings.h"
#include "foundation/failures/promise.h"
#include "foundation/files/file_system.h"
#include "foundation/log_message.h"
#include "foundation/telemetry/uptime_tracker.h"
#include "modules/builtin/services_startup.h"
#include "modules/crash-reporting/crash_reporting_module.h"
#include "modules/data-store/data_store_module.h"
#include "modules/data-store/data_store_settings.h"
#include "modules/data-store/system_yaml.h"
#include "modules/performance/performance.h"
#include "modules/system-info/system_info_module.h"
#include "modules/telemetry/machine_settings.h"
#include "modules/telemetry/telemetry_module.h"
#include "modules/telemetry/telemetry_sender.h"
#include "modules/tracing/trace_session.h"
#include "modules/tracing/tracing_app_module.h"
#include "remoting/formats/json_conversion.h"
#include "remoting/formats/yaml_conversion.h"

namespace Vesk {
namespace {

DataStoreSettings* processDataStoreSettings = nullptr;

// The web engine's version, common data of every telemetry event.
constexpr char kWebEngineVersion[] = "108.4.13+ga98cd4c+chromium-108.0.5359.125";

// The local settings file's text for a telemetry report, with the value of every line that names a
// secret (the installer's key, tokens, passwords) replaced: the file may hold them.
std::string WithoutSecretValues(const std::string& text)
{
    static constexpr const char* kSecretNames[] = {"decrypt-key", "token", "password", "secret"};
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(start, end - start);
        std::string lower = line;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t secret = std::string::npos;
        for (const char* name : kSecretNames)
            secret = std::min(secret, lower.find(name));
        const size_t colon = secret == std::string::npos ? std::string::npos : line.find(':', secret);
        if (colon != std::string::npos) {
            const bool crlf = line.ends_with("\r\n");
            const bool lf = !crlf && line.ends_with('\n');
            line = line.substr(0, colon + 1) + " <redacted>" + (crlf ? "\r\n" : lf ? "\n" : "");
        }
        out += line;
        start = end;
    }
    return out;
}

class SystemModulesImpl final : public Client::SystemModules {
public:
    ~SystemModulesImpl() override
    {
        // The services library and metrics first (the plug-ins that used them are gone), then the
        // modules (the App that used them is gone), the telemetry client last.
        services.reset();
        launcherRecovery = nullptr;
        // The library object is released before the hand-off that started it and before the
        // library is closed.
        kzvApiHandle.reset();
        directLaunchKzv.reset();
        directLaunch.reset();
        crashReporting.reset();
        kzvLibrary.reset();
        systemInfo.reset();
        dataStoreModule.reset();
        telemetryModule.reset();
        tracingModule.reset();
        processDataStoreSettings = nullptr;
        dataStore.reset();
        // After the App, the plug-in manager and the services, so that their promises leave it
        // while it lives; a promise destroyed later finds no registry and leaves it alone.
        promiseRegistry.reset();
        uptimeTracker.reset();
        // Tracing ends after everything that traced, but before the telemetry client that its
        // timing consumers send through.
        appTracing.reset();
        traceSession.reset();
        sender.reset();
    }

    BindingProperty LoadSystemYaml(const std::vector<std::string>& arguments) override
    {
        auto loaded = Vesk::LoadSystemYaml("system.yaml", arguments);
        if (loaded.IsFailed())
            FatalStartupExit("VQE-CA900FE5");
        return std::move(*loaded);
    }

    void BeforeApp(const Client::StartupSettings& settings, const std::vector<std::string>& arguments) override
    {
        // A new machine id is stored before it is used, and that write waits for the disk: it runs
        // on a worker while the telemetry client is set up, and is joined before anything is sent.
        std::future<MachineIdResult> machineLoad;
        try {
            machineLoad = std::async(std::launch::async, [] { return LoadMachineId(); });
        } catch (const std::system_error&) {
            machineLoad = std::async(std::launch::deferred, [] { return LoadMachineId(); });
        }

        TelemetrySenderSettings senderSettings;
        senderSettings.applicationName = settings.appName;
        senderSettings.applicationVersion = settings.versionText;
        senderSettings.applicationStartTimeMs = ProcessCreationTimeMs();
        senderSettings.endpoint = ChooseTessikEndpoint(
            Client::GetOptionValue("tessik-endpoint", arguments).value_or(std::string()),
            settings.systemSettings.GetMember("telemetry").GetMember("endpoint").ToString());
        if (auto caFile = Client::GetOptionValue("tessik-extra-ca-file", arguments)) {
            LocalFileSystem files;
            auto pem = files.ReadWholeFile(*caFile);
            if (pem.HasValue())
                senderSettings.extraTrustedCertificatesPem = *pem;
        }
        sender = std::make_unique<TelemetrySender>(senderSettings);
        const MachineIdResult machine = machineLoad.get();
        sender->SetCommonData("machine_id", machine.id);
        if (!machine.error.empty())
            sender->SetCommonData("machine_id_error", machine.error);
        sender->SetCommonData("cef_version", kWebEngineVersion);

        // Read before the store may write the file: the report describes the file that failed.
        const EventStringMap loadError = LocalSettingsLoadError(settings);

        std::string fatal;
        dataStore = DataStoreSettings::Create(sender.get(), settings.cwdUtf8, settings.localSettingsPath,
                                              settings.systemSettings, settings.localSettings, fatal);
        if (!dataStore)
            FatalStartupExit(fatal.c_str());
        processDataStoreSettings = dataStore.get();
        if (settings.newInstallLayout)
            dataStore->UpdateInstallSettings([](BindingProperty& install) { Client::MarkPatcherMigrated(install); });
        if (auto region = Client::GetOptionValue("region", arguments)) {
            LogMessage(kLogLevelOkay, kLogCategoryGen, "Region command line override: '%s'", region->c_str());
            dataStore->SetRegion(*region);
        }
        if (auto locale = Client::GetOptionValue("locale", arguments)) {
            LogMessage(kLogLevelOkay, kLogCategoryGen, "Locale command line override: '%s'", locale->c_str());
            dataStore->SetLocale(*locale);
        }
        ApplyInstallSettings(*sender, *dataStore);
        // The region's platform id tags crash reports and the UI's crash environment; with the
        // metrics collector it is what the services library is started with.
        servicesSettings = ReadServicesStartupSettings(settings.systemSettings, dataStore->GetRegion());
        platformId = servicesSettings.platformId;
        if (!platformId.empty())
            Client::SetCrashAnnotation("environment", platformId);

        sender->SendEvent("event", {{"event_name", "startup"},
                                    {"crash_reporter", settings.crashReportingType.empty()
                                                           ? std::string("none")
                                                           : settings.crashReportingType}});
        if (!loadError.empty())
            sender->SendEvent("event", loadError);
        if (settings.localSettingsEmpty)
            sender->SendEvent("event", {{"event_name", "local_settings_empty"}, {"filename", settings.localSettingsPath}});

        uptimeTracker = CreateApplicationUptimeTracker();
        StartTracing(settings);
    }

    // The fields of the "local_settings_load_error" event; empty when the local settings loaded.
    // "contents" and "parse_error" come from a second read of the file, and only when it succeeds.
    static EventStringMap LocalSettingsLoadError(const Client::StartupSettings& settings)
    {
        if (settings.localSettingsResult.IsOk())
            return {};
        EventStringMap fields{{"event_name", "local_settings_load_error"},
                              {"filename", settings.localSettingsPath},
                              {"error", settings.localSettingsResult.GetErrorMessage()}};
        LocalFileSystem files;
        auto text = files.ReadWholeFile(settings.localSettingsPath);
        if (text.IsFailed())
            return fields;
        fields["contents"] = WithoutSecretValues(*text);
        const BindingResult parsed = ParseYamlToBindingProperty(*text);
        if (!parsed.IsOk())
            fields["parse_error"] = parsed.GetErrorMessage();
        return fields;
    }

    // The tracing settings of the current region ("ombrel_client_tracing": "enabled", default true;
    // "max_log_count", default 10) and the build information of the trace file's header.
    void StartTracing(const Client::StartupSettings& settings)
    {
        Client::TraceSessionSettings trace;
        const std::string region = dataStore->GetRegion();
        const BindingProperty& section =
            settings.systemSettings.GetMember("region_data").GetMember(region).GetMember("ombrel_client_tracing");
        if (section.IsStructure()) {
            const BindingProperty& enabled = section.GetMember("enabled");
            trace.enabled = enabled.IsEmpty() ? true : enabled.ToBool();
            const BindingProperty& count = section.GetMember("max_log_count");
            trace.maxFileCount = count.IsEmpty() ? 10 : static_cast<int32_t>(count.ToInt64Or(0));
        }
        trace.logFolderName = settings.logDir;
        TelemetrySender* client = sender.get();
        trace.telemetrySink = [client](const std::string& name,
                                       const std::vector<std::pair<std::string, std::string>>& data) {
            client->SendEvent(name, EventStringMap(data.begin(), data.end()));
        };
        trace.applicationName = settings.appName;
        trace.addCrashReportAttachment = [](const std::string& path) { Client::AddCrashAttachment(path); };
        const Client::BuildIdentity build = Client::CurrentBuildIdentity();
        BindingProperty info = BindingProperty::NewStructure();
        info["AppName"].SetString(settings.appName);
        info["Region"].SetString(region);
        info["BuildType"].SetString("Public");
        info["BuildVersion"].SetString(settings.versionText);
        info["BuildChangelist"].SetUnsigned(build.changeList);
        info["BuildDate"].SetString(build.date);
        info["BuildTime"].SetString(build.time);
        // Written by the JSON writer, so texts from "system.yaml" are escaped.
        trace.buildInformation = BindingPropertyToJson(info);
        traceSession = std::make_unique<Client::TraceSession>(trace);
        appTracing = std::make_unique<Client::TraceSessionTracing>(*traceSession);
    }

    void* TelemetryEventSender() override { return sender.get(); }

    std::optional<int> HandOffToLauncher(const Client::StartupSettings& settings,
                                         const std::vector<std::string>& arguments) override
    {
        TelemetrySender* client = sender.get();
        Client::LaunchEventSender events = [client](const std::string& type, const Client::LaunchEventFields& fields) {
            client->SendEvent(type, EventStringMap(fields.begin(), fields.end()));
        };
        directLaunch = std::make_unique<Client::DirectLaunch>(*dataStore, events, settings.clientPatcherAvailable);
        promiseRegistry = std::make_unique<PromiseRegistry>();
        directLaunchKzv = std::make_unique<Client::DirectLaunchKZV>(*dataStore, events, settings.clientPatcherAvailable);
        if (!launchThroughLibrary)
            launchThroughLibrary = [this](const Client::Arguments& launchArguments) {
                return LaunchThroughLauncherLibrary(launchArguments);
            };
        if (!initializeLauncherLibrary)
            initializeLauncherLibrary = [this](Client::DirectLaunchKZV& handOff) -> MaybeType<Failure, void> {
                auto handle = handOff.InitializeLibrary(Client::ZevaRuruzApiLibraryPathBesideExecutable());
                if (handle.IsFailed())
                    return handle.TakeFailure();
                kzvApiHandle = handle.TakeValue();
                return {};
            };
        directLaunchKzv->SetLibraryLauncher(launchThroughLibrary);
        const bool library = Client::HasOption("veskgamesapi-standalone", arguments);
        const std::string prefix = library ? "(KZV) " : "";
        auto flow = [this](const char* name, bool succeeded, const std::string& text) {
            if (traceSession)
                traceSession->TraceCriticalFlowEvent(name, succeeded, text);
        };
        auto failedEvent = [this](const char* name, const char* code, const std::string& text) {
            if (!traceSession)
                return;
            BindingProperty details;
            details.SetString(text);
            traceSession->RecordEvent(name, code, details);
        };

        Client::LaunchOutcome outcome = library ? directLaunchKzv->Launch(arguments) : directLaunch->Launch(arguments);
        if (outcome.IsFailed()) {
            const Failure& failure = outcome.GetFailure();
            const std::string name = Client::LaunchErrorCodeName(failure.GetCode());
            if (library ? Client::IsCriticalKzvLaunchFailure(failure) : Client::IsCriticalLaunchFailure(failure)) {
                failedEvent("DIRECTLAUNCH_LAUNCH", library ? "VQE-9530CA98" : "VQE-4B8FB42C",
                            prefix + "VJC launch failure: " + name);
                LogMessage(kLogLevelAlways, kLogCategoryDbg,
                           "Ombrel Client exiting after Vesk Client critically failed to launch");
                return 1;
            }
            flow("DIRECTLAUNCH_LAUNCH", true, prefix + "VJC not launched, OJC to remain open, LaunchErrorCode: " + name);
        } else {
            const int32_t value = static_cast<int32_t>(*outcome);
            const std::string name = Client::LaunchResultName(value);
            if (value >= 1 && value <= 4) {
                flow("DIRECTLAUNCH_LAUNCH", true, prefix + "VJC launched, OJC will exit, LaunchResult: " + name);
                LogMessage(kLogLevelAlways, kLogCategoryDbg, "Ombrel Client exiting after launching Vesk Client");
                return 0;
            }
            flow("DIRECTLAUNCH_LAUNCH", true, prefix + "VJC launched, OJC to remain open, LaunchResult: " + name);
        }

        if (library) {
            MaybeType<Failure, void> initialized =
                initializeLauncherLibrary
                    ? initializeLauncherLibrary(*directLaunchKzv)
                    : MaybeType<Failure, void>(Failure(static_cast<int32_t>(Client::LaunchErrorCode::KzvStartupFailed),
                                                       "The launcher library is not connected"));
            if (initialized.IsFailed()) {
                failedEvent("DIRECTLAUNCH_READY", "VQE-1A2619EC",
                            std::string("(KZV) VJC init failure: ") + initialized.GetFailure().GetMessage());
                LogMessage(kLogLevelAlways, kLogCategoryDbg,
                           "Ombrel Client exiting after ZevaRuruzApi Standalone failed to init");
                return 1;
            }
            flow("DIRECTLAUNCH_READY", true, std::string());
            Client::DirectLaunchKZV* handOff = directLaunchKzv.get();
            launcherRecovery = [handOff](Client::CancelPredicate cancel) { return handOff->Recover(std::move(cancel)); };
        } else {
            flow("DIRECTLAUNCH_READY", true, std::string());
            Client::DirectLaunch* handOff = directLaunch.get();
            launcherRecovery = [handOff](Client::CancelPredicate cancel) { return handOff->Recover(std::move(cancel)); };
        }
        return std::nullopt;
    }

    // Starts the launcher client through the launcher library beside the executable, opened at the
    // first launch and kept open until teardown (the library may keep working after the call).
    // Start-up and, later, one recovery at a time.
    Client::LibraryLaunchError LaunchThroughLauncherLibrary(const Client::Arguments& launchArguments)
    {
        std::lock_guard lock(kzvLibraryMutex);
        if (!kzvLibrary) {
            auto opened = Client::ZevaRuruzApiLibrary::Open(Client::ZevaRuruzApiLibraryPathBesideExecutable());
            if (opened.IsFailed())
                return {-1, opened.GetFailure().GetMessage()};
            kzvLibrary = opened.TakeValue();
        }
        Client::ZevaRuruzApiLaunchOptions options;
        options.arguments = launchArguments;
        std::optional<Client::ZevaRuruzApiLaunchError> error = Client::LaunchThroughZevaRuruzApi(*kzvLibrary, options);
        if (!error)
            return {};
        return {error->code, error->message};
    }

    void CreateModules(Client::App& app) override
    {
        // Tracing first, so every later queue registration is traced.
        if (traceSession) {
            app.SetTracing(appTracing.get());
            tracingModule = std::make_unique<Client::TracingAppModule>(app, *traceSession);
            app.AddModule(tracingModule.get());
            Client::AppTracing* tracing = appTracing.get();
            app.SetTraceEventSink([tracing](const std::string& name, const std::string& value,
                                            const std::string& unit) { tracing->AddNonTimingEvent(name, value, unit); });
        }
        telemetryModule = std::make_unique<TelemetryModule>(app, *sender, *uptimeTracker);
        app.AddModule(telemetryModule.get());
        dataStoreModule = std::make_unique<DataStoreAppModule>(app, *dataStore);
        app.AddModule(dataStoreModule.get());
        systemInfo = std::make_unique<Client::SystemInfoModule>(app);
        app.AddModule(systemInfo.get());
        if (!platformId.empty())
            app.SetCrashEnvironmentText(platformId);
        crashReporting = std::make_unique<Client::CrashReportingAppModule>(app, *dataStore);
        app.AddModule(crashReporting.get());

        Client::AppRunSteps& steps = app.Steps();
        Client::App* appPointer = &app;
        steps.registerPerformance = [appPointer]() { Performance::StartPerformanceModule(&appPointer->GetServer()); };
        DataStoreSettings* store = dataStore.get();
        steps.installRegion = [store]() { return store != nullptr ? store->GetRegion() : std::string(); };
        steps.runCollectors = []() { Performance::PerformanceTick(); };
        steps.registerUxProcess = [](uint32_t processId) {
            if (processId != 0)
                Performance::RegisterPerformanceProcess(processId);
        };
        TelemetrySender* client = sender.get();
        steps.reportHardwarePerformance = [client]() {
            std::unordered_map<std::string, std::string> summary;
            Performance::GatherSummaryData(summary, false);
            client->SendEvent("hardware_performance", summary);
        };
        steps.sendTelemetryEvent = [client](const std::string& name, const std::map<std::string, std::string>& fields) {
            client->SendEvent(name, EventStringMap(fields.begin(), fields.end()));
        };
    }

    // The launcher library's launch of the launcher client and its initialisation on the library
    // path; unless set before the hand-off, the library beside the executable (its instance's
    // handle is kept in kzvApiHandle until teardown).
    Client::LibraryLaunchFunction launchThroughLibrary;
    std::function<MaybeType<Failure, void>(Client::DirectLaunchKZV&)> initializeLauncherLibrary;
    // The chosen hand-off's recovery, for the plug-in manager's external client.
    Client::LauncherReconnectProvider launcherRecovery;

    Client::LauncherReconnectProvider LauncherRecovery() const override { return launcherRecovery; }
    Client::RegionLocaleProvider RegionLocale() const override
    {
        const DataStoreSettings* store = dataStore.get();
        if (store == nullptr)
            return {};
        return [store]() { return std::make_pair(store->GetRegion(), store->GetLocale()); };
    }

    void StartServices(Client::PluginManagerStartup& startup) override
    {
        services = std::make_unique<ServicesStartup>(servicesSettings);
        startup.platformId = platformId;
        startup.servicesApi = services->Handle();
        startup.metrics = services->Metrics();
    }

    void StopServices() override
    {
        if (services)
            services->Stop();
    }

private:
    std::unique_ptr<ServicesStartup> services;
    std::unique_ptr<PromiseRegistry> promiseRegistry;
    std::unique_ptr<Client::DirectLaunch> directLaunch;
    std::unique_ptr<Client::DirectLaunchKZV> directLaunchKzv;
    std::mutex kzvLibraryMutex;
    std::shared_ptr<Client::ZevaRuruzApiLibrary> kzvLibrary;
    std::unique_ptr<Client::ZevaRuruzApiHandle> kzvApiHandle;
    std::unique_ptr<TelemetrySender> sender;
    std::unique_ptr<DataStoreSettings> dataStore;
    std::unique_ptr<UptimeTracker> uptimeTracker;
    std::unique_ptr<TelemetryModule> telemetryModule;
    std::unique_ptr<DataStoreAppModule> dataStoreModule;
    std::unique_ptr<Client::SystemInfoModule> systemInfo;
    std::unique_ptr<Client::CrashReportingAppModule> crashReporting;
    std::string platformId;
    ServicesStartupSettings servicesSettings;
    std::unique_ptr<Client::TraceSession> traceSession;
    std::unique_ptr<Client::TraceSessionTracing> appTracing;
    std::unique_ptr<Client::TracingAppModule> tracingModule;
};

}  // namespace

std::unique_ptr<Client::SystemModules> CreateSystemModules()
{
    return std::make_unique<SystemModulesImpl>();
}

DataStoreSettings* GetProcessDataStoreSettings()
{
    return processDataStoreSettings;
}

}  // namespace Vesk
