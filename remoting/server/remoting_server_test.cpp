// The server over real loopback sockets: a line-based test transport, a dispatcher thread standing
// in for the application's scheduler, and functions registered on the server itself.
#include "remoting/server/remoting_server.h"
#include "remoting/server/testing/remoting_test_dispatcher.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/conversion/function_registration.h"
#include "foundation/testing/startup_log_capture.h"
#include "remoting/bindings/remoting_registration.h"
#include "test-support/loopback_client.h"
#include "test-support/process_memory.h"
#include "test-support/wait.h"

namespace Vesk {
namespace {

using Testing::TcpClient;
using Testing::WaitFor;
using namespace std::chrono_literals;

// A gate that blocked threads wait at until the test opens it.
class Gate {
public:
    void Open() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    void Pass() {
        std::unique_lock lock(mutex);
        ++waiting;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
        --waiting;
    }
    int Waiting() {
        std::lock_guard lock(mutex);
        return waiting;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int waiting = 0;
};

using Dispatcher = Testing::RemotingTestDispatcher;

BindingProperty Text(const std::string& text) {
    BindingProperty value;
    value.SetString(text);
    return value;
}

BindingProperty Number(int64_t number) {
    BindingProperty value;
    value.SetSigned(number);
    return value;
}

std::string ValueText(const BindingProperty& value) {
    static const std::string kNone;
    if (value.IsString()) {
        return value.GetStringOr(kNone);
    }
    if (value.IsInteger()) {
        return std::to_string(value.GetIntegerOr(0));
    }
    return value.IsEmpty() ? "-" : "?";
}

// The test protocol: the client opens with "TEST\n" and is greeted "HELLO <protocol> <id>". Then,
// one command a line: "CALL <function> [argument]" answers "RESULT ok|fail <status> <text>";
// "SUB <event>" subscribes ("SUBSCRIBED"), events arrive as "EVENT <name> <value>"; "AUTH <user>"
// admits the connection ("AUTHED"); "STALL" blocks the Remoting thread at the transport's gate;
// "QUIT" ends the transport.
class LineTransport : public RemotingTransport {
public:
    explicit LineTransport(Gate* stallGate) : stallGate(stallGate) {}

    void OnData(std::vector<RemotingFunctionCall*>& calls, std::vector<uint8_t>& output, uint64_t&, bool&,
                const uint8_t* data, size_t length) override {
        pending.append(reinterpret_cast<const char*>(data), length);
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            HandleLine(line, output);
        }
        Write(output, written);
        written.clear();
        TakeReadyCalls(calls);
    }

    void DeliverEvent(const RemotingQueuedEvent& event) override {
        written += "EVENT " + event.event->name + " " + ValueText(event.deliveryValue) + "\n";
    }

    bool CallFinished(RemotingFunctionCall* call) override {
        const RemotingResult& result = call->result;
        const std::string text = result.IsOk() ? ValueText(result.value) : result.GetErrorMessage();
        written += "RESULT " + std::string(result.IsOk() ? "ok " : "fail ") +
                   std::to_string(result.GetResponseInfo().statusCode) + " " + text + "\n";
        return RemotingTransport::CallFinished(call);
    }

private:
    static void Write(std::vector<uint8_t>& output, const std::string& text) {
        output.insert(output.end(), text.begin(), text.end());
    }

    void HandleLine(const std::string& line, std::vector<uint8_t>& output) {
        RemotingServer& server = *GetServer();
        const size_t space = line.find(' ');
        const std::string command = line.substr(0, space);
        const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (command == "TEST") {
            written += "HELLO " + GetProtocolName() + " " + std::to_string(GetConnectionId()) + "\n";
        } else if (command == "CALL") {
            MakeCall(server, rest);
        } else if (command == "SUB") {
            Subscribe(server.FindEvent(rest), 0);
            written += "SUBSCRIBED\n";
        } else if (command == "AUTH") {
            server.AdmitConnection(*this, rest);
            written += "AUTHED\n";
        } else if (command == "STALL") {
            Write(output, "STALLING\n");
            stallGate->Pass();
        } else if (command == "QUIT") {
            OnClose();
        }
    }

    void MakeCall(RemotingServer& server, const std::string& text) {
        const size_t space = text.find(' ');
        BindingFunction* function = server.FindFunction(text.substr(0, space));
        if (function == nullptr) {
            written += "UNKNOWN\n";
            return;
        }
        auto* call = new RemotingFunctionCall();
        call->function = function;
        call->functionInfo = server.FindFunctionInfo(function);
        call->connectionId = GetConnectionId();
        auto* request = new RemotingRequest();
        request->transport = this;
        request->connectionId = static_cast<int32_t>(GetConnectionId());
        request->uri = text;
        if (space != std::string::npos) {
            request->arguments.emplace_back();
            request->arguments.back().SetString(text.substr(space + 1));
        }
        call->request = request;
        call->requestType = StaticType::Id<RemotingRequest>();
        std::vector<const BindingProperty*> values;
        for (const BindingProperty& value : request->arguments) {
            values.push_back(&value);
        }
        BindingResult status;
        call->arguments = call->functionInfo != nullptr
                              ? call->functionInfo->caller->CreateArguments(status, values, call->connectionId)
                              : function->caller->PrepareArguments(status, values);
        if (!status.IsOk()) {
            call->result = std::move(status);
        }
        SubmitCall(call);
    }

    Gate* stallGate;
    std::string pending;
    std::string written;
};

class LineTransportFactory : public RemotingTransportFactory {
public:
    // `knowsPrefixes`: tells that bytes which do not begin "TEST\n" never will.
    LineTransportFactory(std::string protocol, uint8_t priority, Gate* stallGate, bool knowsPrefixes = false)
        : protocol(std::move(protocol)), priority(priority), stallGate(stallGate), knowsPrefixes(knowsPrefixes) {}

    std::vector<std::string> ProtocolNames() const override { return {"test"}; }
    uint8_t Priority() const override { return priority; }
    void Attach(RemotingServer&) override { attached = true; }
    bool Identify(const uint8_t* data, size_t length) override {
        return length >= 5 && std::string(reinterpret_cast<const char*>(data), 5) == "TEST\n";
    }
    bool MayIdentifyLater(const uint8_t* data, size_t length) override {
        const std::string_view bytes(reinterpret_cast<const char*>(data), length);
        return !knowsPrefixes || (length < 5 && std::string_view("TEST\n").substr(0, length) == bytes);
    }
    RemotingTransport* Create(uint32_t transportId, uint32_t connectionId, const std::string& peerAddress,
                              RemotingTransport* outerTransport, RemotingServer& server) override {
        auto* transport = new LineTransport(stallGate);
        transport->Init(false, false, protocol, transportId, connectionId, peerAddress, outerTransport, &server);
        return transport;
    }

    bool attached = false;

private:
    std::string protocol;
    uint8_t priority;
    Gate* stallGate;
    bool knowsPrefixes;
};

class RemotingServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<RemotingServer>();
        ASSERT_TRUE(server->Bind("127.0.0.1", 0));
        server->Initialize();
        server->SetAdmissionTimeout(60'000'000'000);
        testEvent = server->DeclareEvent("OnTest", nullptr).event;
        RegisterRemotingFunction<RemotingResult(const RemotingRequest*, const std::string&)>(
            *server, *server, "Echo", [this](const RemotingRequest* request, const std::string& text) {
                handlerThread = std::this_thread::get_id();
                sawRequest = request != nullptr && request->transport != nullptr;
                return RemotingResult(Text(text));
            })
            .AddArgument("text", "Text to echo", kArgumentLocationAny);
        RegisterRemotingFunction<RemotingTypedResult<void>(const RemotingRequest*)>(
            *server, *server, "Missing",
            [](const RemotingRequest*) { return RemotingTypedResult<void>::NotFound("gone"); });
        RegisterRemotingFunction<RemotingResult(const HttpBaseTransportRequest*)>(
            *server, *server, "HttpOnly", [](const HttpBaseTransportRequest* request) {
                return RemotingResult(Text(request == nullptr ? "null" : "request"));
            });
        RegisterRemotingFunction<RemotingResult(const RemotingRequest*)>(
            *server, *server, "Block", [this](const RemotingRequest*) {
                blockGate.Pass();
                return RemotingResult(Text("released"));
            });
        RegisterRemotingFunction<RemotingResult(const RemotingRequest*)>(
            *server, *server, "SubscribeMe", [this](const RemotingRequest* request) {
                server->Subscribe(request->transport, testEvent);
                return RemotingResult(Text("subscribed"));
            });
        server->RegisterFunction<BindingResult(const std::string&)>(
            "Plain", [](const std::string& text) { return BindingResult(Text("plain " + text)); });
    }

    void TearDown() override {
        blockGate.Open();
        stallGate.Open();
        server.reset();
    }

    bool Start(bool withDispatcher = true) {
        auto factory = std::make_unique<LineTransportFactory>("Test", 50, &stallGate);
        server->AddTransportFactory(std::move(factory));
        if (withDispatcher) {
            server->SetRequestCallback(dispatcher.Callback());
        }
        if (!server->Start()) {
            return false;
        }
        port = ntohs(server->GetBoundAddress().sin_port);
        return port != 0;
    }

    // Connects and identifies; returns the connection id from the greeting (0 on failure).
    uint32_t Open(TcpClient& client, const std::string& protocol = "Test") {
        if (!client.Connect(port) || !client.Write("TEST\n")) {
            return 0;
        }
        const auto hello = client.ReadUntil("\n");
        const std::string prefix = "HELLO " + protocol + " ";
        if (!hello || hello->rfind(prefix, 0) != 0) {
            return 0;
        }
        return static_cast<uint32_t>(std::stoul(hello->substr(prefix.size())));
    }

    static std::string Ask(TcpClient& client, const std::string& line) {
        if (!client.Write(line + "\n")) {
            return "write failed";
        }
        const auto answer = client.ReadUntil("\n");
        return answer ? answer->substr(0, answer->size() - 1) : "no answer";
    }

    Dispatcher dispatcher;  // outlives the server: calls in flight finish before it goes
    std::unique_ptr<RemotingServer> server;
    const BindingEvent* testEvent = nullptr;
    Gate blockGate;
    Gate stallGate;
    uint16_t port = 0;
    std::atomic<bool> sawRequest{false};
    std::thread::id handlerThread;
};

TEST_F(RemotingServerTest, CallsRunOnTheDispatcherAndAnswerOnTheConnection) {
    ASSERT_TRUE(Start());
    TcpClient client;
    ASSERT_NE(Open(client), 0u);

    const struct {
        const char* line;
        const char* answer;
    } cases[] = {
        {"CALL Echo hello", "RESULT ok 0 hello"},
        {"CALL Missing", "RESULT fail 404 gone"},
        // A handler of another request type gets no request from this transport.
        {"CALL HttpOnly", "RESULT ok 0 null"},
        // A function without a remoting record runs through its binding caller.
        {"CALL Plain x", "RESULT ok 0 plain x"},
        // A call whose arguments fail to convert is answered without running.
        {"CALL Echo", "RESULT fail 0 A value for 'text' is required."},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(Ask(client, row.line), row.answer);
    }
    EXPECT_TRUE(sawRequest);
    EXPECT_EQ(handlerThread, dispatcher.Id());
}

// A receiver that runs nothing until the loop ends its hand-over, as one that wakes its worker
// once per burst: every call must still be answered, each connection's answers in order.
TEST_F(RemotingServerTest, CallsOfAPassReachTheReceiverWhenTheHandOverEnds) {
    std::mutex mutex;
    std::vector<RemotingFunctionCall*> held;
    std::vector<bool> hookCalls;
    size_t largestBatch = 0;
    server->SetHandOverHook([&](bool begins) {
        std::vector<RemotingFunctionCall*> batch;
        {
            std::lock_guard lock(mutex);
            hookCalls.push_back(begins);
            if (begins) {
                return;
            }
            batch.swap(held);
            largestBatch = std::max(largestBatch, batch.size());
        }
        dispatcher.Post([this, batch] {
            for (RemotingFunctionCall* call : batch) {
                server->ExecuteCall(call);
                server->CompleteCall(call);
            }
        });
    });
    auto factory = std::make_unique<LineTransportFactory>("Test", 50, &stallGate);
    server->AddTransportFactory(std::move(factory));
    server->SetRequestCallback([&](RemotingServer&, RemotingFunctionCall* call) {
        if (call != nullptr) {
            std::lock_guard lock(mutex);
            held.push_back(call);
        }
    });
    ASSERT_TRUE(server->Start());
    port = ntohs(server->GetBoundAddress().sin_port);

    constexpr int kClients = 8;
    constexpr int kCallsEach = 20;
    std::vector<std::unique_ptr<TcpClient>> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.push_back(std::make_unique<TcpClient>());
        ASSERT_NE(Open(*clients.back()), 0u);
    }
    for (int round = 0; round < 3; ++round) {
        // Every client writes its whole burst before any answer is read.
        for (int c = 0; c < kClients; ++c) {
            std::string burst;
            for (int i = 0; i < kCallsEach; ++i) {
                burst += "CALL Echo " + std::to_string(c) + "-" + std::to_string(i) + "\n";
            }
            ASSERT_TRUE(clients[c]->Write(burst));
        }
        for (int c = 0; c < kClients; ++c) {
            SCOPED_TRACE("round " + std::to_string(round) + " client " + std::to_string(c));
            for (int i = 0; i < kCallsEach; ++i) {
                const auto answer = clients[c]->ReadUntil("\n");
                ASSERT_TRUE(answer.has_value());
                EXPECT_EQ(*answer, "RESULT ok 0 " + std::to_string(c) + "-" + std::to_string(i) + "\n");
            }
        }
    }
    std::lock_guard lock(mutex);
    // Begin and end alternate, the last being an end; calls came in bursts, not one by one.
    ASSERT_FALSE(hookCalls.empty());
    for (size_t i = 0; i < hookCalls.size(); ++i) {
        EXPECT_EQ(hookCalls[i], i % 2 == 0) << "hook call " << i;
    }
    EXPECT_FALSE(hookCalls.back());
    EXPECT_GT(largestBatch, 1u);
}

TEST_F(RemotingServerTest, WithoutRequestCallbackCallsAreAnswered503) {
    ASSERT_TRUE(Start(false));
    TcpClient client;
    ASSERT_NE(Open(client), 0u);
    EXPECT_EQ(Ask(client, "CALL Echo hi"), "RESULT fail 503 No handler for this request");
}

TEST_F(RemotingServerTest, LaterFactoryOfEqualPriorityIsAskedFirst) {
    server->AddTransportFactory(std::make_unique<LineTransportFactory>("Low", 10, &stallGate));
    server->AddTransportFactory(std::make_unique<LineTransportFactory>("Earlier", 50, &stallGate));
    ASSERT_TRUE(Start());  // adds "Test" with priority 50 last
    TcpClient client;
    EXPECT_NE(Open(client, "Test"), 0u);
}

// Bytes that no factory recognises keep the connection while a factory may still recognise them
// once more come (one that cannot tell may, up to the identification limit); then it is closed.
TEST_F(RemotingServerTest, UnidentifiedBytesCloseTheConnectionAtTheLimit) {
    ASSERT_TRUE(Start());
    TcpClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.Write(std::string(RemotingServer::kIdentifyLimit - 1, 'x')));
    std::string data;
    EXPECT_EQ(client.Read(data, 1, 200ms), Testing::IoResult::TimedOut);  // still waiting for more
    ASSERT_TRUE(client.Write("x"));
    EXPECT_TRUE(client.ReadUntilClosed().has_value());
}

TEST_F(RemotingServerTest, BytesNoFactoryCanRecogniseCloseTheConnectionAtOnce) {
    server->AddTransportFactory(std::make_unique<LineTransportFactory>("Known", 50, &stallGate, true));
    ASSERT_TRUE(server->Start());
    port = ntohs(server->GetBoundAddress().sin_port);
    TcpClient waiting;
    ASSERT_TRUE(waiting.Connect(port));
    ASSERT_TRUE(waiting.Write("TE"));
    std::string data;
    EXPECT_EQ(waiting.Read(data, 1, 200ms), Testing::IoResult::TimedOut);
    ASSERT_TRUE(waiting.Write("ST\n"));
    EXPECT_TRUE(waiting.ReadUntil("HELLO Known ").has_value());

    TcpClient refused;
    ASSERT_TRUE(refused.Connect(port));
    ASSERT_TRUE(refused.Write("TX"));
    const auto rest = refused.ReadUntilClosed(2000ms);
    ASSERT_TRUE(rest.has_value());
    EXPECT_EQ(*rest, "");
}

// A local process must not be able to hold connection slots without identifying its transport and
// authenticating.
TEST_F(RemotingServerTest, ConnectionsThatAreNotAdmittedTimeOut) {
    server->SetAdmissionTimeout(300'000'000);
    ASSERT_TRUE(Start());
    TcpClient silent;
    ASSERT_TRUE(silent.Connect(port));
    TcpClient identified;
    ASSERT_NE(Open(identified), 0u);
    TcpClient admitted;
    ASSERT_NE(Open(admitted), 0u);
    ASSERT_EQ(Ask(admitted, "AUTH tester"), "AUTHED");

    EXPECT_TRUE(silent.ReadUntilClosed(5s).has_value());
    EXPECT_TRUE(identified.ReadUntilClosed(5s).has_value());
    silent.Close();
    identified.Close();
    EXPECT_TRUE(WaitFor([&] { return server->GetConnectionCount() == 1; }));
    EXPECT_EQ(Ask(admitted, "CALL Echo still-here"), "RESULT ok 0 still-here");
}

// Connections waiting for a call never give way: with all 62 of them busy, a newcomer waits in
// the listen backlog until one of them may go.
TEST_F(RemotingServerTest, AtMost62ConnectionsAreServed) {
    ASSERT_TRUE(Start());
    std::vector<std::unique_ptr<TcpClient>> clients;
    for (size_t i = 0; i < RemotingServer::kMaxConnections; ++i) {
        clients.push_back(std::make_unique<TcpClient>());
        ASSERT_NE(Open(*clients.back()), 0u) << i;
        ASSERT_EQ(Ask(*clients.back(), "AUTH tester"), "AUTHED");
        ASSERT_TRUE(clients.back()->Write("CALL Block\n"));
    }
    ASSERT_TRUE(WaitFor([&] { return blockGate.Waiting() == 1; }));
    TcpClient extra;
    ASSERT_TRUE(extra.Connect(port));  // waits in the listen backlog
    ASSERT_TRUE(extra.Write("TEST\n"));
    EXPECT_FALSE(extra.ReadUntil("\n", 500ms).has_value());
    EXPECT_EQ(server->GetConnectionCount(), RemotingServer::kMaxConnections);

    blockGate.Open();
    for (auto& client : clients) {
        ASSERT_EQ(client->ReadUntil("\n").value_or(""), "RESULT ok 0 released\n");
    }
    const auto hello = extra.ReadUntil("\n");
    ASSERT_TRUE(hello.has_value());
    EXPECT_EQ(hello->rfind("HELLO Test ", 0), 0u);
    EXPECT_EQ(server->GetConnectionCount(), RemotingServer::kMaxConnections);
}

// Local processes holding every slot, with connections that never authenticate or with idle
// authenticated ones, do not lock a client out: at the cap the newcomer takes the place of the
// oldest such connection and is answered within a second.
TEST_F(RemotingServerTest, AtTheCapANewcomerReplacesAnUnauthenticatedOrIdleConnection) {
    ASSERT_TRUE(Start());
    enum class Kind { Silent, Unauthenticated, IdleAuthenticated };
    const struct {
        const char* name;
        Kind kind;
    } rows[] = {{"silent", Kind::Silent},
                {"identified, not authenticated", Kind::Unauthenticated},
                {"idle authenticated", Kind::IdleAuthenticated}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::unique_ptr<TcpClient>> holders;
        for (size_t i = 0; i < RemotingServer::kMaxConnections; ++i) {
            holders.push_back(std::make_unique<TcpClient>());
            TcpClient& holder = *holders.back();
            if (row.kind == Kind::Silent) {
                ASSERT_TRUE(holder.Connect(port));
                continue;
            }
            ASSERT_NE(Open(holder), 0u) << i;
            if (row.kind == Kind::IdleAuthenticated) {
                ASSERT_EQ(Ask(holder, "AUTH holder"), "AUTHED");
            }
        }
        ASSERT_TRUE(WaitFor([&] { return server->GetConnectionCount() == RemotingServer::kMaxConnections; }));

        const auto started = std::chrono::steady_clock::now();
        TcpClient newcomer;
        ASSERT_NE(Open(newcomer), 0u);
        EXPECT_EQ(Ask(newcomer, "CALL Echo served"), "RESULT ok 0 served");
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
        EXPECT_EQ(server->GetConnectionCount(), RemotingServer::kMaxConnections);
        // The oldest holder gave way.
        EXPECT_TRUE(holders.front()->ReadUntilClosed(5s).has_value());

        holders.clear();
        newcomer.Close();
        ASSERT_TRUE(WaitFor([&] { return server->GetConnectionCount() == 0; }));
    }
}

// Among idle authenticated connections, one that listens for events is kept longest.
TEST_F(RemotingServerTest, AtTheCapSubscribersAreKeptLongest) {
    ASSERT_TRUE(Start());
    std::vector<std::unique_ptr<TcpClient>> holders;
    for (size_t i = 0; i < RemotingServer::kMaxConnections; ++i) {
        holders.push_back(std::make_unique<TcpClient>());
        ASSERT_NE(Open(*holders.back()), 0u) << i;
        ASSERT_EQ(Ask(*holders.back(), "AUTH holder"), "AUTHED");
    }
    ASSERT_EQ(Ask(*holders[0], "SUB OnTest"), "SUBSCRIBED");
    ASSERT_EQ(Ask(*holders[0], "CALL Echo a"), "RESULT ok 0 a");

    // Each newcomer takes the place of the longest idle connection without subscriptions.
    TcpClient first;
    ASSERT_NE(Open(first), 0u);
    ASSERT_EQ(Ask(first, "AUTH newcomer"), "AUTHED");
    EXPECT_TRUE(holders[1]->ReadUntilClosed(5s).has_value());
    TcpClient second;
    ASSERT_NE(Open(second), 0u);
    EXPECT_TRUE(holders[2]->ReadUntilClosed(5s).has_value());
    EXPECT_EQ(Ask(second, "CALL Echo in"), "RESULT ok 0 in");
    EXPECT_EQ(Ask(first, "CALL Echo kept"), "RESULT ok 0 kept");
    EXPECT_EQ(Ask(*holders[0], "CALL Echo kept"), "RESULT ok 0 kept");
    EXPECT_EQ(Ask(*holders[3], "CALL Echo kept"), "RESULT ok 0 kept");
}

TEST_F(RemotingServerTest, EventsReachSubscribedConnectionsByTarget) {
    server->DeliverEvent(*testEvent, Text("before start"), 0);  // dropped: nobody serves it
    ASSERT_TRUE(Start());
    TcpClient first;
    TcpClient second;
    TcpClient other;
    const uint32_t firstId = Open(first);
    ASSERT_NE(firstId, 0u);
    ASSERT_NE(Open(second), 0u);
    ASSERT_NE(Open(other), 0u);
    ASSERT_EQ(Ask(first, "SUB OnTest"), "SUBSCRIBED");
    // A subscription made by a handler on the dispatcher is forwarded to the Remoting thread.
    ASSERT_EQ(Ask(second, "CALL SubscribeMe"), "RESULT ok 0 subscribed");

    server->DeliverEvent(*testEvent, Text("all"), 0);
    server->DeliverEvent(*testEvent, Text("first only"), firstId);
    EXPECT_EQ(first.ReadUntil("\n").value_or(""), "EVENT OnTest all\n");
    EXPECT_EQ(first.ReadUntil("\n").value_or(""), "EVENT OnTest first only\n");
    EXPECT_EQ(second.ReadUntil("\n").value_or(""), "EVENT OnTest all\n");
    std::string data;
    EXPECT_EQ(second.Read(data, 1, 200ms), Testing::IoResult::TimedOut);
    EXPECT_EQ(other.Read(data, 1, 50ms), Testing::IoResult::TimedOut);
}

// Emitters used to wait without limit for room in the event queue, also when the loop had ended.
TEST_F(RemotingServerTest, EmittersDoNotBlockWhenTheLoopCannotTakeEvents) {
    server->SetEventQueueWaitTimeout(100);
    ASSERT_TRUE(Start());
    TcpClient client;
    ASSERT_NE(Open(client), 0u);
    ASSERT_EQ(Ask(client, "SUB OnTest"), "SUBSCRIBED");
    ASSERT_TRUE(client.Write("STALL\n"));
    ASSERT_TRUE(WaitFor([&] { return stallGate.Waiting() == 1; }));  // the Remoting thread waits at the gate

    std::atomic<bool> emitted{false};
    std::thread emitter([&] {
        for (size_t i = 0; i < RemotingServer::kMaxQueuedEvents + 5; ++i) {
            server->DeliverEvent(*testEvent, Number(static_cast<int64_t>(i)), 0);
        }
        emitted = true;
    });
    EXPECT_TRUE(WaitFor([&] { return emitted.load(); }));
    stallGate.Open();
    emitter.join();
    EXPECT_EQ(client.ReadUntil("\n").value_or(""), "STALLING\n");
    // The queued events still arrive: the first and the last one that fitted.
    EXPECT_EQ(client.ReadUntil("\n").value_or(""), "EVENT OnTest 0\n");
    std::optional<std::string> line;
    std::string last;
    for (size_t i = 1; i < RemotingServer::kMaxQueuedEvents && (line = client.ReadUntil("\n")); ++i) {
        last = *line;
    }
    EXPECT_EQ(last, "EVENT OnTest 1023\n");

    server->Stop(true);
    EXPECT_FALSE(server->IsLoopRunning());
    const auto started = std::chrono::steady_clock::now();
    for (size_t i = 0; i < 2 * RemotingServer::kMaxQueuedEvents; ++i) {
        server->DeliverEvent(*testEvent, Text("after stop"), 0);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

// The events one log capture says connections missed ("<peer> missed <n> events ..."): their sum,
// and how many lines said so.
std::pair<uint64_t, size_t> MissedEventsLogged(Client::Testing::StartupLogCapture& log) {
    uint64_t missed = 0;
    size_t lines = 0;
    for (const Client::Testing::CapturedLogLine& line : log.Take()) {
        const size_t at = line.text.find(" missed ");
        unsigned long long count = 0;
        if (at != std::string::npos && std::sscanf(line.text.c_str() + at, " missed %llu events", &count) == 1) {
            missed += count;
            ++lines;
        }
    }
    return {missed, lines};
}

// A subscriber that stops reading keeps its connection: while its output is backed up its events
// wait in its queue, those past the queue's 1024 are missed, and the log counts them (a line at
// once, then at most one per period, and one when it closes), so a lost event can be seen. Its
// memory stays bounded: the output no longer takes every event.
TEST_F(RemotingServerTest, SubscriberThatFallsBehindMissesEventsAndTheLogCountsThem) {
    Client::Testing::StartupLogCapture log;
    ASSERT_TRUE(Start());
    TcpClient slow;
    ASSERT_NE(Open(slow), 0u);
    ASSERT_EQ(Ask(slow, "SUB OnTest"), "SUBSCRIBED");

    const int64_t before = static_cast<int64_t>(Testing::ResidentBytes());
    const BindingProperty payload = Text(std::string(16 * 1024, 'x'));
    // 256 MB of events: an output that took them all would hold that much.
    const size_t fired = 16 * RemotingServer::kMaxQueuedEvents;
    for (size_t i = 0; i < fired; ++i) {
        server->DeliverEvent(*testEvent, payload, 0);
    }
    std::pair<uint64_t, size_t> logged{0, 0};
    EXPECT_TRUE(WaitFor([&] {
        const auto more = MissedEventsLogged(log);
        logged.first += more.first;
        logged.second += more.second;
        return logged.second > 0;
    }));
    EXPECT_LT(static_cast<int64_t>(Testing::ResidentBytes()) - before, 128 << 20);
    EXPECT_EQ(server->GetConnectionCount(), 1u);

    // What was kept arrives in order, then events flow again.
    size_t received = 0;
    while (auto line = slow.ReadUntil("\n", 1s)) {
        ASSERT_EQ(line->rfind("EVENT OnTest ", 0), 0u);
        ++received;
    }
    EXPECT_GE(received, RemotingServer::kMaxQueuedEvents);
    EXPECT_LT(received, fired);
    server->DeliverEvent(*testEvent, Text("after"), 0);
    EXPECT_EQ(slow.ReadUntil("\n").value_or(""), "EVENT OnTest after\n");

    // Every missed event is counted by the time the connection closes, in a few lines.
    slow.Close();
    EXPECT_TRUE(WaitFor([&] { return server->GetConnectionCount() == 0; }));
    const auto rest = MissedEventsLogged(log);
    EXPECT_EQ(logged.first + rest.first, fired - received);
    EXPECT_LE(logged.second + rest.second, 4u);
}

// A burst to a subscriber that reads arrives whole: the events queued before are handed over
// before the next ones are distributed, so the queue does not overflow on the way.
TEST_F(RemotingServerTest, ABurstOfEventsReachesASubscriberThatReads) {
    Client::Testing::StartupLogCapture log;
    ASSERT_TRUE(Start());
    TcpClient reader;
    ASSERT_NE(Open(reader), 0u);
    ASSERT_EQ(Ask(reader, "SUB OnTest"), "SUBSCRIBED");
    const int fired = 20 * static_cast<int>(RemotingServer::kMaxQueuedEvents);
    std::atomic<int> received{0};
    std::thread reading([&] {
        while (received.load() < fired) {
            const auto line = reader.ReadUntil("\n", 10s);
            if (!line || *line != "EVENT OnTest " + std::to_string(received.load()) + "\n") {
                return;
            }
            ++received;
        }
    });
    for (int i = 0; i < fired; ++i) {
        server->DeliverEvent(*testEvent, Number(i), 0);
    }
    reading.join();
    EXPECT_EQ(received.load(), fired);
    EXPECT_EQ(server->GetConnectionCount(), 1u);
    EXPECT_EQ(MissedEventsLogged(log).second, 0u);
}

TEST_F(RemotingServerTest, StopWaitsForCallsInFlightAndClosesConnections) {
    ASSERT_TRUE(Start());
    TcpClient client;
    ASSERT_NE(Open(client), 0u);
    // One call runs on the dispatcher, two wait behind it.
    ASSERT_TRUE(client.Write("CALL Block\nCALL Block\nCALL Echo late\n"));
    ASSERT_TRUE(WaitFor([&] { return blockGate.Waiting() == 1; }));

    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        server->Stop(false);
        stopped = true;
    });
    std::this_thread::sleep_for(100ms);  // give Stop the chance to (wrongly) return early
    EXPECT_FALSE(stopped.load());
    blockGate.Open();
    EXPECT_TRUE(WaitFor([&] { return stopped.load(); }));
    stopper.join();
    // The results came back after the loop ended: they are dropped and the connection closes.
    EXPECT_TRUE(client.ReadUntilClosed().has_value());
    EXPECT_EQ(server->GetConnectionCount(), 0u);
    EXPECT_EQ(server->FindFunction("Echo"), nullptr);
}

TEST_F(RemotingServerTest, StopGivesUpOnACallThatDoesNotComeBackInTime) {
    ASSERT_TRUE(Start());
    server->SetCallReturnTimeout(200);
    TcpClient client;
    ASSERT_NE(Open(client), 0u);
    ASSERT_TRUE(client.Write("CALL Block\n"));
    ASSERT_TRUE(WaitFor([&] { return blockGate.Waiting() == 1; }));
    EXPECT_EQ(server->GetCallsInFlight(), 1u);

    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        server->Stop(true);
        stopped = true;
    });
    const bool stoppedInTime = WaitFor([&] { return stopped.load(); }, 10s);
    blockGate.Open();
    stopper.join();
    EXPECT_TRUE(stoppedInTime);
    // The late call still comes back to the (living) server and is dropped by the next stop.
    EXPECT_TRUE(WaitFor([&] { return server->GetCallsInFlight() == 0; }));
    EXPECT_TRUE(client.ReadUntilClosed().has_value());
}

TEST_F(RemotingServerTest, StoppedServerCanBeStartedAgain) {
    ASSERT_TRUE(Start());
    server->Stop(true);
    ASSERT_TRUE(server->Bind("127.0.0.1", 0));
    server->Initialize();
    ASSERT_TRUE(Start());
    TcpClient client;
    ASSERT_NE(Open(client), 0u);
    EXPECT_EQ(Ask(client, "CALL Echo again"), "RESULT ok 0 again");
}

TEST(RemotingServerBindTest, OnlyLoopbackAddressesAreBound) {
    RemotingServer server;
    EXPECT_FALSE(server.Bind("0.0.0.0", 0));
    EXPECT_FALSE(server.Bind("no-such-host.invalid", 0));
    EXPECT_FALSE(server.Bind("127.0.0.1", 70000));
    EXPECT_TRUE(server.Bind("127.0.0.1", 0));
    EXPECT_NE(server.GetBoundAddress().sin_port, 0);
    // Start without Initialize still listens; a server that never listened fails to start.
    RemotingServer unbound;
    EXPECT_FALSE(unbound.Start());
}

}  // namespace
}  // namespace Vesk
