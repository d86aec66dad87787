// The repair request to the launcher client, against a fake launcher on 127.0.0.1 over TLS.
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "app/app.h"
#include "foundation/encodings.h"
#include "test-support/loopback_server.h"
#include "test-support/test_ca.h"

namespace Vesk::Client {
namespace {

// Answers every request with 200 and keeps its head and body.
struct FakeLauncher {
    std::mutex lock;
    std::string head;
    std::string body;
    Vesk::Testing::ServerCertificate certificate = Vesk::Testing::TestCertificateAuthority::Shared().IssueServerCertificate();
    Vesk::Testing::LoopbackServer server{[this](Vesk::Testing::Connection& connection) {
                                       std::optional<std::string> requestHead = connection.ReadUntil("\r\n\r\n");
                                       if (!requestHead)
                                           return;
                                       size_t length = 0;
                                       const size_t at = requestHead->find("Content-Length: ");
                                       if (at != std::string::npos)
                                           length = std::stoul(requestHead->substr(at + 16));
                                       std::optional<std::string> requestBody = connection.ReadExactly(length);
                                       {
                                           std::lock_guard<std::mutex> hold(lock);
                                           head = *requestHead;
                                           body = requestBody.value_or("");
                                       }
                                       connection.Write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
                                   },
                                   Vesk::Testing::TlsServerOptions::From(certificate)};
};

AppOptions Options(bool developer)
{
    AppOptions options;
    options.applicationName = "TestApp";
    options.arguments = {"--headless"};
    options.developerFeatures = developer;
    return options;
}

TEST(LauncherRepairTest, SendsThePutWithBasicAuthAndTheRepairCode)
{
    FakeLauncher launcher;
    App app(Options(false), nullptr, nullptr, nullptr);
    app.SetLauncherTrustedCertificates(launcher.certificate.caCertificatePem);
    app.RequestLauncherRepair("app_run", launcher.server.Port(), std::string("s3cret"), true);

    std::lock_guard<std::mutex> hold(launcher.lock);
    EXPECT_EQ(launcher.head.rfind("PUT /product-integration/v1/app-repair/apply HTTP/1.1\r\n", 0), 0u)
        << launcher.head;
    const std::string credentials = Base64Encode(std::string("vesk:s3cret"));
    EXPECT_NE(launcher.head.find("Authorization: Basic " + credentials + "\r\n"), std::string::npos)
        << launcher.head;
    EXPECT_NE(launcher.head.find("content-type: application/json\r\n"), std::string::npos) << launcher.head;
    EXPECT_EQ(launcher.body, R"({"repairCode":"integrity_check_failed"})");
}

TEST(LauncherRepairTest, NothingIsSentWithoutPermissionPortOrToken)
{
    struct Row {
        const char* name;
        bool developer;
        bool allowed;
        bool withPort;
        std::optional<std::string> token;
    };
    const Row rows[] = {
        {"not allowed (partner layout)", false, false, true, std::string("t")},
        {"developer options on", true, true, true, std::string("t")},
        {"no port", false, true, false, std::string("t")},
        {"no token", false, true, true, std::nullopt},
        {"empty token", false, true, true, std::string()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeLauncher launcher;
        App app(Options(row.developer), nullptr, nullptr, nullptr);
        app.SetLauncherTrustedCertificates(launcher.certificate.caCertificatePem);
        std::optional<uint16_t> port;
        if (row.withPort)
            port = launcher.server.Port();
        app.RequestLauncherRepair("plugin_validation", port, row.token, row.allowed);
        EXPECT_EQ(launcher.server.AcceptedCount(), 0);
    }
}

}  // namespace
}  // namespace Vesk::Client

namespace Vesk::Client {
namespace {

TEST(LauncherRepairTest, SendsThePatcherOperationEventEvenWhenNoRequestGoesOut)
{
    App app(Options(false), nullptr, nullptr, nullptr);
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> events;
    app.Steps().sendTelemetryEvent = [&](const std::string& name, const std::map<std::string, std::string>& fields) {
        events.emplace_back(name, fields);
    };
    app.RequestLauncherRepair("plugin_validation", std::nullopt, std::nullopt, false);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "mupa__patcher_operation");
    const std::map<std::string, std::string> expected{{"patcher", "chunking"},
                                                      {"operation_type", "startup"},
                                                      {"success", "failure"},
                                                      {"failure_identifier", "plugin_validation"}};
    EXPECT_EQ(events[0].second, expected);
}

}  // namespace
}  // namespace Vesk::Client
