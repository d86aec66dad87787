// A discovery server stand-in on 127.0.0.1 (port 0): records every request it receives and
// answers each through a replaceable responder. Default answers: 204 to POST, 200 to PUT and
// DELETE, 404 to GET. Used by the discovery client's tests and the App's.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Vesk::Testing {

struct SeenDiscoveryRequest {
    std::string method;
    std::string target;                          // path and query as sent
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

struct StandInReply {
    int status = 200;
    std::string body;
    std::vector<std::string> headers;  // extra "Name: value" lines
    bool stall = false;                // hold the connection without answering until the peer goes
    std::string raw;                   // when not empty, written as is instead of an HTTP answer
};

class DiscoveryStandIn {
public:
    using Responder = std::function<StandInReply(const SeenDiscoveryRequest& request)>;

    DiscoveryStandIn();
    ~DiscoveryStandIn();
    DiscoveryStandIn(const DiscoveryStandIn&) = delete;
    DiscoveryStandIn& operator=(const DiscoveryStandIn&) = delete;

    uint16_t Port() const;
    // "http://127.0.0.1:<port>/eureka": the form a server is configured with.
    std::string Url() const;
    // Runs on the connection threads; replaces the default answers.
    void SetResponder(Responder responder);

    std::vector<SeenDiscoveryRequest> Requests() const;
    size_t Count() const;
    size_t Count(const std::string& method) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace Vesk::Testing
