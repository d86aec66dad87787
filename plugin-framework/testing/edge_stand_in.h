// Test support: an edge service on 127.0.0.1 (HTTPS, HTTP/1.1, a certificate of the test
// authority) that answers from a table or a script and records every request. Only tests include
// this header.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Vesk::Client::Testing {

// One request as the edge stand-in received it.
struct EdgeExchange {
    std::string method;
    std::string target;                          // path and query as sent
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

struct EdgeReply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

class EdgeStandIn {
public:
    // Answers one request; `index` counts the requests received before it.
    using Script = std::function<EdgeReply(const EdgeExchange& request, int index)>;

    EdgeStandIn();
    ~EdgeStandIn();  // ends every connection (a script still running finishes first)
    EdgeStandIn(const EdgeStandIn&) = delete;
    EdgeStandIn& operator=(const EdgeStandIn&) = delete;

    // "https://127.0.0.1:<port>".
    std::string BaseUrl() const;
    // The test authority's certificate (PEM).
    const std::string& CaPem() const;

    // The answer to `method` on `path` (the target without its query). A script, when set, answers
    // first; a request that neither knows gets 404.
    void Answer(const std::string& method, const std::string& path, EdgeReply reply);
    void SetAnswer(Script script);

    std::vector<EdgeExchange> Log() const;
    size_t Count() const;
    // Waits until at least `count` requests arrived; false at the deadline.
    bool WaitForRequests(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    struct State;
    std::unique_ptr<State> state;
};

}  // namespace Vesk::Client::Testing
