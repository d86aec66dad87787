// Test support: the launcher client's local API as the back end sees it, on 127.0.0.1 over TLS with
// a certificate of the test authority. It serves "/plugin-manager/v2/descriptions" (the launcher-
// hosted plug-ins) and the resources a test sets (GET of their URI), answers every other request
// through a replaceable script (by default {"seen": "<target>"}), and runs the WAMP WebSocket: it
// records subscriptions and pushes the MessagePack messages a test queues to every socket, the
// resource events of PublishResource among them. With credentials required, a request or socket
// without them gets 401. Only tests include this header.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/values/binding_property.h"

namespace Vesk::Client::Testing {

// One REST request as the stand-in read it.
struct LauncherRequest {
    std::string method;
    std::string target;         // path and query as sent
    std::string authorization;  // the Authorization header
    std::string body;
};

struct LauncherAnswer {
    std::string status = "200 OK";  // status code and reason
    std::string contentType = "application/json";
    std::string body;
};

class LauncherStandIn {
public:
    using Script = std::function<LauncherAnswer(const LauncherRequest& request)>;

    LauncherStandIn();
    ~LauncherStandIn();  // ends every connection and joins its threads
    LauncherStandIn(const LauncherStandIn&) = delete;
    LauncherStandIn& operator=(const LauncherStandIn&) = delete;

    uint16_t Port() const;
    // The test authority's certificate (PEM), which the back end must trust for the stand-in.
    const std::string& CaPem() const;

    // The JSON text served on "/plugin-manager/v2/descriptions" (default "[]").
    void SetDescriptions(std::string json);
    // From now on every request and socket must carry Basic credentials of this user and password.
    void RequireCredentials(const std::string& user, const std::string& password);
    // A resource of a launcher-hosted plug-in: GET of its URI (no query) answers the value as JSON.
    void SetResource(const std::string& uri, const BindingProperty& value);
    void RemoveResource(const std::string& uri);
    // Sets (Create, Update) or removes (Delete) the resource, then pushes the resource event
    // {"uri", "eventType", "data"} on the URI's channel ("OnJsonApiEvent_" and its first segments).
    // The data goes as given, also with a Delete (empty: no data member).
    void PublishResource(const std::string& uri, const std::string& eventType, const BindingProperty& data);
    // Answers the other REST requests; empty: {"seen": "<target>"}.
    void SetScript(Script script);
    // Queues a WAMP message ([kind, ...]) for every socket, present and future.
    void Push(const BindingProperty& message);
    // An event message ([8, topic, payload]) for every socket.
    void PushEvent(const std::string& topic, const BindingProperty& payload);

    // "subscribe <topic>" and "unsubscribe <topic>", in arrival order.
    std::vector<std::string> Wamp() const;
    // "<method> <target> <authorization> <body>" of every REST request, in arrival order.
    std::vector<std::string> Requests() const;
    int Sockets() const;
    int AcceptedCount() const;
    // Ends every open WebSocket (and keeps ending new ones) while set.
    void DropSockets(bool drop);
    // Closes every new connection at once while set.
    void Refuse(bool refuse);
    // Ends the stand-in for good: the listener closes (later connections are refused) and every
    // connection ends. Port() stays what it was.
    void Stop();

private:
    struct State;
    std::unique_ptr<State> state;
};

}  // namespace Vesk::Client::Testing
