// The ready-made module services: telemetry and uptime requests, settings, directory listings, the
// boundary record of an outgoing web request and the test for calls from outside.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin-manager/testing/module_test_plugin.h"
#include "remoting/bindings/remoting_request.h"
#include "test-support/temp_dir.h"

namespace Vesk::Client::Testing {
namespace {

class ServicesTest : public ModuleFixture {
protected:
    void SetUp() override
    {
        ModuleFixture::SetUp();
        Connect();
        core.onRequest = [this](RemotingBindingResult* result, const RemotingBindingRequest*) {
            if (answerStatus != 0)
                RecordingCore::AnswerError(result, answerStatus, "refused");
            else
                RecordingCore::AnswerValue(result, answerValue);
        };
    }
    std::string LastRequest() const { return core.requests.empty() ? "" : core.requests.back(); }

    int32_t answerStatus = 0;
    BindingProperty answerValue;
};

TEST_F(ServicesTest, TelemetryAndUptimeRequestsNameTheirRoutes)
{
    AppModuleTelemetryEventSender& sender = *plugin->GetTelemetryEventSender();
    AppModuleUptimeNotifier uptime(*plugin);
    const TelemetryEventData data{{"a", "1"}, {"b", "two"}};
    struct Row {
        const char* name;
        std::function<void()> send;
        std::string request;
        BindingProperty body;
    };
    BindingProperty dataValue = BindingProperty::NewStructure();
    dataValue["a"].SetString("1");
    dataValue["b"].SetString("two");
    BindingProperty diagnostic = BindingProperty::NewStructure();
    diagnostic["key"].SetString("k");
    diagnostic["value"].SetString("v");
    BindingProperty success = BindingProperty::NewStructure();
    success["availabilityItemName"].SetString("login");
    BindingProperty failure = BindingProperty::NewStructure();
    failure["availabilityItemName"].SetString("login");
    failure["failureInfo"].SetString("timeout");
    const auto post = [](const std::string& path) { return std::to_string(kHttpMethodPost) + " " + path; };
    const Row rows[] = {
        {"event", [&] { (void)sender.SendEvent("boot", data); }, post("/telemetry/v1/events/boot"), dataValue},
        {"event v3", [&] { sender.SendEventV3("boot", data); }, post("/telemetry/v3/events/boot"), dataValue},
        {"event once", [&] { sender.SendEventOnce("a", "b", data); }, post("/telemetry/v3/events-once/a/b"), dataValue},
        {"common data", [&] { sender.PostTelemetryCommonData("region", "NA"); }, post("/telemetry/v1/common-data/region"),
         Text("NA")},
        {"string diagnostic", [&] { sender.AddSliStringDiagnostic("k", "v"); },
         std::to_string(kHttpMethodPatch) + " /telemetry/v3/slis/add-string-diagnostic", diagnostic},
        {"success", [&] { uptime.NotifySuccess("login"); }, post("/telemetry/v3/uptime-tracking/notify-success"),
         success},
        {"failure", [&] { uptime.NotifyFailure("login", "timeout"); },
         post("/telemetry/v3/uptime-tracking/notify-failure"), failure},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        core.requestBodies.clear();
        row.send();
        EXPECT_EQ(LastRequest(), row.request);
        ASSERT_EQ(core.requestBodies.size(), 1u);
        EXPECT_EQ(core.requestBodies[0].ToString(), row.body.ToString());
    }

    // SendEvent's future is ready with the outcome.
    answerStatus = 500;
    std::future<MaybeType<Failure, void>> outcome = sender.SendEvent("boot", data);
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_TRUE(outcome.get().IsFailed());
}

TEST_F(ServicesTest, SettingsGoThroughTheDataStore)
{
    answerValue.SetBool(true);
    MaybeType<Failure, BindingProperty> install = plugin->GetInstallSetting("patcher/game_patcher_available");
    EXPECT_EQ(LastRequest(), std::to_string(kHttpMethodGet) + " /data-store/v1/install-settings/patcher/game_patcher_available");
    ASSERT_FALSE(install.IsFailed());
    EXPECT_EQ(install.GetValue().ToString(), "true");
    (void)plugin->GetSystemSetting("region_data");
    EXPECT_EQ(LastRequest(), std::to_string(kHttpMethodGet) + " /data-store/v1/system-settings/region_data");

    BindingProperty value;
    value.SetSigned(3);
    EXPECT_TRUE(plugin->SetInstallSetting("x/y", value));
    EXPECT_EQ(LastRequest(), std::to_string(kHttpMethodPost) + " /data-store/v1/install-settings/x/y");
    EXPECT_EQ(core.requestBodies.back().ToString(), "3");
    answerStatus = 403;
    EXPECT_FALSE(plugin->SetInstallSetting("x/y", value));
    EXPECT_TRUE(plugin->GetInstallSetting("x").IsFailed());
}

TEST(ModuleServices, NormalizeDirectoryPath)
{
    const std::pair<const char*, const char*> rows[] = {
        {"C:\\Games\\\\Data", "C:/Games/Data/"}, {"\\\\server\\share", "\\\\server/share/"},
        {"\\\\host\\share\\dir", "\\\\host/share/dir/"}, {"/a//b///", "/a/b/"}, {"", ""}, {"a", "a/"},
    };
    for (const auto& [input, expected] : rows) {
        SCOPED_TRACE(input);
        std::string text = input;
        NormalizeDirectoryPath(text);
        EXPECT_EQ(text, expected);
    }
}

TEST(ModuleServices, ListFilesMatchingTheWholePath)
{
    Vesk::Testing::TempDir dir;
    dir.WriteFile("v/a.webm", "12345");
    dir.WriteFile("v/a.webm.part", "x");
    dir.WriteFile("v/sub/b.webm", "x");
    dir.WriteFile("v/.hidden", "x");
    const std::string top = dir.Path() + "/v";
    const auto names = [&](const std::vector<FileEntry>& entries) {
        std::vector<std::string> paths;
        for (const FileEntry& entry : entries)
            paths.push_back(entry.path.substr(top.size() + 1));
        std::sort(paths.begin(), paths.end());
        return paths;
    };
    struct Row {
        const char* pattern;
        bool recursive;
        std::vector<std::string> found;
    };
    const Row rows[] = {
        {"", false, {".hidden", "a.webm", "a.webm.part"}},
        {"", true, {".hidden", "a.webm", "a.webm.part", "sub/b.webm"}},
        {".*\\.webm$", true, {"a.webm", "sub/b.webm"}},
        {"a\\.webm", true, {}},  // the whole path must match
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.pattern) + (row.recursive ? " recursive" : ""));
        std::vector<FileEntry> entries;
        ASSERT_TRUE(ListFilesMatching(top, row.pattern, row.recursive, entries));
        EXPECT_EQ(names(entries), row.found);
    }
    std::vector<FileEntry> entries;
    ASSERT_TRUE(ListFilesMatching(top + "\\", ".*/a\\.webm", false, entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].path, top + "/a.webm");
    EXPECT_EQ(entries[0].size, 5u);
    EXPECT_GT(entries[0].lastWriteTime, 116444736000000000ULL);  // after 1970
    EXPECT_EQ(entries[0].attributes & 0x10u, 0u);

    EXPECT_FALSE(ListFilesMatching(dir.Path() + "/missing", "", true, entries));
    EXPECT_FALSE(ListFilesMatching(top, "([", true, entries));  // not an expression: nothing listed
}

TEST_F(ServicesTest, WebRequestRecordsGetOneUserAgent)
{
    struct Row {
        const char* name;
        std::map<std::string, std::string> headers;
        std::vector<std::string> pairs;
    };
    const std::string agent = plugin->GetUserAgent();
    const Row rows[] = {
        {"none", {}, {"user-agent", agent}},
        {"other headers", {{"accept", "x"}}, {"user-agent", agent, "accept", "x"}},
        {"its own agent", {{"User-Agent", "mine"}, {"accept", "x"}}, {"User-Agent", "mine", "accept", "x"}},
        {"any case", {{"USER-AGENT", "mine"}}, {"USER-AGENT", "mine"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AppModule::ExternalWebRequest request;
        request.method = kHttpMethodPost;
        request.url = "https://example.test/x";
        request.headers = row.headers;
        request.body = "abc";
        request.timeoutSeconds = 7;
        request.flag = true;
        CoreApiExternalWebRequest out;
        std::vector<const char*> pairs;
        plugin->ToCoreApiExternalWebRequest(request, out, pairs);
        std::vector<std::string> texts;
        for (uint64_t i = 0; i < out.headerPairCount * 2; ++i)
            texts.emplace_back(out.headerPairs[i]);
        EXPECT_EQ(texts, row.pairs);
        EXPECT_EQ(out.method, kHttpMethodPost);
        EXPECT_STREQ(out.url, "https://example.test/x");
        EXPECT_EQ(std::string(out.body, static_cast<size_t>(out.bodyLength)), "abc");
        EXPECT_EQ(out.timeoutSeconds, 7);
        EXPECT_TRUE(out.finalFlag);
    }
    AppModule::ExternalWebRequest odd;
    odd.method = 42;
    CoreApiExternalWebRequest out;
    std::vector<const char*> pairs;
    plugin->ToCoreApiExternalWebRequest(odd, out, pairs);
    EXPECT_EQ(out.method, 0);
}

TEST_F(ServicesTest, RequestsFromOutsideCarryHeaders)
{
    EXPECT_TRUE(IsRequestFromOutside(*plugin, nullptr));
    HttpBaseTransportRequest local;
    EXPECT_FALSE(IsRequestFromOutside(*plugin, &local));
    HttpBaseTransportRequest outside;
    outside.headers["host"] = "127.0.0.1";
    EXPECT_TRUE(IsRequestFromOutside(*plugin, &outside));
}

}  // namespace
}  // namespace Vesk::Client::Testing
