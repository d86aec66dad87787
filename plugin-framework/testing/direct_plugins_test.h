// Test support: plug-ins on the real scheduler with the test dispatcher of direct requests, for the
// tests of direct requests that need a manager to misbehave (refused or unqueued jobs). Only tests
// include this header.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin-framework/direct/direct_request.h"
#include "plugin-framework/testing/scoped_direct_deadline.h"
#include "plugin-manager/testing/direct_test_dispatcher.h"
#include "plugin-manager/testing/module_test_plugin.h"
#include "remoting/server/remoting_server.h"
#include "test-support/wait.h"

namespace Vesk::Client::Testing {

// A registered plug-in of the given short name.
template <typename T = PluginAppModule>
T* MakeTestPlugin(const char* shortName)
{
    auto* plugin = new T;
    PluginFactoryResult out;
    PluginAppModule::RegisterPlugin(plugin, &out, shortName);
    return plugin;
}

// Plug-ins added with their declared dependencies (full names), started on the scheduler with
// direct requests and the log captured.
class DirectPluginsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.Initialize();
        core = std::make_unique<ModuleTestCore>(server);
        dispatcher = std::make_unique<DirectTestDispatcher>(*core);
        baseline = DirectRequestCore::LiveCount();
    }
    void TearDown() override
    {
        core->Stop();  // un-initialises and deletes the plug-ins
        dispatcher.reset();
        core.reset();
        SetLogWriter(nullptr);
        EXPECT_TRUE(WaitForNoContexts());
    }

    TestPluginContext& Add(PluginAppModule* plugin, std::vector<std::string> dependencies)
    {
        TestPluginContext& context = core->Add(plugin, std::move(dependencies));
        pending.push_back(&context);
        return context;
    }
    // Adds the "direct" queue, gives every plug-in the dispatcher and starts them.
    void Start()
    {
        dispatcher->AddDirectQueue();
        for (TestPluginContext* context : pending)
            dispatcher->Install(*context);
        // After every plug-in exists: creating the process logger installs its own writer.
        SetLogWriter(&CaptureLogLine);
        TakeLog();
        ASSERT_TRUE(core->Start());
    }
    // Runs the body as a job of the plug-in's queue and waits for it.
    void On(TestPluginContext& context, std::function<void()> body) { ASSERT_TRUE(core->RunOn(context, std::move(body))); }

    bool WaitForNoContexts()
    {
        return Vesk::Testing::WaitFor([this] { return DirectRequestCore::LiveCount() == baseline; },
                                      std::chrono::seconds(10));
    }

    static std::vector<std::string> TakeLog()
    {
        std::lock_guard<std::mutex> hold(LogLock());
        std::vector<std::string> lines;
        lines.swap(LogLines());
        return lines;
    }
    static bool LogHas(const std::string& part)
    {
        std::lock_guard<std::mutex> hold(LogLock());
        for (const std::string& line : LogLines()) {
            if (line.find(part) != std::string::npos)
                return true;
        }
        return false;
    }
    static std::string MessageOf(const Failure& failure) { return failure.HasMessage() ? failure.GetMessage() : ""; }

    RemotingServer server;
    std::unique_ptr<ModuleTestCore> core;
    std::unique_ptr<DirectTestDispatcher> dispatcher;
    std::vector<TestPluginContext*> pending;
    size_t baseline = 0;
};

}  // namespace Vesk::Client::Testing
