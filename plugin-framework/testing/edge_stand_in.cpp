// The edge stand-in: one TLS loopback server reading HTTP/1.1 requests until the peer closes.
#include "plugin-framework/testing/edge_stand_in.h"

#include <mutex>

#include "test-support/http_exchange.h"
#include "test-support/loopback_server.h"
#include "test-support/test_ca.h"
#include "test-support/wait.h"

namespace Vesk::Client::Testing {

struct EdgeStandIn::State {
    Vesk::Testing::ServerCertificate certificate =
        Vesk::Testing::TestCertificateAuthority::Shared().IssueServerCertificate();
    mutable std::mutex lock;
    Script script;
    std::map<std::pair<std::string, std::string>, EdgeReply> table;
    std::vector<EdgeExchange> log;
    // Last: its connections end before the records above go.
    std::unique_ptr<Vesk::Testing::LoopbackServer> server;

    void Serve(Vesk::Testing::Connection& connection)
    {
        while (auto request = Vesk::Testing::ReadHttpRequest(connection)) {
            EdgeExchange exchange{request->method, request->target, request->headers, request->body};
            Script current;
            EdgeReply reply{404, "", {}};
            int index = 0;
            {
                std::lock_guard<std::mutex> hold(lock);
                index = static_cast<int>(log.size());
                log.push_back(exchange);
                current = script;
                const std::string path = exchange.target.substr(0, exchange.target.find('?'));
                if (auto found = table.find({exchange.method, path}); found != table.end())
                    reply = found->second;
            }
            if (current)
                reply = current(exchange, index);
            std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\n";
            for (const auto& [headerName, value] : reply.headers)
                text += headerName + ": " + value + "\r\n";
            text += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
            if (!connection.Write(text))
                return;
        }
    }
};

EdgeStandIn::EdgeStandIn() : state(std::make_unique<State>())
{
    State* raw = state.get();
    state->server = std::make_unique<Vesk::Testing::LoopbackServer>(
        [raw](Vesk::Testing::Connection& connection) { raw->Serve(connection); },
        Vesk::Testing::TlsServerOptions::From(state->certificate, {"http/1.1"}));
}

EdgeStandIn::~EdgeStandIn()
{
    state->server.reset();
}

std::string EdgeStandIn::BaseUrl() const { return "https://127.0.0.1:" + std::to_string(state->server->Port()); }

const std::string& EdgeStandIn::CaPem() const { return state->certificate.caCertificatePem; }

void EdgeStandIn::Answer(const std::string& method, const std::string& path, EdgeReply reply)
{
    std::lock_guard<std::mutex> hold(state->lock);
    state->table[{method, path}] = std::move(reply);
}

void EdgeStandIn::SetAnswer(Script script)
{
    std::lock_guard<std::mutex> hold(state->lock);
    state->script = std::move(script);
}

std::vector<EdgeExchange> EdgeStandIn::Log() const
{
    std::lock_guard<std::mutex> hold(state->lock);
    return state->log;
}

size_t EdgeStandIn::Count() const
{
    std::lock_guard<std::mutex> hold(state->lock);
    return state->log.size();
}

bool EdgeStandIn::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const
{
    return Vesk::Testing::WaitFor([&] { return Count() >= count; }, timeout);
}

}  // namespace Vesk::Client::Testing
