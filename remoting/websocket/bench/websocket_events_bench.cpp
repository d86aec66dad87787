// WAMP 1.0 EVENT delivery over plain WebSocket on loopback: a real RemotingServer with the
// WebSocket message transport fires K events of a ~200-byte JSON payload to N subscribed "wamp"
// clients, and the npm `ws` server (scripts/bench/ws_broadcast.js, run with `node`) broadcasts
// the same frame K times to N clients in the same run. The clients are the same C++ clients in
// both cases (a lean raw-socket client), one thread each; a round ends when every client has received all K frames.
// Counters: vesk_events_per_s and ws_events_per_s (frames delivered per second, all clients
// together) and ratio = vesk / ws. The server side fires with a window over the slowest client
// (VESK_WS_BENCH_WINDOW, default 512; see EventWindow); the `ws` side sends unpaced, buffering in
// the peer's memory as its broadcast does.
//
// The peer needs `ws`: npm install --prefix <repo>/build/npm ws@8 (NODE_PATH is pointed at
// <repo>/build/npm/node_modules unless it is already set). VESK_WS_BENCH_EVENTS overrides K.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <string>
#include <thread>
#include <vector>

#include "foundation/encodings.h"
#include "remoting/formats/json_conversion.h"
#include "remoting/transports/testing/websocket_test_fixture.h"
#include "remoting/websocket/websocket_message_protocol.h"
#include "test-support/source_root.h"
#include "test-support/wait.h"

namespace Vesk {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kEventName = "OnJsonApiEvent";
// About 200 bytes, compact, keys in the order the server writes them (sorted).
constexpr const char* kPayloadJson =
    R"({"data":{"flags":["a","b"],"gameName":"PlayerOne","position":3,"queueId":420,"ready":true,)"
    R"("score":1234.5,"summonerId":123456789,"tagLine":"EUW"},"eventType":"Update",)"
    R"("uri":"/qzv-lobby/v2/lobby/members/4f2c9a1e"})";

int32_t EventCount() {
    const char* text = std::getenv("VESK_WS_BENCH_EVENTS");
    const int value = text != nullptr ? std::atoi(text) : 0;
    return value > 0 ? value : 20000;
}

// Events the server side may fire ahead of its slowest client (0: no limit). The server keeps at
// most RemotingServer::kMaxQueuedEvents events per connection and drops the rest (it logs how many),
// so an unpaced emitter loses events to any client that falls behind.
int32_t EventWindow() {
    const char* text = std::getenv("VESK_WS_BENCH_WINDOW");
    return text != nullptr ? std::max(0, std::atoi(text)) : 512;
}

std::string RepositoryRoot() {
    return Testing::SourceRoot();
}

std::string UpgradeHead(uint16_t port, const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Protocol: wamp\r\nAuthorization: Basic " +
           Base64Encode(std::string("vesk:token")) + "\r\n\r\n";
}

// A lean blocking WebSocket client on a raw socket: large reads into a reused buffer and frames
// parsed in place, so that the client costs little and the same against both servers.
class BenchClient {
public:
    ~BenchClient() {
        if (fd >= 0) {
            close(fd);
        }
    }

    bool Open(uint16_t port, const std::string& path = "/") {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return false;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            return false;
        }
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        timeval timeout{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        if (!WriteAll(UpgradeHead(port, path))) {
            return false;
        }
        size_t headEnd = std::string::npos;
        while (headEnd == std::string::npos) {
            if (!Fill()) {
                return false;
            }
            headEnd = std::string_view(buffer.data() + begin, end - begin).find("\r\n\r\n");
        }
        const bool switched = std::string_view(buffer.data() + begin, end - begin).rfind("HTTP/1.1 101 ", 0) == 0;
        begin += headEnd + 4;
        return switched;
    }

    // A masked text frame (a zero mask key leaves the payload as it is).
    bool SendText(const std::string& text) {
        if (text.size() > 125) {
            return false;
        }
        std::string frame;
        frame.push_back(static_cast<char>(0x81));
        frame.push_back(static_cast<char>(0x80 | text.size()));
        frame.append(4, '\0');
        frame += text;
        return WriteAll(frame);
    }

    // The next frame's opcode (-1 on failure); its payload in `payload` unless that is null.
    int32_t Next(std::string* payload) {
        for (;;) {
            const size_t available = end - begin;
            if (available >= 2) {
                const auto* head = reinterpret_cast<const uint8_t*>(buffer.data() + begin);
                uint64_t length = head[1] & 0x7F;
                size_t headerSize = 2;
                if (length == 126) {
                    headerSize = 4;
                    length = available >= 4 ? (static_cast<uint64_t>(head[2]) << 8) | head[3] : 0;
                } else if (length == 127) {
                    headerSize = 10;
                    length = 0;
                    for (int index = 0; index < 8 && available >= 10; ++index) {
                        length = (length << 8) | head[2 + index];
                    }
                }
                if ((head[1] & 0x80) != 0 || length > buffer.size() / 2) {
                    return -1;  // servers do not mask; nothing here is that large
                }
                if (available >= headerSize && available - headerSize >= length) {
                    if (payload != nullptr) {
                        payload->assign(buffer.data() + begin + headerSize, static_cast<size_t>(length));
                    }
                    begin += headerSize + static_cast<size_t>(length);
                    return head[0] & 0x0F;
                }
            }
            if (!Fill()) {
                return -1;
            }
        }
    }

private:
    bool WriteAll(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t sent = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (sent <= 0) {
                return false;
            }
            done += static_cast<size_t>(sent);
        }
        return true;
    }
    bool Fill() {
        if (begin == end) {
            begin = end = 0;
        } else if (end == buffer.size()) {
            std::memmove(buffer.data(), buffer.data() + begin, end - begin);
            end -= begin;
            begin = 0;
        }
        const ssize_t got = recv(fd, buffer.data() + end, buffer.size() - end, 0);
        if (got <= 0) {
            return false;
        }
        end += static_cast<size_t>(got);
        return true;
    }

    int fd = -1;
    std::vector<char> buffer = std::vector<char>(256 * 1024);
    size_t begin = 0;
    size_t end = 0;
};

struct Round {
    double seconds = 0;
    int64_t delivered = 0;
    bool complete = false;
    std::string firstFrame;
};

// How many frames each client has taken so far.
class Progress {
public:
    explicit Progress(size_t clients) : received(clients) {}
    void Took(size_t client, int32_t count) { received[client].store(count, std::memory_order_release); }
    int32_t Slowest() const {
        int32_t slowest = INT32_MAX;
        for (const std::atomic<int32_t>& count : received) {
            slowest = std::min(slowest, count.load(std::memory_order_acquire));
        }
        return slowest;
    }

private:
    std::vector<std::atomic<int32_t>> received;
};

// Runs one receiving thread per client; `trigger(progress)` starts the sending once they all wait. The time
// runs from just before the trigger until the last client has its K-th frame.
template <typename Trigger>
Round Receive(std::vector<std::unique_ptr<BenchClient>>& clients, int32_t count, Trigger trigger) {
    std::atomic<int> ready{0};
    std::atomic<int64_t> delivered{0};
    std::atomic<bool> failed{false};
    std::vector<Clock::time_point> finished(clients.size());
    std::vector<std::string> first(clients.size());
    Progress progress(clients.size());
    std::vector<std::thread> threads;
    for (size_t index = 0; index < clients.size(); ++index) {
        threads.emplace_back([&, index] {
            ++ready;
            for (int32_t received = 0; received < count; ++received) {
                if (clients[index]->Next(received == 0 ? &first[index] : nullptr) != WebSocketOpcode::kText) {
                    failed = true;
                    break;
                }
                delivered.fetch_add(1, std::memory_order_relaxed);
                progress.Took(index, received + 1);
            }
            finished[index] = Clock::now();
        });
    }
    while (ready.load() != static_cast<int>(clients.size())) {
        std::this_thread::yield();
    }
    const Clock::time_point start = Clock::now();
    trigger(progress);
    for (std::thread& thread : threads) {
        thread.join();
    }
    Round round;
    Clock::time_point end = start;
    for (const Clock::time_point& at : finished) {
        end = std::max(end, at);
    }
    round.seconds = std::chrono::duration<double>(end - start).count();
    round.delivered = delivered.load();
    round.complete = !failed && round.delivered == static_cast<int64_t>(count) * static_cast<int64_t>(clients.size());
    round.firstFrame = first.empty() ? std::string() : first[0];
    for (const std::string& text : first) {
        if (text != round.firstFrame) {
            round.complete = false;
        }
    }
    return round;
}

// ---- The project's server.
Round RunVesk(int32_t clientCount, int32_t count, int32_t window, std::string& error) {
    Testing::WebSocketTestDispatcher dispatcher;  // outlives the server
    Testing::TestCrypto crypto;
    auto server = std::make_unique<RemotingServer>();
    if (!server->Bind("127.0.0.1", 0)) {
        error = "bind failed";
        return {};
    }
    server->Initialize();
    server->InitBuiltins();
    const BindingEvent* event = server->DeclareEvent(kEventName, nullptr).event;
    RemotingRegistrationContext context;
    context.digestName = "sha256";
    context.cryptoProvider = &crypto;
    RemotingUser user;
    user.salt = {1, 2, 3};
    user.privilege = kRemotingPrivilegeUser;
    context.users["vesk"] = user;
    context.authenticator = [](uint8_t& privilege, std::vector<std::string>&, const std::string& userName,
                               const char* digest, const evp_pkey_st*) {
        const bool accepted = userName == "vesk" && digest != nullptr && std::string(digest) == "digest(token)";
        privilege = accepted ? kRemotingPrivilegeUser : 0;
        return accepted;
    };
    server->SetRegistrationContext(context);
    std::atomic<int> subscribed{0};
    server->SetSubscriptionObserver(
        [&subscribed](RemotingServer&, const std::string&, uint32_t, bool on) { subscribed += on ? 1 : 0; });
    WebSocketTransport::Settings settings;
    settings.secureOnly = false;
    server->AddTransportFactory(std::make_unique<WebSocketMessageTransportFactory>(settings));
    server->SetRequestCallback(dispatcher.Callback());
    if (!server->Start()) {
        error = "server did not start";
        return {};
    }
    const uint16_t port = ntohs(server->GetBoundAddress().sin_port);

    std::vector<std::unique_ptr<BenchClient>> clients;
    for (int32_t index = 0; index < clientCount; ++index) {
        auto client = std::make_unique<BenchClient>();
        std::string welcome;
        if (!client->Open(port)) {
            error = "upgrade refused";
            return {};
        }
        if (client->Next(&welcome) != WebSocketOpcode::kText || welcome.rfind("[0,", 0) != 0) {
            error = "no WELCOME";
            return {};
        }
        client->SendText(std::string("[5,\"") + kEventName + "\"]");
        clients.push_back(std::move(client));
    }
    if (!Testing::WaitFor([&] { return subscribed.load() == clientCount; })) {
        error = "subscriptions not applied";
        return {};
    }

    const BindingResult parsed = ParseJsonToBindingProperty(kPayloadJson);
    const BindingProperty payload = parsed.value;
    Round round = Receive(clients, count, [&](const Progress& progress) {
        int32_t slowest = 0;
        for (int32_t index = 0; index < count; ++index) {
            // With a window, keep at most that many events ahead of the slowest client.
            while (window > 0 && index - slowest >= window) {
                slowest = progress.Slowest();
                if (index - slowest >= window) {
                    std::this_thread::yield();
                }
            }
            server->OnEvent(*event, payload, 0);
        }
    });
    clients.clear();
    server->Stop(false);
    server.reset();
    return round;
}

// ---- The `ws` peer.
class NodePeer {
public:
    ~NodePeer() { Stop(); }

    bool Start(int32_t count, const std::string& frame, std::string& error) {
        const std::string root = RepositoryRoot();
        const std::string script = root + "/scripts/bench/ws_broadcast.js";
        int pipeEnds[2];
        if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
            error = "pipe failed";
            return false;
        }
        const std::string modules = root + "/build/npm/node_modules";
        const std::string countText = std::to_string(count);
        pid = fork();
        if (pid == 0) {
            dup2(pipeEnds[1], STDOUT_FILENO);
            if (std::getenv("NODE_PATH") == nullptr) {
                setenv("NODE_PATH", modules.c_str(), 1);
            }
            execlp("node", "node", script.c_str(), countText.c_str(), frame.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipeEnds[1]);
        if (pid < 0) {
            close(pipeEnds[0]);
            error = "fork failed";
            return false;
        }
        // Reads "port <n>\n" with a deadline.
        std::string line;
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
        while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
            pollfd waiting{pipeEnds[0], POLLIN, 0};
            if (poll(&waiting, 1, 200) <= 0) {
                continue;
            }
            char buffer[64];
            const ssize_t got = read(pipeEnds[0], buffer, sizeof(buffer));
            if (got <= 0) {
                break;
            }
            line.append(buffer, static_cast<size_t>(got));
        }
        close(pipeEnds[0]);
        if (line.rfind("port ", 0) != 0) {
            error = "node peer did not start (is `ws` installed under build/npm?)";
            return false;
        }
        port = static_cast<uint16_t>(std::atoi(line.c_str() + 5));
        return port != 0;
    }

    void Stop() {
        if (pid <= 0) {
            return;
        }
        int status = 0;
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid = -1;
    }

    uint16_t port = 0;

private:
    pid_t pid = -1;
};

Round RunWs(int32_t clientCount, int32_t count, const std::string& frame, std::string& error) {
    NodePeer peer;
    if (!peer.Start(count, frame, error)) {
        return {};
    }
    std::vector<std::unique_ptr<BenchClient>> clients;
    for (int32_t index = 0; index < clientCount; ++index) {
        auto client = std::make_unique<BenchClient>();
        if (!client->Open(peer.port)) {
            error = "ws upgrade refused";
            return {};
        }
        clients.push_back(std::move(client));
    }
    BenchClient control;
    if (!control.Open(peer.port, "/control")) {
        error = "ws control upgrade refused";
        return {};
    }
    // Every subscriber is registered on the peer before its control connection is.
    Round round = Receive(clients, count, [&](const Progress&) { control.SendText("go"); });
    std::string answer;
    if (control.Next(&answer) != WebSocketOpcode::kText || answer != "sent") {
        round.complete = false;
    }
    control.SendText("exit");
    peer.Stop();
    return round;
}

void BM_WampEventBroadcast(benchmark::State& state) {
    const auto clientCount = static_cast<int32_t>(state.range(0));
    const int32_t count = EventCount();
    const int32_t window = EventWindow();
    const std::string expectedFrame = std::string("[8,\"") + kEventName + "\"," + kPayloadJson + "]";
    Round vesk;
    Round ws;
    for (auto _ : state) {
        std::string error;
        vesk = RunVesk(clientCount, count, window, error);
        if (!error.empty() || !vesk.complete) {
            state.SkipWithError(("server round failed: " + error + " (delivered " + std::to_string(vesk.delivered) +
                                 " of " + std::to_string(int64_t{count} * clientCount) + ")")
                                    .c_str());
            return;
        }
        if (vesk.firstFrame != expectedFrame) {
            std::fprintf(stderr, "note: the server wrote %s\n", vesk.firstFrame.c_str());
        }
        // The peer sends exactly what the server sent.
        ws = RunWs(clientCount, count, vesk.firstFrame, error);
        if (!error.empty() || !ws.complete) {
            state.SkipWithError(("ws round failed: " + error + " (delivered " + std::to_string(ws.delivered) + " of " +
                                 std::to_string(int64_t{count} * clientCount) + ")")
                                    .c_str());
            return;
        }
        state.SetIterationTime(vesk.seconds + ws.seconds);
    }
    const double veskRate = static_cast<double>(vesk.delivered) / vesk.seconds;
    const double wsRate = static_cast<double>(ws.delivered) / ws.seconds;
    state.counters["events"] = static_cast<double>(count);
    state.counters["window"] = static_cast<double>(window);
    state.counters["frame_bytes"] = static_cast<double>(vesk.firstFrame.size());
    state.counters["vesk_events_per_s"] = veskRate;
    state.counters["ws_events_per_s"] = wsRate;
    state.counters["ratio"] = veskRate / wsRate;
    std::printf("clients=%d K=%d window=%d frame=%zu bytes: vesk %.3f s, %.0f events/s | ws %.3f s, %.0f events/s | "
                "ratio vesk/ws = %.3f\n",
                clientCount, count, window, vesk.firstFrame.size(), vesk.seconds, veskRate, ws.seconds, wsRate,
                veskRate / wsRate);
}

BENCHMARK(BM_WampEventBroadcast)->Arg(1)->Arg(16)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace Vesk
