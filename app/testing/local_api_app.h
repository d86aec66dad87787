// The App with its real local API for the tests of built-in modules' routes: a headless App and its
// assembly (HTTPS on 127.0.0.1, port 0, a token of its own) made and run on a thread of its own (the
// App's main thread), the modules the test adds there, calls through curl, and the resource events
// sent out.
//
//   LocalApiApp local(dir.Path());
//   ASSERT_TRUE(local.Start([&](App& app) { local.Keep(std::make_unique<DataStoreAppModule>(app, *settings)); }));
//   EXPECT_EQ(local.Call("POST", "/data-store/v1/install-settings/a", "5").status, 204);
//   local.Stop();  // what the modules recorded may be read now
//
// The App and the kept modules are destroyed on the App's thread by the destructor.
#pragma once

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/app_assembly.h"
#include "app/remote_app_module.h"
#include "foundation/values/binding_property.h"
#include "test-support/client_process.h"

namespace Vesk::Client::Testing {

class LocalApiApp {
public:
    // `folder`: where the local API's identity and the bodies of calls are kept.
    explicit LocalApiApp(std::string folder) : folder(std::move(folder)) {}
    ~LocalApiApp()
    {
        Stop();
        {
            std::lock_guard<std::mutex> hold(lock);
            released = true;
        }
        releasedChanged.notify_all();
        if (runner.joinable())
            runner.join();
    }
    LocalApiApp(const LocalApiApp&) = delete;
    LocalApiApp& operator=(const LocalApiApp&) = delete;

    // Makes the App on its own thread, lets `prepare` add modules and steps there (before the run),
    // and runs the App until its local API serves; false (with the reason as a test failure) when
    // it did not start.
    bool Start(std::function<void(App& app)> prepare = {})
    {
        // Shared with the App's thread, which may outlive this call when the start hangs.
        auto serving = std::make_shared<std::promise<bool>>();
        std::future<bool> started = serving->get_future();
        runEnded = runEnd.get_future().share();
        runner = std::thread([this, serving, prepare = std::move(prepare)] {
            Run(*serving, prepare);
            runEnd.set_value();
            std::unique_lock<std::mutex> hold(lock);
            releasedChanged.wait(hold, [this] { return released; });
            kept.clear();
            assembly.reset();
            app.reset();
        });
        if (started.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the local API did not start in time";
            return false;
        }
        return started.get();
    }

    // Adds a module to the App (from `prepare`) and keeps it until the App is destroyed.
    template <typename Module>
    Module& Keep(std::unique_ptr<Module> module)
    {
        Module& added = *module;
        app->AddModule(module.get());
        kept.push_back(std::move(module));
        return added;
    }

    // Quits the App and waits for the end of its run. Idempotent.
    void Stop()
    {
        if (!runEnded.valid())
            return;
        if (App* running = app.get(); running != nullptr && port != 0) {
            running->QueueJob("unspecified", "test", "Quit", [running] { running->Quit(); }, 0, false, false, false);
            running->WakeMainThread(0);
        }
        if (runEnded.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            ADD_FAILURE() << "the App did not stop in time";
    }

    // A request of an outside client as user "vesk"; `jsonBody` (when not empty) is posted as
    // "application/json".
    Vesk::Testing::CurlAnswer Call(const std::string& method, const std::string& path,
                                   const std::string& jsonBody = std::string())
    {
        std::string arguments = "-u vesk:" + std::string(kToken) + " -X " + method;
        if (!jsonBody.empty()) {
            const std::string bodyFile = folder + "/body-" + std::to_string(++calls) + ".json";
            std::ofstream(bodyFile, std::ios::binary) << jsonBody;
            arguments += " -H 'Content-Type: application/json' --data-binary @'" + bodyFile + "'";
        }
        return Vesk::Testing::Curl(arguments + " 'https://127.0.0.1:" + std::to_string(port) + path + "'");
    }

    // The payloads of "OnJsonApiEvent" sent out since Start ({uri, eventType, data}).
    std::vector<BindingProperty> Events() const
    {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<BindingProperty> copies;
        for (const BindingProperty& event : events)
            copies.emplace_back().CopyFrom(event);
        return copies;
    }

private:
    static constexpr const char* kToken = "l0cal-api-t0ken";

    // The App's thread.
    void Run(std::promise<bool>& serving, const std::function<void(App& app)>& prepare)
    {
        AppOptions options;
        options.applicationName = "TestApp";
        options.launchUi = false;
        options.arguments = {"--headless", "--allow-multiple-clients", "--app-port=0",
                             "--remoting-auth-token=" + std::string(kToken)};
        app = std::make_unique<App>(options, nullptr, nullptr, nullptr);
        assembly = std::make_unique<AppAssembly>(*app, folder + "/identity");
        assembly->InstallRunSteps();
        if (prepare)
            prepare(*app);
        AppRunSteps& steps = app->Steps();
        steps.addRemotingCalls = [this, addCalls = steps.addRemotingCalls] {
            addCalls();
            app->GetServer().BindingManager::Subscribe("OnJsonApiEvent", kEventWatchId,
                                                      [this](const BindingProperty& value) {
                                                          std::lock_guard<std::mutex> hold(lock);
                                                          events.emplace_back().CopyFrom(value);
                                                      });
        };
        bool signalled = false;
        steps.initRemotingServer = [&, startServer = steps.initRemotingServer] {
            const bool ok = startServer();
            port = app->GetAppPort();
            signalled = true;
            serving.set_value(ok);
            return ok;
        };
        const AppRunResult result = app->Run();
        if (!signalled) {
            ADD_FAILURE() << "the App did not start (" << result.code << "): " << result.message;
            serving.set_value(false);
        }
    }
    static constexpr uint32_t kEventWatchId = 4242;

    std::string folder;
    // Made, run and destroyed on `runner`; set before Start returns.
    std::unique_ptr<App> app;
    std::unique_ptr<AppAssembly> assembly;
    std::vector<std::unique_ptr<RemoteAppModule>> kept;
    uint16_t port = 0;
    std::thread runner;
    std::promise<void> runEnd;
    std::shared_future<void> runEnded;
    int calls = 0;
    mutable std::mutex lock;  // events and released
    std::condition_variable releasedChanged;
    bool released = false;
    std::vector<BindingProperty> events;
};

}  // namespace Vesk::Client::Testing
