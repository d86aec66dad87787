// Test support: a plug-in with one declared record type, registered and connected to a
// RecordingCore, and a capture of the log lines. Only tests include this header.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/conversion/field_converters.h"
#include "foundation/log_message.h"
#include "plugin-manager/plugin_app_module.h"
#include "plugin-manager/testing/recording_core.h"

namespace Vesk::Client::Testing {

struct TestItem {
    std::string name;
    int32_t count = 0;
};

// Never declared anywhere: converting it fails.
struct UndeclaredItem {
    int32_t value = 0;
};

class UnitPlugin : public PluginAppModule {
public:
    // What un-initialisation sets first.
    void MarkStopping() { stopping = true; }
    void RegisterApi() override
    {
        GetBindingManager()
            ->DeclareType(sizeof(TestItem), "TestItem", StaticType::Id<TestItem>(), false)
            .AddField("name", &TestItem::name)
            .AddField("count", &TestItem::count);
    }
};

inline std::mutex& LogLock()
{
    static std::mutex lock;
    return lock;
}
inline std::vector<std::string>& LogLines()
{
    static std::vector<std::string> lines;
    return lines;
}
inline void CaptureLogLine(uint32_t, uint64_t, const char* format, va_list args)
{
    char buffer[2048];
    vsnprintf(buffer, sizeof(buffer), format, args);
    std::lock_guard<std::mutex> hold(LogLock());
    LogLines().push_back(buffer);
}

// A registered and connected UnitPlugin (module id 7) with the log captured.
class ModuleFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        plugin = new UnitPlugin;
        PluginFactoryResult out;
        PluginAppModule::RegisterPlugin(plugin, &out, "test-unit");
        SetLogWriter(&CaptureLogLine);
        TakeLog();
    }
    void TearDown() override
    {
        if (plugin != nullptr)
            PluginAppModule::UninitPluginEntry(plugin);
        SetLogWriter(nullptr);
    }
    void Connect() { ASSERT_TRUE(core.Connect(*plugin, 7)); }

    static std::vector<std::string> TakeLog()
    {
        std::lock_guard<std::mutex> hold(LogLock());
        std::vector<std::string> lines;
        lines.swap(LogLines());
        return lines;
    }
    static bool LogHas(const std::vector<std::string>& lines, const std::string& part)
    {
        for (const std::string& line : lines) {
            if (line.find(part) != std::string::npos)
                return true;
        }
        return false;
    }

    static BindingProperty Text(const std::string& text)
    {
        BindingProperty value;
        value.SetString(text);
        return value;
    }
    static BindingProperty ItemValue(const std::string& itemName, int64_t count)
    {
        BindingProperty value = BindingProperty::NewStructure();
        value["name"].SetString(itemName);
        value["count"].SetSigned(count);
        return value;
    }
    static BindingProperty EventValue(const std::string& uri, const char* type, const BindingProperty& data)
    {
        BindingProperty value = BindingProperty::NewStructure();
        value["uri"].SetString(uri);
        value["eventType"].SetString(type);
        value["data"] = data;
        return value;
    }

    RecordingCore core;
    UnitPlugin* plugin = nullptr;
};

}  // namespace Vesk::Client::Testing
