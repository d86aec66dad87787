// The services HTTP clients: the one door through which the services library talks to the online
// services. The promise client returns a Promise<std::string> made in the caller's context; the
// finished transfer is taken over by ProcessCompletions on the services thread, which settles
// the promise (its steps run at the context's next pass). The futures client blocks its caller
// until the transfer has ended.
//
//   ServicesHttpClientImpl client;
//   Promise<std::string>& reply = client.MakeRequestDefaultHeaders(context, url, "GET", std::nullopt);
//   reply.Then([](std::string& body) { ... });
//   // every update: client.ProcessCompletions(); context.Process(true);
//
// Success is a final status from 200 to 299 only (redirects are followed by the transport).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Ecosystem/ServicesAPI/Utility/cert_bundle.h"
#include "Ecosystem/ServicesAPI/observable_value.h"
#include "Ecosystem/ServicesAPI/promises.h"
#include "foundation/failures/maybe_type.h"
#include "foundation/http/future.h"
#include "foundation/http/http_client.h"

namespace Vesk::ServicesAPI {

// An ordered list of (name, value) headers.
using HeaderList = HttpHeaderList;

inline constexpr char kHttpCodeTemplate[] = "Request failed with HTTP code {responseCode}: {body}";
inline constexpr char kErrorCodeTemplate[] = "Request failed with error code {errorCode}: {error}";
// Response bodies quoted in failures are cut to this many bytes.
inline constexpr size_t kFailureBodyLimit = 1024;

// The failure of a finished transfer that is not a success: the HTTP code template when a status
// was received, else the transport's error code template; "Cancelled" (503) when the client gave
// the transfer up. Empty (no message) for a 2xx response.
Failure MakeServicesHttpFailure(const HttpResponse& response);

class ServicesHttpClient {
public:
    virtual ~ServicesHttpClient() = default;
    virtual Promise<std::string>& MakeRequest(PromiseContext& context, const std::string& url, const char* method,
                                              const std::optional<std::string>& body, const HeaderList& headers) = 0;
    virtual Promise<std::string>& MakeRequestDefaultHeaders(PromiseContext& context, const std::string& url,
                                                            const char* method,
                                                            const std::optional<std::string>& body) = 0;
    virtual HeaderList GetDefaultHeaders() const = 0;
    virtual void SetDefaultHeaders(const HeaderList& headers) = 0;
    virtual void ProcessCompletions() = 0;
    virtual ObservableValue<std::optional<HeaderList>>& GetDefaultHeadersObservable() = 0;
    virtual void SetConnectTimeoutMs(int32_t milliseconds) = 0;
    virtual int32_t GetConnectTimeoutMs() const = 0;
};

// Where the clients' trust comes from. The defaults are the product's; tests add their own
// authority and may skip the system bundle.
struct ServicesHttpTrust {
    bool loadSystemRoots = true;
    bool loadBuiltin = true;
    std::string extraTrustedPem;
};

// The transport of a services client, made at its first request rather than with the client: the
// certificates of its trust (decoding them takes tens of milliseconds, which start-up must not wait
// for; one bundle per kind of trust is shared by the clients that use it) and the HTTP client
// with its worker thread. Safe to use from several threads.
class ServicesTransport {
public:
    explicit ServicesTransport(ServicesHttpTrust trust);
    ~ServicesTransport();
    ServicesTransport(const ServicesTransport&) = delete;
    ServicesTransport& operator=(const ServicesTransport&) = delete;

    // Made on first use.
    HttpClient& Client();
    const CertBundle& Certificates();
    // Stops the HTTP client (running transfers complete as cancelled). Nothing may use the
    // transport afterwards.
    void Stop();

private:
    void Make();

    ServicesHttpTrust trust;
    std::once_flag made;
    std::shared_ptr<const CertBundle> certificates;
    std::unique_ptr<HttpClient> http;
};

class ServicesHttpClientImpl final : public ServicesHttpClient {
public:
    explicit ServicesHttpClientImpl(const ServicesHttpTrust& trust = {});
    // Closes the default headers, stops the transport (pending transfers are given up), then
    // drops what is left.
    ~ServicesHttpClientImpl() override;

    Promise<std::string>& MakeRequest(PromiseContext& context, const std::string& url, const char* method,
                                      const std::optional<std::string>& body, const HeaderList& headers) override;
    Promise<std::string>& MakeRequestDefaultHeaders(PromiseContext& context, const std::string& url,
                                                    const char* method,
                                                    const std::optional<std::string>& body) override;
    HeaderList GetDefaultHeaders() const override;
    void SetDefaultHeaders(const HeaderList& headers) override;
    void ProcessCompletions() override;
    ObservableValue<std::optional<HeaderList>>& GetDefaultHeadersObservable() override { return defaultHeaders; }
    void SetConnectTimeoutMs(int32_t milliseconds) override { connectTimeoutMs = milliseconds; }
    int32_t GetConnectTimeoutMs() const override { return connectTimeoutMs; }

    size_t PendingCount() const;
    // The trusted certificates, loaded on first use.
    const CertBundle& Certificates() { return transport.Certificates(); }

private:
    struct Entry {
        PromiseId promise;
        bool completed = false;
        HttpResponse response;
    };
    struct Shared {
        std::mutex lock;
        std::map<int32_t, Entry> pending;  // by request id: settled in id order
    };

    void Complete(int32_t id, HttpResponse&& response);

    int32_t lastRequestId = 0;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    ServicesTransport transport;
    ObservableValue<std::optional<HeaderList>> defaultHeaders;
    int32_t connectTimeoutMs = 5000;
};

// The blocking client: MakeRequest returns once the transfer has ended, with a future that is
// already ready (the body, or the failure; "Cancelled" when the client gave the transfer up).
class ServicesHttpClientFuturesImpl final {
public:
    explicit ServicesHttpClientFuturesImpl(const ServicesHttpTrust& trust = {});
    ~ServicesHttpClientFuturesImpl();

    Future<MaybeType<Failure, std::string>> MakeRequest(const std::string& url, const char* method,
                                                        const std::optional<std::string>& body,
                                                        const HeaderList& headers);
    Future<MaybeType<Failure, std::string>> MakeRequestDefaultHeaders(const std::string& url, const char* method,
                                                                      const std::optional<std::string>& body);
    const HeaderList& GetDefaultHeaders() const { return defaultHeaderList; }
    // Also publishes the list on the observable.
    void SetDefaultHeaders(const HeaderList& headers);
    // Results are stored as transfers end; nothing is left to take over here.
    void ProcessCompletions() {}
    ObservableValue<std::optional<HeaderList>>& GetDefaultHeadersObservable() { return defaultHeadersValue; }

private:
    HeaderList defaultHeaderList;
    ServicesTransport transport;
    ObservableValue<std::optional<HeaderList>> defaultHeadersValue;
};

// The observer of the game session token: a token with a value makes the default headers exactly
// Accept and Content-Type "application/json" and "Authorization: Bearer <token>". A token that
// loses its value removes the headers, so no call after a sign-out carries the old token.
void ApplyBearerHeaders(ServicesHttpClient& client, const std::optional<std::string>& token);

}  // namespace Vesk::ServicesAPI
