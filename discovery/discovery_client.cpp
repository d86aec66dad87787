// DiscoveryClient: queues, heartbeats, back-off, server rotation, the worker's wait and the
// instance cache, over libcurl's multi interface with one transfer at a time.
#include "discovery/discovery_client.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <curl/curl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <unistd.h>

#include "discovery/discovery_wire.h"
#include "foundation/http/curl_library.h"
#include "foundation/http/http_client.h"
#include "foundation/log_message.h"
#include "foundation/system/thread.h"
#include "foundation/system_info.h"

namespace Vesk::Discovery {
namespace {

constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;
constexpr uint64_t kCategoryXtr = 1ull << 2;
constexpr uint64_t kQueueCategories = kLogCategoryDbg | kCategoryXtr | kLogCategoryNet;
constexpr uint64_t kSendCategories = kLogCategoryGen | kLogCategoryNet;
constexpr uint64_t kDnsCategories = kLogCategoryDbg | kLogCategoryGen | kCategoryXtr;
constexpr uint64_t kWarningCategories = kLogCategoryDbg | kLogCategoryNet;
// A discovery answer is a few kilobytes; a server that sends more than this is cut off.
constexpr size_t kMaxResponseBytes = 32u << 20;
constexpr int kMinWaitMilliseconds = 20;
constexpr int kMaxWaitMilliseconds = 50;
constexpr uint32_t kMaxBackoffExponent = 10;

int64_t SteadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

enum class QueuedKind : int32_t {
    Register = 1,
    Unregister = 2,
    Heartbeat = 3,
    SetStatus = 4,
    LookupApplication = 5,
    LookupAll = 6,
};

using InstancePromise = std::promise<InstanceList>;

struct QueuedRequest {
    QueuedKind kind = QueuedKind::Register;
    InstanceInfo info;        // Register
    std::string application;  // Unregister, Heartbeat, SetStatus, LookupApplication
    std::string instance;     // Unregister, Heartbeat, SetStatus
    InstanceStatus status = InstanceStatus::None;
    std::unique_ptr<InstancePromise> promise;
};

struct Registration {
    InstanceInfo info;
    InstanceStatus status = InstanceStatus::Up;
    int64_t nextHeartbeat = 0;
};

struct CachedApplication {
    InstanceMap instances;
    int64_t nextRefresh = 0;
    std::string etag;
};

struct Transfer {
    RequestKind kind = RequestKind::Register;
    CURL* easy = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::string method;
    std::string url;
    std::string body;
    curl_slist* headers = nullptr;
    long httpStatus = 0;
    std::string responseBody;
    ResponseHeaders responseHeaders;
    std::string application;
    std::string instance;
    std::unique_ptr<InstancePromise> promise;
    int64_t startTime = 0;
    bool active = false;
    bool started = false;
};

size_t OnResponseBody(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (transfer->responseBody.size() + bytes > kMaxResponseBytes)
        return 0;  // libcurl ends the transfer with a write error
    transfer->responseBody.append(data, bytes);
    return bytes;
}

size_t OnResponseHeader(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    AddResponseHeaderLine(transfer->responseHeaders, std::string_view(data, bytes));
    return bytes;
}

// Uploads have no body: a PUT announces length 0 and must never fall back to reading stdin.
size_t OnUploadRead(char*, size_t, size_t, void*)
{
    return 0;
}

std::string NormaliseServer(std::string url)
{
    if (url.find("://") == std::string::npos)
        url = "http://" + url;
    if (!url.empty() && url.back() == '/')
        url.pop_back();
    if (url.size() < 3 || url.compare(url.size() - 3, 3, "/v2") != 0)
        url += "/v2";
    return url;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && LowerAscii(text.substr(0, prefix.size())) == prefix;
}

}  // namespace

struct DiscoveryClient::State {
    explicit State(DiscoveryClientConfig value) : config(std::move(value))
    {
        uint32_t seed = config.randomSeed;
        if (seed == 0)
            seed = std::random_device()();
        seed %= 2147483647u;
        random.seed(seed == 0 ? 1 : seed);
        wire.federated = config.federated;
        wire.location = config.location;
        wire.userAgentProduct = config.userAgentProduct;
        wire.userAgentVersion = config.userAgentVersion;
    }

    DiscoveryClientConfig config;
    WireSettings wire;
    std::string dnsName;
    int64_t nextDnsRefresh = 0;
    std::vector<std::string> servers;
    std::map<std::string, std::map<std::string, Registration>> registrations;
    std::map<std::string, CachedApplication> cache;
    std::string fullFetchEtag;
    int64_t nextFullFetch = 0;
    std::minstd_rand random;
    std::uniform_real_distribution<double> jitter{0.5, 1.5};
    CURLM* multi = nullptr;
    Transfer transfer;
    std::deque<QueuedRequest> lookupQueue;
    std::deque<QueuedRequest> outgoing;
    std::optional<int64_t> lastWrite;
    uint32_t failures = 0;
    mutable std::mutex mutex;
    bool stopFlag = false;
    bool workerRunning = false;  // the worker was started and not yet joined
    bool flushing = false;  // destruction: unregistrations only, no retries, no delays
    int wakeFd = -1;
    std::thread worker;

    // ---- Time and randomness.
    int64_t Now() const { return config.clock ? config.clock() : SteadyNow(); }
    int64_t Jittered(int64_t seconds)
    {
        return static_cast<int64_t>(static_cast<double>(seconds) * static_cast<double>(kNanosecondsPerSecond) *
                                    jitter(random));
    }

    // ---- Logging.
    [[gnu::format(printf, 2, 3)]] void Warn(const char* format, ...)
    {
        if (config.quiet)
            return;
        va_list args;
        va_start(args, format);
        LogMessageV(kLogLevelWarning, kWarningCategories, format, args);
        va_end(args);
    }
    const char* CurrentServer() const { return servers.empty() ? "" : servers.front().c_str(); }

    // ---- Servers.
    void SetDiscoveryServers(const std::vector<std::string>& given)
    {
        std::vector<std::string> shuffled = given;
        for (size_t i = 1; i < shuffled.size(); ++i) {
            const size_t j = std::uniform_int_distribution<size_t>(0, i)(random);
            if (j != i)
                std::swap(shuffled[i], shuffled[j]);
        }
        std::vector<std::string> list;
        bool anyNew = false;
        for (std::string& url : shuffled) {
            std::string normalised = NormaliseServer(std::move(url));
            if (std::find(servers.begin(), servers.end(), normalised) == servers.end())
                anyNew = true;
            list.push_back(std::move(normalised));
        }
        servers = std::move(list);
        if (anyNew && !config.quiet) {
            std::string joined;
            for (const std::string& url : given)
                joined += (joined.empty() ? "" : " ") + url;
            LogMessage(kLogLevelOkay, kLogCategoryGen, "DiscoveryClient: Updated list of discovery servers: %s",
                       joined.c_str());
        }
    }

    void Rotate()
    {
        if (servers.size() >= 2)
            std::rotate(servers.begin(), servers.begin() + 1, servers.end());
    }

    // A TXT record is not authenticated: it may name https servers, or hosts the settings allow.
    bool AcceptDnsServer(const std::string& url) const
    {
        if (StartsWithNoCase(url, "https://"))
            return true;
        std::string_view rest = url;
        if (StartsWithNoCase(rest, "http://"))
            rest.remove_prefix(7);
        else if (rest.find("://") != std::string_view::npos)
            return false;
        const std::string hostPort = LowerAscii(rest.substr(0, rest.find('/')));
        const std::string host = hostPort.substr(0, hostPort.rfind(':'));
        for (const std::string& allowed : config.dnsAllowedHosts) {
            const std::string entry = LowerAscii(allowed);
            if (!entry.empty() && (entry == hostPort || entry == host))
                return true;
        }
        return false;
    }

    void RefreshDns(std::unique_lock<std::mutex>& lock, bool onWorker)
    {
        const std::string name = dnsName;
        LogMessage(kLogLevelOkay, kDnsCategories, "DiscoveryClient: Performing DNS TXT lookup on: %s", name.c_str());
        std::vector<std::string> strings;
        // On the worker the query runs without the lock, so callers are never held up by DNS.
        if (onWorker)
            lock.unlock();
        strings = config.dnsTxtResolver ? config.dnsTxtResolver(name) : QueryDnsText(name.c_str());
        if (onWorker)
            lock.lock();
        std::vector<std::string> pieces;
        for (const std::string& text : strings) {
            size_t start = 0;
            while (true) {
                const size_t comma = text.find(',', start);
                std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                if (AcceptDnsServer(piece))
                    pieces.push_back(std::move(piece));
                else if (!piece.empty())
                    Warn("DiscoveryClient: Ignoring discovery server %s from the DNS TXT record of %s. Only https "
                         "servers and allowed hosts are accepted.", piece.c_str(), name.c_str());
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
        }
        if (!pieces.empty())
            SetDiscoveryServers(pieces);
        nextDnsRefresh = Now() + Jittered(config.dnsRefreshIntervalSecs);
    }

    // ---- Cache.
    CachedApplication& GetOrCreateApplication(const std::string& key)
    {
        auto found = cache.find(key);
        if (found != cache.end())
            return found->second;
        CachedApplication& entry = cache[key];
        entry.nextRefresh = Now() + config.refreshIntervalSecs * kNanosecondsPerSecond;
        return entry;
    }

    InstanceList AllInstances() const
    {
        InstanceList list;
        for (const auto& [key, entry] : cache) {
            for (const auto& [host, info] : entry.instances)
                list.push_back(info);
        }
        return list;
    }

    static InstanceList ListOf(const InstanceMap& instances)
    {
        InstanceList list;
        for (const auto& [host, info] : instances)
            list.push_back(info);
        return list;
    }

    void Answer(InstanceList list)
    {
        if (transfer.promise) {
            transfer.promise->set_value(std::move(list));
            transfer.promise.reset();
        }
    }

    // ---- Transfers.
    void ReleaseEasy()
    {
        if (transfer.easy != nullptr) {
            if (transfer.started && multi != nullptr)
                CurlApi().multiRemoveHandle(multi, transfer.easy);
            CurlApi().easyCleanup(transfer.easy);
            transfer.easy = nullptr;
        }
        if (transfer.headers != nullptr) {
            CurlApi().slistFreeAll(transfer.headers);
            transfer.headers = nullptr;
        }
        transfer.active = false;
        transfer.started = false;
    }

    // Prepares and, when its start time has come, begins a transfer. The caller has set the
    // transfer's promise (fetches) and checked that servers are known and no transfer is active.
    void StartTransfer(RequestKind kind, const std::string& application, const std::string& instance)
    {
        RequestTarget target;
        target.application = application;
        target.instance = instance;
        const Registration* registration = FindRegistration(application, instance);
        if (registration != nullptr) {
            target.heartbeatStatus = registration->status;
            target.record = &registration->info;
        }
        if (kind == RequestKind::FetchAll) {
            target.etag = fullFetchEtag;
        } else if (kind == RequestKind::FetchApp) {
            auto found = cache.find(application);
            if (found != cache.end())
                target.etag = found->second.etag;
        }
        WireRequest request = BuildWireRequest(kind, servers.front(), target, wire);

        ReleaseEasy();
        transfer.kind = kind;
        transfer.application = application;
        transfer.instance = instance;
        transfer.method = std::move(request.method);
        transfer.url = std::move(request.url);
        transfer.body = std::move(request.body);
        transfer.errorBuffer[0] = '\0';
        // Without a multi handle (not initialised, or libcurl missing) nothing is sent.
        transfer.easy = multi != nullptr ? CurlApi().easyInit() : nullptr;
        if (transfer.easy == nullptr) {
            Warn("DiscoveryClient: Failed to create a %s request for application %s.", RequestKindName(kind),
                 application.c_str());
            Answer(kind == RequestKind::FetchAll ? AllInstances()
                                                 : ListOf(GetOrCreateApplication(application).instances));
            return;
        }
        for (const std::string& header : request.headers)
            transfer.headers = CurlApi().slistAppend(transfer.headers, header.c_str());
        CURL* easy = transfer.easy;
        CurlApi().easySetopt(easy, CURLOPT_ERRORBUFFER, transfer.errorBuffer);
        CurlApi().easySetopt(easy, CURLOPT_NOSIGNAL, 1L);
        CurlApi().easySetopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        // Redirects are bounded and, like the first request, stay on http and https.
        CurlApi().easySetopt(easy, CURLOPT_MAXREDIRS, 5L);
        CurlApi().easySetopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        CurlApi().easySetopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        CurlApi().easySetopt(easy, CURLOPT_FAILONERROR, 1L);
        CurlApi().easySetopt(easy, CURLOPT_FORBID_REUSE, 1L);
        CurlApi().easySetopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(config.transferTimeoutSecs));
        CurlApi().easySetopt(easy, CURLOPT_TIMEOUT, static_cast<long>(config.transferTimeoutSecs));
        CurlApi().easySetopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
        CurlApi().easySetopt(easy, CURLOPT_TCP_KEEPIDLE, 60L);
        CurlApi().easySetopt(easy, CURLOPT_TCP_KEEPINTVL, 1L);
        CurlApi().easySetopt(easy, CURLOPT_WRITEFUNCTION, &OnResponseBody);
        CurlApi().easySetopt(easy, CURLOPT_WRITEDATA, &transfer);
        CurlApi().easySetopt(easy, CURLOPT_HEADERFUNCTION, &OnResponseHeader);
        CurlApi().easySetopt(easy, CURLOPT_HEADERDATA, &transfer);
        CurlApi().easySetopt(easy, CURLOPT_NOPROXY, "*");
        CurlApi().easySetopt(easy, CURLOPT_ACCEPT_ENCODING, "");
        CurlApi().easySetopt(easy, CURLOPT_URL, transfer.url.c_str());
        if (transfer.method == "POST") {
            CurlApi().easySetopt(easy, CURLOPT_POST, 1L);
            CurlApi().easySetopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.body.size()));
            CurlApi().easySetopt(easy, CURLOPT_COPYPOSTFIELDS, transfer.body.c_str());
        } else if (transfer.method == "PUT") {
            CurlApi().easySetopt(easy, CURLOPT_UPLOAD, 1L);
            CurlApi().easySetopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(0));
            CurlApi().easySetopt(easy, CURLOPT_READFUNCTION, &OnUploadRead);
        } else if (transfer.method == "DELETE") {
            CurlApi().easySetopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
        }
        CurlApi().easySetopt(easy, CURLOPT_HTTPHEADER, transfer.headers);
        transfer.active = true;
        transfer.started = false;

        int64_t delaySeconds = 0;
        if (failures > 0 && !flushing) {
            const uint32_t exponent = std::min(failures, kMaxBackoffExponent);
            delaySeconds = std::uniform_int_distribution<int64_t>(0, int64_t{1} << exponent)(random);
        }
        transfer.startTime = Now() + delaySeconds * kNanosecondsPerSecond;
        if (!TryBegin()) {
            LogMessage(kLogLevelOkay, kQueueCategories, "DiscoveryClient: Delaying %s request for %i seconds.",
                       RequestKindName(kind), static_cast<int>(delaySeconds));
        }
    }

    bool TryBegin()
    {
        if (Now() < transfer.startTime)
            return false;
        transfer.httpStatus = 0;
        transfer.responseBody.clear();
        transfer.responseHeaders.clear();
        CurlApi().multiAddHandle(multi, transfer.easy);
        transfer.started = true;
        LogMessage(kLogLevelOkay, kQueueCategories, "DiscoveryClient: Sending %s request: %s %s",
                   RequestKindName(transfer.kind), transfer.method.c_str(), transfer.url.c_str());
        return true;
    }

    void PumpTransfer()
    {
        if (!transfer.active)
            return;
        if (!transfer.started && !TryBegin())
            return;
        int running = 0;
        CurlApi().multiPerform(multi, &running);
        bool done = false;
        CURLcode code = CURLE_HTTP_RETURNED_ERROR;
        int remaining = 0;
        while (CURLMsg* message = CurlApi().multiInfoRead(multi, &remaining)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == transfer.easy) {
                done = true;
                code = message->data.result;
            }
        }
        if (!done && running > 0)
            return;
        long status = 0;
        CurlApi().easyGetinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
        transfer.httpStatus = status;
        ReleaseEasy();
        if (code == CURLE_OK)
            OnTransferSucceeded();
        else
            OnTransferFailed(code);
    }

    void OnTransferSucceeded()
    {
        Rotate();
        failures = 0;
        if (transfer.method != "GET")
            lastWrite = Now();
        if (transfer.kind == RequestKind::FetchApp)
            UpdateAfterFetchApp();
        else if (transfer.kind == RequestKind::FetchAll)
            UpdateAfterFetchAll();
    }

    std::string ErrorText(CURLcode code) const
    {
        return transfer.errorBuffer[0] != '\0' ? std::string(transfer.errorBuffer)
                                               : std::string(CurlApi().easyStrerror(code));
    }

    void OnTransferFailed(CURLcode code)
    {
        ++failures;
        const std::string server = CurrentServer();
        const std::string error = ErrorText(code);
        const std::string& app = transfer.application;
        const std::string& instance = transfer.instance;
        const bool notFound = code == CURLE_HTTP_RETURNED_ERROR && transfer.httpStatus == 404;
        switch (transfer.kind) {
        case RequestKind::Register:
            Warn("DiscoveryClient: Failed to register application %s instance %s on server %s. libcurl returned "
                 "%i: %s. Retrying.", app.c_str(), instance.c_str(), server.c_str(), static_cast<int>(code),
                 error.c_str());
            Rotate();
            if (!flushing)
                SendRegistration(std::string(app), std::string(instance));
            break;
        case RequestKind::Heartbeat:
            Warn("DiscoveryClient: Failed to heartbeat application %s instance %s on server %s. libcurl returned "
                 "%i: %s. Re-registering instance.", app.c_str(), instance.c_str(), server.c_str(),
                 static_cast<int>(code), error.c_str());
            if (!flushing)
                SendRegistration(std::string(app), std::string(instance));
            break;
        case RequestKind::Unregister:
            break;
        case RequestKind::FetchApp:
            if (!notFound)
                Warn("DiscoveryClient: Failed to retrieve instances for application %s from server %s. libcurl "
                     "returned %i: %s", app.c_str(), server.c_str(), static_cast<int>(code), error.c_str());
            Answer(ListOf(GetOrCreateApplication(app).instances));
            Rotate();
            break;
        case RequestKind::FetchAll:
            if (!notFound)
                Warn("DiscoveryClient: Failed to retrieve instances from server %s. libcurl returned %i: %s",
                     server.c_str(), static_cast<int>(code), error.c_str());
            Answer(AllInstances());
            Rotate();
            break;
        }
    }

    void UpdateAfterFetchApp()
    {
        const std::string app = transfer.application;
        CachedApplication& requested = GetOrCreateApplication(app);
        if (transfer.httpStatus != 304) {
            InstanceMap previous = std::move(requested.instances);
            requested.instances.clear();
            // The answer is read only into the requested application: a server asked for one
            // application cannot fill the cache entry of another.
            InstanceMap elsewhere;
            std::string otherName;
            std::string error;
            const bool parsed = ReadApplicationDocument(
                transfer.responseBody,
                [&](const std::string& key) -> InstanceMap& {
                    if (key == app)
                        return requested.instances;
                    otherName = key;
                    return elsewhere;
                },
                &error);
            if (!parsed) {
                Warn("DiscoveryClient: Error parsing fetch results for application %s: %s", app.c_str(),
                     error.c_str());
                requested.instances = std::move(previous);
            } else if (!otherName.empty()) {
                Warn("DiscoveryClient: Ignoring fetch results for application %s: the answer names application %s.",
                     app.c_str(), otherName.c_str());
                requested.instances = std::move(previous);
            } else if (auto etag = transfer.responseHeaders.find("etag"); etag != transfer.responseHeaders.end()) {
                requested.etag = etag->second;
            }
        }
        Answer(ListOf(requested.instances));
    }

    void UpdateAfterFetchAll()
    {
        if (transfer.httpStatus != 304) {
            std::map<std::string, CachedApplication> previous = std::move(cache);
            cache.clear();
            std::map<std::string, InstanceMap> read;
            std::string error;
            const bool parsed = ReadFullFetchDocument(
                transfer.responseBody, [&read](const std::string& key) -> InstanceMap& { return read[key]; },
                &error);
            if (!parsed) {
                Warn("DiscoveryClient: Error parsing full fetch results: %s", error.c_str());
                cache = std::move(previous);
            } else {
                for (auto& [key, instances] : read) {
                    if (!config.fetchAllApplications && previous.find(key) == previous.end())
                        continue;
                    CachedApplication& entry = cache[key];
                    entry.instances = std::move(instances);
                    entry.nextRefresh = Now() + config.refreshIntervalSecs * kNanosecondsPerSecond;
                }
                if (auto etag = transfer.responseHeaders.find("etag"); etag != transfer.responseHeaders.end())
                    fullFetchEtag = etag->second;
            }
        }
        Answer(AllInstances());
    }

    // ---- Registrations and the outgoing queue.
    Registration* FindRegistration(const std::string& app, const std::string& instance)
    {
        auto apps = registrations.find(app);
        if (apps == registrations.end())
            return nullptr;
        auto found = apps->second.find(instance);
        return found == apps->second.end() ? nullptr : &found->second;
    }

    void SendRegistration(const std::string& app, const std::string& instance)
    {
        if (servers.empty() || FindRegistration(app, instance) == nullptr)
            return;
        if (!config.quiet)
            LogMessage(kLogLevelOkay, kSendCategories, "DiscoveryClient: Registering application %s instance %s on %s",
                       app.c_str(), instance.c_str(), CurrentServer());
        StartTransfer(RequestKind::Register, app, instance);
    }

    void HandleRegister(const InstanceInfo& info)
    {
        Registration* existing = FindRegistration(info.app, info.hostName);
        if (existing != nullptr && existing->info == info) {
            Warn("DiscoveryClient: Ignoring registration request for application %s instance %s. The instance is "
                 "already registered and its data hasn't changed.", info.app.c_str(), info.hostName.c_str());
            return;
        }
        Registration& registration = registrations[info.app][info.hostName];
        registration.nextHeartbeat = Now() + Jittered(config.heartbeatIntervalSecs);
        registration.status = info.status;
        registration.info = info;
        SendRegistration(info.app, info.hostName);
    }

    void HandleUnregister(const std::string& app, const std::string& instance)
    {
        if (FindRegistration(app, instance) == nullptr) {
            Warn("DiscoveryClient: Ignoring unregistration request for application %s instance %s. The instance is "
                 "not registered.", app.c_str(), instance.c_str());
            return;
        }
        if (!servers.empty()) {
            if (!config.quiet)
                LogMessage(kLogLevelOkay, kSendCategories, "DiscoveryClient: Unregistering application %s instance %s from %s",
                           app.c_str(), instance.c_str(), CurrentServer());
            StartTransfer(RequestKind::Unregister, app, instance);
        }
        registrations[app].erase(instance);
    }

    void HandleHeartbeat(const std::string& app, const std::string& instance)
    {
        Registration* registration = FindRegistration(app, instance);
        if (registration == nullptr) {
            Warn("DiscoveryClient: Heartbeat for application %s instance %s failed because it isn't registered.",
                 app.c_str(), instance.c_str());
            return;
        }
        if (!servers.empty())
            StartTransfer(RequestKind::Heartbeat, app, instance);
        registration->nextHeartbeat = Now() + Jittered(config.heartbeatIntervalSecs);
    }

    void QueueHeartbeat(const std::string& app, const Registration& registration)
    {
        const std::string& host = registration.info.hostName;
        if (Now() < registration.nextHeartbeat)
            return;
        for (const QueuedRequest& queued : outgoing) {
            if (queued.kind == QueuedKind::Register && queued.info.app == app && queued.info.hostName == host)
                return;
            if ((queued.kind == QueuedKind::Unregister || queued.kind == QueuedKind::Heartbeat) &&
                queued.application == app && queued.instance == host)
                return;
        }
        QueuedRequest heartbeat;
        heartbeat.kind = QueuedKind::Heartbeat;
        heartbeat.application = app;
        heartbeat.instance = host;
        outgoing.push_back(std::move(heartbeat));
        LogMessage(kLogLevelOkay, kQueueCategories,
                   "DiscoveryClient: Queueing HeartbeatInstance request for application %s instance %s", app.c_str(),
                   host.c_str());
    }

    bool WriteSpacingPassed() const
    {
        return flushing || !lastWrite || Now() > *lastWrite + config.writeSpacingSecs * kNanosecondsPerSecond;
    }

    void HandleOutgoing(QueuedRequest& request)
    {
        switch (request.kind) {
        case QueuedKind::Register: HandleRegister(request.info); break;
        case QueuedKind::Unregister: HandleUnregister(request.application, request.instance); break;
        case QueuedKind::Heartbeat: HandleHeartbeat(request.application, request.instance); break;
        default: break;
        }
    }

    // ---- Fetches and lookups.
    void StartFetchApp(const std::string& app, std::unique_ptr<InstancePromise> promise)
    {
        transfer.application = app;
        transfer.instance.clear();
        transfer.promise = std::move(promise);
        if (!servers.empty()) {
            StartTransfer(RequestKind::FetchApp, app, std::string());
            return;
        }
        CachedApplication& entry = GetOrCreateApplication(app);
        if (transfer.promise) {
            Warn("DiscoveryClient: No discovery servers available to retrieve instances for application %s.",
                 app.c_str());
            Answer(ListOf(entry.instances));
        }
    }

    void StartFetchAll(std::unique_ptr<InstancePromise> promise)
    {
        transfer.application.clear();
        transfer.instance.clear();
        transfer.promise = std::move(promise);
        if (!servers.empty()) {
            StartTransfer(RequestKind::FetchAll, std::string(), std::string());
            return;
        }
        if (transfer.promise) {
            Warn("DiscoveryClient: No discovery servers available to retrieve instances.");
            Answer(AllInstances());
        }
    }

    void ServeLookupQueue()
    {
        while (!transfer.active && !lookupQueue.empty()) {
            QueuedRequest request = std::move(lookupQueue.front());
            lookupQueue.pop_front();
            switch (request.kind) {
            case QueuedKind::SetStatus:
                if (Registration* registration = FindRegistration(request.application, request.instance))
                    registration->status = request.status;
                else
                    Warn("DiscoveryClient: Ignoring instance status change request for application %s instance %s. "
                         "The instance is not registered.", request.application.c_str(), request.instance.c_str());
                break;
            case QueuedKind::LookupApplication:
                if (auto found = cache.find(request.application); found != cache.end())
                    request.promise->set_value(ListOf(found->second.instances));
                else
                    StartFetchApp(request.application, std::move(request.promise));
                break;
            case QueuedKind::LookupAll:
                StartFetchAll(std::move(request.promise));
                break;
            default:
                break;
            }
        }
    }

    void RefreshCache()
    {
        const int64_t now = Now();
        if (config.fetchAllApplications) {
            if (now >= nextFullFetch) {
                nextFullFetch = now + Jittered(config.refreshIntervalSecs);
                StartFetchAll(nullptr);
            }
            return;
        }
        for (auto& [key, entry] : cache) {
            if (entry.nextRefresh <= now) {
                entry.nextRefresh = now + Jittered(config.refreshIntervalSecs);
                const std::string app = key;
                StartFetchApp(app, nullptr);
                return;
            }
        }
    }

    // ---- One step and the worker's wait.
    void Step(std::unique_lock<std::mutex>& lock, bool onWorker)
    {
        if (multi == nullptr)
            return;
        PumpTransfer();
        // A caller's step leaves the DNS query to the worker when there is one.
        if (!transfer.active && !dnsName.empty() && Now() >= nextDnsRefresh && (onWorker || !workerRunning))
            RefreshDns(lock, onWorker);
        if (stopFlag && onWorker)
            return;
        ServeLookupQueue();
        if (!transfer.active) {
            for (const auto& [app, instances] : registrations) {
                for (const auto& [host, registration] : instances)
                    QueueHeartbeat(app, registration);
            }
        }
        while (!transfer.active && !outgoing.empty() && WriteSpacingPassed()) {
            QueuedRequest request = std::move(outgoing.front());
            outgoing.pop_front();
            HandleOutgoing(request);
        }
        if (!transfer.active)
            RefreshCache();
    }

    // At most 50 ms: on libcurl's sockets (without the lock) and the stop signal.
    void Wait(std::unique_lock<std::mutex>& lock)
    {
        long timeout = -1;
        CurlApi().multiTimeout(multi, &timeout);
        if (timeout == 0)
            return;
        const int milliseconds =
            timeout < 0 ? kMaxWaitMilliseconds
                        : static_cast<int>(std::clamp<long>(timeout, kMinWaitMilliseconds, kMaxWaitMilliseconds));
        std::vector<pollfd> fds;
        fds.push_back({wakeFd, POLLIN, 0});
        fd_set readSet;
        fd_set writeSet;
        fd_set errorSet;
        FD_ZERO(&readSet);
        FD_ZERO(&writeSet);
        FD_ZERO(&errorSet);
        int maxFd = -1;
        if (CurlApi().multiFdset(multi, &readSet, &writeSet, &errorSet, &maxFd) == CURLM_OK) {
            for (int fd = 0; fd <= maxFd && fd < FD_SETSIZE; ++fd) {
                short events = 0;
                if (FD_ISSET(fd, &readSet))
                    events |= POLLIN;
                if (FD_ISSET(fd, &writeSet))
                    events |= POLLOUT;
                if (FD_ISSET(fd, &errorSet))
                    events |= POLLPRI;
                if (events != 0)
                    fds.push_back({fd, events, 0});
            }
        }
        lock.unlock();
        if (poll(fds.data(), fds.size(), milliseconds) < 0 && errno != EINTR) {
            pollfd wake{wakeFd, POLLIN, 0};
            poll(&wake, 1, milliseconds);
        }
        lock.lock();
    }

    void Run()
    {
        SetThreadName(ThreadName("DiscoveryClient"));
        std::unique_lock lock(mutex);
        while (!stopFlag) {
            Step(lock, true);
            if (stopFlag)
                break;
            Wait(lock);
        }
    }

    // Destruction: the worker has ended. Sends what unregistrations are queued (or in flight)
    // within the configured time; everything else is dropped.
    void FlushUnregistrations()
    {
        std::unique_lock lock(mutex);
        if (multi == nullptr)
            return;
        flushing = true;
        std::erase_if(outgoing, [](const QueuedRequest& request) { return request.kind != QueuedKind::Unregister; });
        if (transfer.active && transfer.kind != RequestKind::Unregister) {
            transfer.promise.reset();
            ReleaseEasy();
        }
        const int64_t deadline = SteadyNow() + config.stopFlushMilliseconds * 1'000'000;
        while (SteadyNow() < deadline) {
            if (transfer.active) {
                transfer.startTime = 0;
                PumpTransfer();
                if (transfer.active)
                    Wait(lock);
                continue;
            }
            if (outgoing.empty())
                break;
            QueuedRequest request = std::move(outgoing.front());
            outgoing.pop_front();
            HandleOutgoing(request);
        }
        if (transfer.active && transfer.kind == RequestKind::Unregister)
            Warn("DiscoveryClient: Gave up unregistering application %s instance %s from %s at shutdown.",
                 transfer.application.c_str(), transfer.instance.c_str(), CurrentServer());
    }
};

DiscoveryClient::DiscoveryClient(DiscoveryClientConfig config) : state(std::make_unique<State>(std::move(config)))
{
    AcquireCurlGlobal();
}

DiscoveryClient::~DiscoveryClient()
{
    Stop();
    state->FlushUnregistrations();
    {
        std::lock_guard lock(state->mutex);
        for (QueuedRequest& request : state->lookupQueue) {
            if (request.promise)
                request.promise->set_value({});
        }
        state->lookupQueue.clear();
        state->outgoing.clear();
        // A fetch still in flight leaves its promise unanswered (its future reports it abandoned).
        state->transfer.promise.reset();
        state->ReleaseEasy();
        if (state->multi != nullptr) {
            CurlApi().multiCleanup(state->multi);
            state->multi = nullptr;
        }
        if (state->wakeFd >= 0) {
            close(state->wakeFd);
            state->wakeFd = -1;
        }
    }
    state.reset();
    ReleaseCurlGlobal();
}

bool DiscoveryClient::Init(const std::vector<std::string>& servers, const std::string& dnsName)
{
    std::lock_guard lock(state->mutex);
    state->dnsName = dnsName;
    if (!servers.empty())
        state->SetDiscoveryServers(servers);
    if (state->multi == nullptr) {
        std::string loadError;
        if (LoadCurl(&loadError) == nullptr) {
            LogMessage(kLogLevelError, kLogCategoryDbg, "DiscoveryClient: %s", loadError.c_str());
            return false;
        }
        state->multi = CurlApi().multiInit();
    }
    if (state->wakeFd < 0)
        state->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->multi == nullptr || state->wakeFd < 0)
        return false;
    if (state->config.startWorkerThread && !state->worker.joinable()) {
        state->workerRunning = true;
        try {
            state->worker = std::thread([this]() {
                try {
                    state->Run();
                } catch (const std::exception& error) {
                    LogMessage(kLogLevelError, kLogCategoryDbg, "DiscoveryClient: The worker thread ended: %s",
                               error.what());
                }
            });
        } catch (const std::system_error& error) {
            LogMessage(kLogLevelError, kLogCategoryDbg, "DiscoveryClient: Failed to start the worker thread: %s",
                       error.what());
            state->workerRunning = false;
            return false;
        }
    }
    return true;
}

void DiscoveryClient::RegisterInstance(const InstanceInfo& info)
{
    std::unique_lock lock(state->mutex);
    InstanceInfo record = info;
    record.app = LowerAscii(record.app);
    bool found = false;
    for (auto it = state->outgoing.rbegin(); it != state->outgoing.rend(); ++it) {
        const bool sameRegister =
            it->kind == QueuedKind::Register && it->info.app == record.app && it->info.hostName == record.hostName;
        const bool sameUnregister = it->kind == QueuedKind::Unregister && it->application == record.app &&
                                    it->instance == record.hostName;
        if (sameRegister || sameUnregister) {
            it->kind = QueuedKind::Register;
            it->info = record;
            found = true;
            break;
        }
    }
    if (!found) {
        LogMessage(kLogLevelOkay, kQueueCategories,
                   "DiscoveryClient: Queueing RegisterInstance request for application %s instance %s",
                   record.app.c_str(), record.hostName.c_str());
        QueuedRequest request;
        request.kind = QueuedKind::Register;
        request.info = std::move(record);
        state->outgoing.push_back(std::move(request));
    }
    state->Step(lock, false);
}

void DiscoveryClient::UnregisterInstance(const std::string& application, const std::string& instance)
{
    std::unique_lock lock(state->mutex);
    const std::string app = LowerAscii(application);
    bool found = false;
    for (auto it = state->outgoing.rbegin(); it != state->outgoing.rend(); ++it) {
        if (it->kind == QueuedKind::Register && it->info.app == app && it->info.hostName == instance) {
            it->kind = QueuedKind::Unregister;
            it->application = app;
            it->instance = instance;
            found = true;
            break;
        }
        if (it->kind == QueuedKind::Unregister && it->application == app && it->instance == instance) {
            found = true;
            break;
        }
    }
    if (!found) {
        LogMessage(kLogLevelOkay, kQueueCategories,
                   "DiscoveryClient: Queueing UnregisterInstance request for application %s instance %s", app.c_str(),
                   instance.c_str());
        QueuedRequest request;
        request.kind = QueuedKind::Unregister;
        request.application = app;
        request.instance = instance;
        state->outgoing.push_back(std::move(request));
    }
    state->Step(lock, false);
}

void DiscoveryClient::SetInstanceStatus(const std::string& application, const std::string& instance,
                                        InstanceStatus status)
{
    std::lock_guard lock(state->mutex);
    QueuedRequest request;
    request.kind = QueuedKind::SetStatus;
    request.application = LowerAscii(application);
    request.instance = instance;
    request.status = status;
    state->lookupQueue.push_back(std::move(request));
}

std::future<InstanceList> DiscoveryClient::LookupApplication(const std::string& application)
{
    std::lock_guard lock(state->mutex);
    QueuedRequest request;
    request.kind = QueuedKind::LookupApplication;
    request.application = LowerAscii(application);
    request.promise = std::make_unique<InstancePromise>();
    std::future<InstanceList> future = request.promise->get_future();
    state->lookupQueue.push_back(std::move(request));
    return future;
}

std::future<InstanceList> DiscoveryClient::LookupAll()
{
    std::lock_guard lock(state->mutex);
    QueuedRequest request;
    request.kind = QueuedKind::LookupAll;
    request.promise = std::make_unique<InstancePromise>();
    std::future<InstanceList> future = request.promise->get_future();
    state->lookupQueue.push_back(std::move(request));
    return future;
}

void DiscoveryClient::Process()
{
    std::unique_lock lock(state->mutex);
    state->Step(lock, false);
}

bool DiscoveryClient::IsTransferActive() const
{
    std::lock_guard lock(state->mutex);
    return state->transfer.active;
}

std::vector<std::string> DiscoveryClient::GetDiscoveryServers() const
{
    std::lock_guard lock(state->mutex);
    return state->servers;
}

void DiscoveryClient::Stop()
{
    if (!state->worker.joinable())
        return;
    {
        std::lock_guard lock(state->mutex);
        state->stopFlag = true;
        const uint64_t one = 1;
        if (write(state->wakeFd, &one, sizeof(one)) < 0) {
            // The counter cannot overflow here; the worker also sees the flag within 50 ms.
        }
    }
    state->worker.join();
    std::lock_guard lock(state->mutex);
    state->workerRunning = false;
    uint64_t value = 0;
    if (read(state->wakeFd, &value, sizeof(value)) < 0) {
        // Nothing was signalled.
    }
}

std::unique_ptr<DiscoveryClient> CreateDiscoveryClient(const std::vector<std::string>& servers,
                                                       const DiscoveryClientConfig& config)
{
    auto client = std::make_unique<DiscoveryClient>(config);
    if (!client->Init(servers, std::string()))
        return nullptr;
    return client;
}

}  // namespace Vesk::Discovery
