// HttpClient: the asynchronous HTTP(S) client through which every outbound request of the back end
// travels. Each client owns one libcurl multi handle and one worker thread named "HttpClient" that
// runs every transfer, every request callback and every completion. Callers on any thread submit
// an HttpRequest and get the HttpResponse through a Future, through the request's onComplete, or
// (Get) as the body text. Requests can be cancelled by id; destroying the client cancels
// everything still pending.
//
//   HttpClient client(HttpClientOptions{});
//   HttpRequest request;
//   request.method = "GET";
//   request.url = "https://127.0.0.1:8443/status";
//   HttpRequestHandle handle = client.Send(std::move(request));
//   HttpResponse response = handle.result.Get();    // waits
//
// libcurl and OpenSSL stay out of this header; the OpenSSL types are forward declared.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/failures/maybe_type.h"
#include "foundation/http/future.h"

struct x509_st;
struct evp_pkey_st;

namespace Vesk {

using HttpHeaderList = std::vector<std::pair<std::string, std::string>>;

// The user agent of every request that does not name its own.
inline constexpr const char* kHttpUserAgent = "VeskNetwork/1.0.0";

// The client's settings, copied into the client at construction.
struct HttpClientOptions {
    // Appended to the user agent ("VeskNetwork/1.0.0 <name>/<version>") when both are set.
    std::string applicationName;
    std::string applicationVersion;
    // A CA bundle file for curl (CURLOPT_CAINFO, and CURLOPT_PROXY_CAINFO with a proxy).
    std::string caBundlePath;
    // Peer and host verification. Only code may clear it (tests of failure paths); it must never
    // be filled from a setting, a command-line option or a service's answer.
    bool verifyPeer = true;
    // Certificates added to every TLS context's trust store; owned by the caller, who keeps them
    // alive as long as the client.
    std::vector<x509_st*> trustedCertificates;
    // Further trusted certificates as PEM text (one or more blocks), decoded by the worker before
    // the first transfer and owned by the client; e.g. the authority of a local test server.
    std::string trustedCertificatesPem;
    // Trust the roots built into the client (CertificateList::LoadBuiltin), decoded by the worker
    // before the first transfer and owned by the client.
    bool loadBuiltinRoots = false;
    // Read the system's trusted roots (the CA bundle of the installation) before the first
    // transfer and add them to every TLS context.
    bool loadSystemRoots = false;
    // The Accept header added to requests that have none.
    std::string defaultAccept = "application/json";
    // curl's resolve entries ("host:port:address"), passed to every transfer.
    std::vector<std::string> resolveEntries;
    int32_t maxHostConnections = 2;
    // Transfers running at the same time; further requests wait in id order.
    int64_t maxConcurrentTransfers = 64;
    // A client certificate and its key for every TLS context; owned by the caller.
    x509_st* clientCertificate = nullptr;
    evp_pkey_st* clientPrivateKey = nullptr;
    // Return the server's certificate chain in HttpResponse::certificates.
    bool collectCertificateChain = false;
    // Ask for HTTP/3 on https URLs (falls back to HTTP/1.1 where libcurl lacks it).
    bool preferHttp3 = false;
    // A proxy URL; empty means no proxy for any host, whatever the environment says.
    std::string proxy;
};

struct HttpResponse;

// One request as the caller builds it; the client takes it over when it is submitted. Every
// callback runs on the client's worker thread; a callback that answers false aborts the transfer.
struct HttpRequest {
    std::string method;  // "GET", "HEAD", "POST", "PUT" or any other verb, compared case-sensitively
    std::string url;     // absolute
    HttpHeaderList headers;  // sent in this order
    std::string body;
    std::string uploadFilePath;    // a file sent as the body
    std::string downloadFilePath;  // a file that receives the body (removed unless the response is ok)
    std::string userName;          // Basic authentication when both are set
    std::string password;

    // Each response header line without ':' (the status line, the blank end of the headers).
    std::function<bool(const std::string& line)> onStatusLine;
    // Each response header (name lower-cased, value trimmed); when set, headers are not stored.
    std::function<bool(const std::string& name, const std::string& value)> onHeader;
    std::function<bool(int64_t downloadTotal, int64_t downloaded, int64_t uploadTotal, int64_t uploaded)>
        onProgress;
    // The body piece by piece instead of HttpResponse::body; setting pause pauses the transfer.
    std::function<bool(const char* data, size_t size, bool& pause)> onData;
    // Supplies the upload body: writes at most size bytes and sets size to the count written;
    // more = false ends the body after this piece; more = true with size 0 pauses the transfer.
    std::function<bool(char* buffer, size_t& size, bool& more)> onRead;
    // Repositions the upload source (origin as for fseek).
    std::function<bool(int64_t offset, int32_t origin)> onSeek;
    // Each new connection socket; false fails the connection.
    std::function<bool(int32_t socket)> onSocket;
    // Receives the response; the future then holds an empty response.
    std::function<void(HttpResponse&& response)> onComplete;
    // curl's informational lines (verbose mode); the last byte of a line that ended in a line feed
    // is a zero byte, and length still counts it.
    std::function<void(const char* text, size_t length)> onDebug;

    int32_t connectTimeoutSeconds = 30;
    int32_t connectTimeoutMs = -1;  // used when 0 or more; wins over the seconds
    int32_t timeoutSeconds = 30;    // the whole transfer
    int32_t timeoutMs = -1;         // used when 0 or more
    uint32_t maxSendBytesPerSecond = 0;
    uint32_t maxReceiveBytesPerSecond = 0;
    uint32_t bufferSize = 0;
    uint32_t uploadBufferSize = 0;
    bool forbidReuse = false;
    bool followRedirects = true;
    bool tcpKeepAlive = true;
    bool acceptEncoding = true;
    bool startPaused = false;
};

// The result of one request. A fresh response has every field zero or empty.
struct HttpResponse {
    bool ok = false;         // curl code 0 and status 200..399
    bool cancelled = false;
    int32_t curlCode = 0;    // 28 for a time-out
    int32_t status = 0;      // of the last response; 0 when none
    HttpHeaderList headers;  // names lower-cased, values trimmed; only without onHeader
    std::string body;        // only without onData and downloadFilePath
    std::string primaryIp;
    std::string error;       // curl's text, "Cancelled", or a file error
    std::vector<std::shared_ptr<x509_st>> certificates;  // with collectCertificateChain
    int64_t bytesUploaded = 0;
    int64_t bytesDownloaded = 0;
    double nameLookupTime = 0;
    double connectTime = 0;
    double appConnectTime = 0;
    double preTransferTime = 0;
    double startTransferTime = 0;
    double totalTime = 0;
    double redirectTime = 0;
};

struct HttpRequestHandle {
    uint64_t id = 0;
    Future<HttpResponse> result;  // ready exactly once: completed, failed or cancelled
};

// The failure of a response that is not ok: the curl code and error when there is a transport
// error, else the status and (the start of) the body.
Failure MakeHttpFailure(const HttpResponse& response);

class HttpClient;

namespace Detail {
struct HttpClientState;
// The entry routine of the "HttpClient" thread: runs the worker loop of the client in its start
// record, then frees the record.
void HttpClientThreadEntry(void* startRecord);
}  // namespace Detail

class HttpClient {
public:
    explicit HttpClient(const HttpClientOptions& options);
    // Stops the worker; every request still pending completes as cancelled.
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Submits the request; never blocks on the network. Any thread, request callbacks included.
    // Ids start at 1 and increase in submission order.
    HttpRequestHandle Send(HttpRequest request);
    // A GET of the URL whose future holds the body when the response is ok, else its failure.
    Future<MaybeType<Failure, std::string>> Get(const std::string& url, const HttpHeaderList& headers = {});
    // Cancels a request and waits until the worker has done so: afterwards the request has
    // completed as cancelled, had completed already, or was unknown. Called from a request
    // callback (on the worker itself) it only queues the cancellation and returns at once.
    void Cancel(uint64_t requestId);

    const HttpClientOptions& Options() const;

private:
    friend void Detail::HttpClientThreadEntry(void* startRecord);
    void Run();

    std::unique_ptr<Detail::HttpClientState> state;
};

// The process-wide count of curl users: libcurl's global set-up runs while counts are held, its
// clean-up when the last goes back. Taking or giving back a count never waits for libcurl's load
// (libcurl is opened at run time, see curl_library.h): the set-up runs on the thread that
// completes the load, or on the one that takes the first count after it. Code that uses libcurl
// directly takes a count too, then calls LoadCurl before its first libcurl call.
void AcquireCurlGlobal();
void ReleaseCurlGlobal();

class ThreadHandle;

// Holds a count for its life and starts a "CurlInit" thread that sets OpenSSL up at once, then
// opens libcurl and runs its global set-up in the background once start-up is over (or joins the
// load at once when a user asks for libcurl sooner), so that the first request finds it ready.
// The destructor lets the thread go without loading when nothing has asked for libcurl yet, joins
// it and gives the count back. Made first thing in the process's start.
class CurlGlobalWarmUp {
public:
    CurlGlobalWarmUp();
    ~CurlGlobalWarmUp();
    CurlGlobalWarmUp(const CurlGlobalWarmUp&) = delete;
    CurlGlobalWarmUp& operator=(const CurlGlobalWarmUp&) = delete;

private:
    std::unique_ptr<ThreadHandle> thread;
};

}  // namespace Vesk
