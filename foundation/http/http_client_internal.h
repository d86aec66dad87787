// The private state of HttpClient and the libcurl callbacks that serve its transfers. Included
// only by this folder's .cpp files: it brings in curl.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <curl/curl.h>

#include "foundation/http/certificates.h"
#include "foundation/http/curl_library.h"
#include "foundation/http/http_client.h"
#include "foundation/system/thread.h"

namespace Vesk::Detail {

// The most a response body reserves up front from the length the server announces; a larger
// announced length still arrives, it only grows the text as it comes.
inline constexpr int64_t kMaxBodyReservation = 16 * 1024 * 1024;

enum HttpCommandKind : int32_t {
    kHttpCommandStart = 1,
    kHttpCommandCancel = 4,
};

// One submitted request and the result slots it completes.
struct HttpTask {
    uint64_t id = 0;
    HttpRequest request;
    std::shared_ptr<FutureState<HttpResponse>> result;
    std::shared_ptr<FutureState<MaybeType<Failure, std::string>>> textResult;
    std::shared_ptr<FutureState<MaybeType<Failure, void>>> voidResult;
    bool paused = false;
};

// Set once by the worker when it has handled a command; the pusher waits on it.
struct HttpDoneSignal {
    std::mutex lock;
    std::condition_variable condition;
    bool set = false;

    void Set()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            set = true;
        }
        condition.notify_all();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> guard(lock);
        condition.wait(guard, [this] { return set; });
    }
};

struct HttpCommand {
    int32_t kind = kHttpCommandStart;
    std::shared_ptr<HttpDoneSignal> doneSignal;
    std::unique_ptr<HttpTask> task;  // a cancel command's task carries only the id
};

struct HttpClientState;

// One running transfer. Its address is curl's CURLOPT_PRIVATE and the user data of every
// callback; it stays put in the active map until the transfer ends.
struct HttpTransfer {
    std::unique_ptr<HttpTask> task;
    HttpResponse response;
    HttpClientState* client = nullptr;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    FILE* uploadFile = nullptr;
    FILE* downloadFile = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
};

struct HttpClientState {
    HttpClientOptions options;
    // The caller's trusted certificates followed by the built-in roots (when asked for) and those
    // decoded from trustedCertificatesPem.
    std::vector<x509_st*> trustedCertificates;
    CertificateList builtinRoots;
    CertificateList pemCertificates;
    CertificateList systemRoots;
    // Whether the two lists above are complete. Decoding the certificates and reading the system's
    // root store take tens of milliseconds of processor time and take OpenSSL's shared locks:
    // the worker does it just before its first transfer (only transfers read them), so that a
    // client made at start-up costs the start nothing. Worker thread only.
    bool trustLoaded = false;
    std::unique_ptr<ThreadHandle> thread;
    std::atomic<std::thread::id> workerId{};
    CURLM* multi = nullptr;
    // The TLS sessions of every transfer, so that a new connection to a host resumes the session
    // of an earlier one. Used only on the worker thread, so it needs no locks.
    CURLSH* share = nullptr;
    curl_slist* resolveList = nullptr;
    std::unordered_map<uint64_t, std::unique_ptr<HttpTransfer>> active;
    std::map<uint64_t, std::unique_ptr<HttpTask>> waiting;
    std::atomic<uint64_t> nextId{1};
    std::mutex lock;
    std::vector<std::unique_ptr<HttpCommand>> queue;  // under lock
    // Set by the worker from just before its last look at the queue until it wakes from waiting on
    // the network; a pusher wakes it only then. (Set, then look: a command pushed before the look is
    // seen, one pushed after it finds the flag set.)
    std::atomic<bool> mayBeWaiting{false};
    std::atomic<bool> stop{false};
    // Set (under lock) while the worker waits on queueChanged instead of its multi handle: before
    // the first command (libcurl is loaded then), and for good when libcurl could not be loaded.
    bool wakesByCondition = false;
    std::condition_variable queueChanged;

    // Decodes the trusted certificates and reads the system's root store, once. Worker thread.
    void LoadTrust();
    // Makes the multi handle, the share and the resolve list. Worker thread, once libcurl is there.
    void MakeHandles();
    // Completes a start command as failed with `error` (curl code CURLE_FAILED_INIT), or releases
    // the waiter of a cancel command.
    void FailCommand(HttpCommand& command, const std::string& error);
    // Waits for the first command; false when the client stops first. Worker thread.
    bool WaitForFirstCommand();
    // The worker's loop when libcurl could not be loaded: fails every command with `error` until
    // the client stops.
    void ServeWithoutCurl(const std::string& error);
    void PushCommand(std::unique_ptr<HttpCommand> command);
    void ProcessQueue();
    // False when the transfer ended at once (a file that cannot be opened).
    bool StartTransfer(std::unique_ptr<HttpTask> task);
    void OnTransferDone(HttpTransfer& transfer, CURLcode result);
    void FinishTransfer(uint64_t id);
    void StartWaiting();
    void CompleteRequest(HttpTask& task, HttpResponse&& response);
    void CancelTransfer(uint64_t id);
    void CancelAll();
    size_t OnHeaderLine(HttpTransfer& transfer, const char* line, size_t size);
};

// The libcurl callbacks of a transfer; each gets the HttpTransfer as its user data.
CURLcode ConfigureSslContext(CURL* easy, void* sslContext, void* transfer);
int ForwardTransferProgress(void* transfer, curl_off_t downloadTotal, curl_off_t downloaded,
                            curl_off_t uploadTotal, curl_off_t uploaded);
size_t ForwardResponseHeader(char* data, size_t itemSize, size_t itemCount, void* transfer);
int ForwardDebugText(CURL* easy, curl_infotype type, char* text, size_t length, void* transfer);
size_t ForwardResponseBody(char* data, size_t itemSize, size_t itemCount, void* transfer);
size_t ForwardRequestBody(char* buffer, size_t itemSize, size_t itemCount, void* transfer);
int ForwardRequestBodySeek(void* transfer, curl_off_t offset, int origin);
int ForwardSocketOptions(void* transfer, curl_socket_t socket, curlsocktype purpose);

// What the worker thread is started with.
struct HttpClientStartRecord {
    HttpClient* client = nullptr;
};

}  // namespace Vesk::Detail
