// The discovery stand-in over LoopbackServer and the shared request reader.
#include "test-support/discovery_stand_in.h"

#include <chrono>
#include <mutex>

#include "test-support/http_exchange.h"
#include "test-support/loopback_server.h"

namespace Vesk::Testing {

struct DiscoveryStandIn::Impl {
    mutable std::mutex mutex;
    std::vector<SeenDiscoveryRequest> requests;
    Responder responder;
    // Last, so that it stops (and joins its handlers) before the state they use goes.
    std::unique_ptr<LoopbackServer> server;

    static StandInReply DefaultReply(const SeenDiscoveryRequest& request)
    {
        StandInReply reply;
        if (request.method == "POST")
            reply.status = 204;
        else if (request.method == "GET")
            reply.status = 404;
        return reply;
    }

    void Serve(Connection& connection)
    {
        while (std::optional<HttpRequest> request = ReadHttpRequest(connection)) {
            SeenDiscoveryRequest seen{request->method, request->target, request->headers, request->body};
            Responder current;
            {
                std::lock_guard lock(mutex);
                requests.push_back(seen);
                current = responder;
            }
            const StandInReply reply = current ? current(seen) : DefaultReply(seen);
            if (reply.stall) {
                connection.ReadUntilClosed(std::chrono::seconds(120));
                return;
            }
            if (!reply.raw.empty()) {
                connection.Write(reply.raw);
                return;
            }
            std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " Stand-in\r\n";
            text += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
            if (!reply.body.empty())
                text += "Content-Type: application/json\r\n";
            for (const std::string& header : reply.headers)
                text += header + "\r\n";
            text += "\r\n";
            if (reply.status != 304 && reply.status != 204)
                text += reply.body;
            if (!connection.Write(text))
                return;
        }
    }
};

DiscoveryStandIn::DiscoveryStandIn() : impl(std::make_unique<Impl>())
{
    Impl* state = impl.get();
    impl->server = std::make_unique<LoopbackServer>([state](Connection& connection) { state->Serve(connection); });
}

DiscoveryStandIn::~DiscoveryStandIn()
{
    impl->server.reset();
}

uint16_t DiscoveryStandIn::Port() const
{
    return impl->server->Port();
}

std::string DiscoveryStandIn::Url() const
{
    return "http://127.0.0.1:" + std::to_string(Port()) + "/eureka";
}

void DiscoveryStandIn::SetResponder(Responder responder)
{
    std::lock_guard lock(impl->mutex);
    impl->responder = std::move(responder);
}

std::vector<SeenDiscoveryRequest> DiscoveryStandIn::Requests() const
{
    std::lock_guard lock(impl->mutex);
    return impl->requests;
}

size_t DiscoveryStandIn::Count() const
{
    std::lock_guard lock(impl->mutex);
    return impl->requests.size();
}

size_t DiscoveryStandIn::Count(const std::string& method) const
{
    std::lock_guard lock(impl->mutex);
    size_t count = 0;
    for (const SeenDiscoveryRequest& request : impl->requests)
        count += request.method == method ? 1 : 0;
    return count;
}

}  // namespace Vesk::Testing
