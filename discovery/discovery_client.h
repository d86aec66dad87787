// DiscoveryClient: keeps service instances registered with a set of discovery servers (queued
// registrations and unregistrations, heartbeats, randomised back-off, requests spread over the
// servers in turn, an optional server list from a DNS TXT record) and keeps a cache of the
// instances the servers list, answered through futures.
//
// Threads: every member may be called from any thread. Network work runs one transfer at a time,
// on the "DiscoveryClient" worker and inside RegisterInstance / UnregisterInstance; none of them
// blocks on the network. Destruction stops the worker (promptly: its waits last at most 50 ms),
// then sends the unregistrations still queued within `stopFlushMilliseconds`, then drops the rest.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "discovery/discovery_records.h"

namespace Vesk::Discovery {

struct DiscoveryClientConfig {
    bool startWorkerThread = true;
    int64_t heartbeatIntervalSecs = 30;
    // After a successful POST, PUT or DELETE the outgoing queue rests this long.
    int64_t writeSpacingSecs = 5;
    int64_t refreshIntervalSecs = 60;
    int64_t dnsRefreshIntervalSecs = 1800;
    std::string location;
    bool fetchAllApplications = false;
    bool federated = false;
    std::string userAgentProduct;
    std::string userAgentVersion;
    bool quiet = false;

    // Servers a DNS TXT record may name besides https ones (host or host:port, compared without
    // case). A TXT record is not authenticated, so it may not send the instance record elsewhere.
    std::vector<std::string> dnsAllowedHosts;
    // How long destruction may spend sending the unregistrations still queued.
    int64_t stopFlushMilliseconds = 2000;
    // Connect and whole-transfer limits of one request.
    int64_t transferTimeoutSecs = 30;
    // Steady-clock nanoseconds; empty: the steady clock.
    std::function<int64_t()> clock;
    // The strings of a name's TXT record; empty: the system resolver.
    std::function<std::vector<std::string>(const std::string& name)> dnsTxtResolver;
    // Seed of the shuffle, jitter and back-off draws; 0: a nondeterministic one.
    uint32_t randomSeed = 0;
};

using InstanceList = std::vector<InstanceInfo>;

class DiscoveryClient {
public:
    explicit DiscoveryClient(DiscoveryClientConfig config);
    ~DiscoveryClient();
    DiscoveryClient(const DiscoveryClient&) = delete;
    DiscoveryClient& operator=(const DiscoveryClient&) = delete;

    // Installs the servers (when any), remembers the DNS name (empty: no DNS refresh), creates the
    // libcurl handles and, when configured, starts the worker. False when a handle or the worker
    // cannot be created.
    bool Init(const std::vector<std::string>& servers, const std::string& dnsName);

    // Queue a registration or unregistration (the application name is lower-cased), then run one
    // step of the client.
    void RegisterInstance(const InstanceInfo& info);
    void UnregisterInstance(const std::string& application, const std::string& instance);

    // The status the instance's next heartbeats announce (queued).
    void SetInstanceStatus(const std::string& application, const std::string& instance, InstanceStatus status);
    // The instances of one application (from the cache when cached, else fetched) or of all.
    std::future<InstanceList> LookupApplication(const std::string& application);
    std::future<InstanceList> LookupAll();

    // One step of the client; what the worker runs between waits. For clients without a worker.
    void Process();

    // True while a request is prepared (waiting for its start time) or under way.
    bool IsTransferActive() const;

    // The normalised server list, the current server first.
    std::vector<std::string> GetDiscoveryServers() const;

    // Stops the worker (idempotent); the destructor calls it.
    void Stop();

private:
    struct State;
    std::unique_ptr<State> state;
};

// A client with `config`, initialised with `servers` and no DNS name; null when Init fails.
std::unique_ptr<DiscoveryClient> CreateDiscoveryClient(const std::vector<std::string>& servers,
                                                       const DiscoveryClientConfig& config);

}  // namespace Vesk::Discovery
