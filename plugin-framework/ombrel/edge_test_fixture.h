// Test support for the product plug-in base: resource plug-ins standing in for the plug-ins that
// serve sessions, tokens, configuration and settings; an edge-service stand-in over TLS on
// 127.0.0.1; a web-request entry of the CoreApi table that runs real HTTPS requests through the
// foundation HttpClient; and a fixture that connects a test plug-in to all of them through the
// real scheduler. Only tests include this header.
#pragma once

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin-manager/web_request_records.h"

#include "foundation/http/http_client.h"
#include "plugin-framework/ombrel/ombrel_plugin.h"
#include "plugin-manager/testing/module_test_core.h"
#include "plugin-manager/testing/module_test_plugin.h"
#include "plugin-manager/plugin_routes.h"
#include "remoting/formats/json_conversion.h"
#include "test-support/http_exchange.h"
#include "test-support/loopback_server.h"
#include "test-support/test_ca.h"
#include "test-support/wait.h"

namespace Vesk::Client::Testing {

using Vesk::Testing::Connection;
using Vesk::Testing::LoopbackServer;
using Vesk::Testing::ServerCertificate;
using Vesk::Testing::TestCertificateAuthority;
using Vesk::Testing::TlsServerOptions;
using Vesk::Testing::WaitFor;

// Serves GET "/<short name>/{+path}" from a table of values and publishes every change.
class ResourcePlugin : public PluginAppModule {
public:
    void RegisterApi() override
    {
        const std::string prefix = "/" + GetNames().shortName + "/{+path}";
        RegisterRest<RemotingResult(const RemotingRequest*, const std::string&)>(
            *this, kHttpMethodGet, prefix,
            [this](const RemotingRequest*, const std::string& path) {
                const std::string uri = "/" + GetNames().shortName + "/" + path;
                std::lock_guard<std::mutex> hold(lock);
                auto value = values.find(uri);
                if (value == values.end())
                    return RemotingResult(BindingResult::Failed("no value at " + uri));
                return RemotingResult(BindingProperty(value->second));
            })
            .AddPathArgument("path");
    }
    // Run on this plug-in's queue.
    void Set(const std::string& uri, const BindingProperty& value)
    {
        bool existed = false;
        {
            std::lock_guard<std::mutex> hold(lock);
            existed = values.count(uri) != 0;
            values[uri] = value;
        }
        NotifyResourceValue(existed ? PluginResourceEventType::Update : PluginResourceEventType::Create, uri, value);
    }
    void Erase(const std::string& uri)
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            values.erase(uri);
        }
        PublishResourceDeleted(uri);
    }
    // Before start: a value served from the first read on.
    void Preset(const std::string& uri, const BindingProperty& value)
    {
        std::lock_guard<std::mutex> hold(lock);
        values[uri] = value;
    }

private:
    std::mutex lock;
    std::map<std::string, BindingProperty> values;
};

template <typename T>
T* CreatePlugin(const char* shortName)
{
    auto* plugin = new T;
    const AppModuleStartupInfo info;
    plugin->SetStartupInfo(info);
    PluginFactoryResult out;
    PluginAppModule::RegisterPlugin(plugin, &out, shortName);
    return static_cast<T*>(out.plugin);
}

// One request as the edge stand-in received it.
struct EdgeExchange {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;
    std::string body;
};
struct EdgeReply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// A TLS HTTP/1.1 server on 127.0.0.1 that answers every request through `answer` and keeps a log.
class EdgeStandIn {
public:
    using Answer = std::function<EdgeReply(const EdgeExchange&, int index)>;

    EdgeStandIn()
        : certificate(TestCertificateAuthority::Shared().IssueServerCertificate()),
          server([this](Connection& connection) { Serve(connection); },
                 TlsServerOptions::From(certificate, {"http/1.1"}))
    {
    }
    void SetAnswer(Answer next)
    {
        std::lock_guard<std::mutex> hold(lock);
        answer = std::move(next);
    }
    std::vector<EdgeExchange> Log()
    {
        std::lock_guard<std::mutex> hold(lock);
        return log;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> hold(lock);
        return log.size();
    }
    std::string BaseUrl() const { return "https://127.0.0.1:" + std::to_string(server.Port()); }
    const std::string& CaPem() const { return certificate.caCertificatePem; }

private:
    void Serve(Connection& connection)
    {
        while (auto request = Vesk::Testing::ReadHttpRequest(connection)) {
            EdgeExchange exchange{request->method, request->target, request->headers, request->body};
            Answer current;
            int index = 0;
            {
                std::lock_guard<std::mutex> hold(lock);
                index = static_cast<int>(log.size());
                log.push_back(exchange);
                current = answer;
            }
            EdgeReply reply = current ? current(exchange, index) : EdgeReply{404, "", {}};
            std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\n";
            for (const auto& [headerName, value] : reply.headers)
                text += headerName + ": " + value + "\r\n";
            text += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
            if (!connection.Write(text))
                return;
        }
    }

    ServerCertificate certificate;
    std::mutex lock;
    Answer answer;
    std::vector<EdgeExchange> log;
    LoopbackServer server;
};

// The process's web-request entry for tests: real requests through one HttpClient.
struct TestWebRequests {
    static HttpClient*& Client()
    {
        static HttpClient* client = nullptr;
        return client;
    }
    static void Release(CoreApiExternalWebResult* result)
    {
        if (result == nullptr)
            return;
        for (uint64_t i = 0; i < 2 * result->headerPairCount; ++i)
            std::free(const_cast<char*>(result->headerPairs[i]));
        std::free(const_cast<char**>(result->headerPairs));
        std::free(const_cast<char*>(result->text));
        *result = CoreApiExternalWebResult{};
    }
    static void Fill(CoreApiExternalWebResult* result, const HttpResponse& response)
    {
        const bool answered = response.status > 0 && !response.cancelled;
        result->transferResult = answered ? 0 : response.cancelled ? -1 : response.curlCode == 28 ? 2 : 1;
        result->httpStatus = response.status;
        result->transportError = static_cast<uint32_t>(response.curlCode);
        const std::string& text = answered ? response.body : response.error;
        result->text = strndup(text.data(), text.size());
        result->textLength = static_cast<uint32_t>(text.size());
        if (answered && !response.headers.empty()) {
            auto** pairs = static_cast<char**>(std::calloc(2 * response.headers.size(), sizeof(char*)));
            size_t i = 0;
            for (const auto& [headerName, value] : response.headers) {
                pairs[i++] = strdup(headerName.c_str());
                pairs[i++] = strdup(value.c_str());
            }
            result->headerPairs = pairs;
            result->headerPairCount = response.headers.size();
        }
    }
    static void Entry(CoreApiFunctionTable::Table, CoreApiExternalWebResult* result,
                      const CoreApiExternalWebRequest* request)
    {
        *result = CoreApiExternalWebResult{};
        result->release = &Release;
        HttpRequest http;
        http.method = HttpMethodName(request->method);
        http.url = request->url != nullptr ? request->url : "";
        for (uint64_t i = 0; i < request->headerPairCount; ++i)
            http.headers.emplace_back(request->headerPairs[2 * i], request->headerPairs[2 * i + 1]);
        if (request->body != nullptr)
            http.body.assign(request->body, static_cast<size_t>(request->bodyLength));
        http.timeoutSeconds = request->timeoutSeconds > 0 ? request->timeoutSeconds : 30;
        http.followRedirects = false;
        if (request->completion != nullptr) {
            auto completion = request->completion;
            void* user = request->userData;
            http.onComplete = [completion, user, result](HttpResponse&& response) {
                Fill(result, response);
                completion(user, result);
            };
            Client()->Send(std::move(http));
            return;
        }
        HttpRequestHandle handle = Client()->Send(std::move(http));
        Fill(result, handle.result.Get());
    }
};

// The stand-ins of the plug-ins an edge client reads from.
inline const char* const kResourceShortNames[] = {"qzv-ombrel-session", "qzv-client-config", "qzv-platform-config",
                                                  "qzv-login",          "qzv-vxj-auth",      "data-store"};

// Connects `Plugin` (an OmbrelPlugin) with the resource plug-ins and the edge stand-in. Values
// preset with Preset() before Start() are served from the first read.
template <typename Plugin>
class EdgePluginFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = std::make_unique<RemotingServer>();
        server->InitBuiltins();
        HttpClientOptions options;
        options.trustedCertificatesPem = edge.CaPem();
        http = std::make_unique<HttpClient>(options);
        TestWebRequests::Client() = http.get();
        core = std::make_unique<ModuleTestCore>(*server);
        std::vector<std::string> dependencies;
        for (const char* shortName : kResourceShortNames) {
            ResourcePlugin* resource = CreatePlugin<ResourcePlugin>(shortName);
            resources[shortName] = &core->Add(resource, {});
            dependencies.push_back(std::string("vqx-be-") + shortName);
        }
        plugin = CreatePlugin<Plugin>("test-edge");
        pluginContext = &core->Add(plugin, dependencies);
        pluginContext->holder.table.webRequest = &TestWebRequests::Entry;
        SetLogWriter(&CaptureLogLine);
        {
            std::lock_guard<std::mutex> hold(LogLock());
            LogLines().clear();
        }
    }
    void TearDown() override
    {
        if (std::getenv("EDGE_TEST_LOG") != nullptr)
            for (const std::string& line : Log())
                std::fprintf(stderr, "log: %s\n", line.c_str());
        Stop();
        SetLogWriter(nullptr);
    }
    void Stop()
    {
        if (core)
            core->Stop();
        core.reset();
        http.reset();
        TestWebRequests::Client() = nullptr;
    }
    bool Start() { return core->Start(); }

    ResourcePlugin& Resource(const std::string& shortName)
    {
        return *static_cast<ResourcePlugin*>(resources.at(shortName)->plugin);
    }
    void Preset(const std::string& uri, const BindingProperty& value)
    {
        Resource(uri.substr(1, uri.find('/', 1) - 1)).Preset(uri, value);
    }
    // Publishes a value from the serving plug-in's queue.
    void Publish(const std::string& uri, const BindingProperty& value)
    {
        const std::string shortName = uri.substr(1, uri.find('/', 1) - 1);
        ASSERT_TRUE(core->RunOn(*resources.at(shortName), [&] { Resource(shortName).Set(uri, value); }));
    }
    void Remove(const std::string& uri)
    {
        const std::string shortName = uri.substr(1, uri.find('/', 1) - 1);
        ASSERT_TRUE(core->RunOn(*resources.at(shortName), [&] { Resource(shortName).Erase(uri); }));
    }
    // Runs on the test plug-in's queue and waits.
    void OnPlugin(std::function<void()> body) { ASSERT_TRUE(core->RunOn(*pluginContext, std::move(body))); }
    // Polls a condition on the plug-in's queue until it holds (at most 10 s).
    bool WaitOnPlugin(std::function<bool()> condition)
    {
        return WaitFor(
            [&] {
                bool result = false;
                core->RunOn(*pluginContext, [&] { result = condition(); });
                return result;
            },
            std::chrono::seconds(10));
    }
    static std::vector<std::string> Log()
    {
        std::lock_guard<std::mutex> hold(LogLock());
        return LogLines();
    }
    static size_t CountLog(const std::string& part)
    {
        size_t count = 0;
        for (const std::string& line : Log())
            count += line.find(part) != std::string::npos ? 1 : 0;
        return count;
    }

    static BindingProperty Text(const std::string& text)
    {
        BindingProperty value;
        value.SetString(text);
        return value;
    }
    static BindingProperty Bool(bool flag)
    {
        BindingProperty value;
        value.SetBool(flag);
        return value;
    }
    static BindingProperty Json(const std::string& text) { return ParseJsonToBindingProperty(text).value; }

    EdgeStandIn edge;
    std::unique_ptr<RemotingServer> server;
    std::unique_ptr<HttpClient> http;
    std::unique_ptr<ModuleTestCore> core;
    std::map<std::string, TestPluginContext*> resources;
    Plugin* plugin = nullptr;
    TestPluginContext* pluginContext = nullptr;
};

// Client-config keys as the client-config plug-in serves them.
inline std::string ClientConfigUri(const std::string& key)
{
    return "/qzv-client-config/v3/client-config/" + key;
}

}  // namespace Vesk::Client::Testing
