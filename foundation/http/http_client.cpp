// HttpClient over libcurl's multi interface: the command queue, the worker loop, starting,
// finishing and cancelling transfers, and handing responses to their result slots.
#include "foundation/http/http_client.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>
#include <utility>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "foundation/http/http_client_internal.h"
#include "foundation/log_message.h"
#include "foundation/system/string_utils.h"
#include "foundation/system_info.h"

namespace Vesk {

namespace {

// The longest part of a response body that goes into a failure's message: failures reach logs,
// and a body can be large or hold data that does not belong there.
constexpr size_t kMaxFailureBodyLength = 1024;

bool IsSpace(char character)
{
    return character == ' ' || character == '\t' || character == '\r' || character == '\n' || character == '\v' ||
           character == '\f';
}

std::string ErrnoText(int error)
{
    char buffer[256];
    FormatSystemError(static_cast<uint32_t>(error), buffer, sizeof(buffer));
    return buffer;
}

bool HasSchemePrefix(const std::string& url, const char* prefix)
{
    const size_t length = std::strlen(prefix);
    return url.size() >= length && ToLowerCopy(std::string_view(url).substr(0, length)) == prefix;
}

void FreeCertificate(X509* certificate)
{
    X509_free(certificate);
}

}  // namespace

Failure MakeHttpFailure(const HttpResponse& response)
{
    if (response.curlCode != 0)
        return Failure(response.curlCode, "HTTP request failed with error code {#errorCode}: {error}",
                       response.curlCode, response.error);
    std::string shown = response.body;
    if (shown.size() > kMaxFailureBodyLength) {
        size_t cut = kMaxFailureBodyLength;
        // Never split a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80)
            --cut;
        shown.resize(cut);
    }
    return Failure(response.status, "HTTP request failed with response code {#responseCode}: {response}",
                   response.status, shown);
}

HttpClient::HttpClient(const HttpClientOptions& options) : state(std::make_unique<Detail::HttpClientState>())
{
    // The count never waits; the worker loads libcurl and makes its handles at the first request,
    // so that a client made on the main thread costs it nothing.
    AcquireCurlGlobal();
    state->options = options;
    state->trustedCertificates = options.trustedCertificates;

    auto* record = new Detail::HttpClientStartRecord{this};
    state->thread = StartNamedThread(&Detail::HttpClientThreadEntry, record, ThreadName("HttpClient"));
    if (state->thread == nullptr) {
        delete record;
        LogMessage(kLogLevelError, kLogCategoryDbg | kLogCategoryNet, "HttpClient: Failed to start the worker thread");
    }
}

HttpClient::~HttpClient()
{
    state->stop = true;
    {
        // Taken between the flag and the notification, so that a worker that is about to wait on
        // the condition (before its first request, or without libcurl) sees the flag first.
        std::lock_guard<std::mutex> guard(state->lock);
    }
    state->queueChanged.notify_all();
    // Only a worker that has made its multi handle may wait on it (it sets the flag after making
    // it); one that has not yet looked at the stop flag sees it before it would wait.
    if (state->mayBeWaiting.load())
        CurlApi().multiWakeup(state->multi);
    if (state->thread != nullptr)
        state->thread->Join();
    // The worker cancelled everything on its way out; this catches what was pushed after that
    // (or everything, when the worker never ran).
    state->CancelAll();
    if (state->multi != nullptr)
        CurlApi().multiCleanup(state->multi);
    // Every transfer has ended and freed its handle above, so nothing uses the share any more.
    if (state->share != nullptr)
        CurlApi().shareCleanup(state->share);
    if (state->resolveList != nullptr)
        CurlApi().slistFreeAll(state->resolveList);
    state->systemRoots.Clear();
    ReleaseCurlGlobal();
}

const HttpClientOptions& HttpClient::Options() const
{
    return state->options;
}

HttpRequestHandle HttpClient::Send(HttpRequest request)
{
    auto task = std::make_unique<Detail::HttpTask>();
    task->id = state->nextId.fetch_add(1);
    task->paused = request.startPaused;
    task->request = std::move(request);
    task->result = std::make_shared<FutureState<HttpResponse>>();
    task->result->MarkHandedOut();
    HttpRequestHandle handle{task->id, Future<HttpResponse>(task->result)};
    auto command = std::make_unique<Detail::HttpCommand>();
    command->kind = Detail::kHttpCommandStart;
    command->task = std::move(task);
    state->PushCommand(std::move(command));
    return handle;
}

Future<MaybeType<Failure, std::string>> HttpClient::Get(const std::string& url, const HttpHeaderList& headers)
{
    auto task = std::make_unique<Detail::HttpTask>();
    task->request.method = "GET";
    task->request.url = url;
    task->request.headers = headers;
    task->id = state->nextId.fetch_add(1);
    task->result = std::make_shared<FutureState<HttpResponse>>();
    task->textResult = std::make_shared<FutureState<MaybeType<Failure, std::string>>>();
    task->textResult->MarkHandedOut();
    Future<MaybeType<Failure, std::string>> future(task->textResult);
    auto command = std::make_unique<Detail::HttpCommand>();
    command->kind = Detail::kHttpCommandStart;
    command->task = std::move(task);
    state->PushCommand(std::move(command));
    return future;
}

void HttpClient::Cancel(uint64_t requestId)
{
    auto command = std::make_unique<Detail::HttpCommand>();
    command->kind = Detail::kHttpCommandCancel;
    command->task = std::make_unique<Detail::HttpTask>();
    command->task->id = requestId;
    // On the worker itself (a request callback) waiting would wait for ourselves: the
    // cancellation is only queued and runs at the worker's next pass.
    const bool onWorker = state->workerId.load() == std::this_thread::get_id();
    std::shared_ptr<Detail::HttpDoneSignal> signal;
    if (!onWorker) {
        signal = std::make_shared<Detail::HttpDoneSignal>();
        command->doneSignal = signal;
    }
    state->PushCommand(std::move(command));
    if (signal != nullptr)
        signal->Wait();
}

void HttpClient::Run()
{
    SetThreadName(ThreadName("HttpClient"));
    Detail::HttpClientState& client = *state;
    client.workerId = std::this_thread::get_id();
    // libcurl is opened when the first request comes: a client made during start-up costs the
    // start nothing, and one that never sends never loads it.
    if (!client.WaitForFirstCommand()) {
        client.workerId = std::thread::id();
        return;
    }
    std::string loadError;
    if (LoadCurl(&loadError) == nullptr) {
        LogMessage(kLogLevelError, kLogCategoryDbg | kLogCategoryNet, "HttpClient: %s", loadError.c_str());
        client.ServeWithoutCurl(loadError);
        client.workerId = std::thread::id();
        return;
    }
    client.MakeHandles();
    while (!client.stop) {
        client.ProcessQueue();
        int running = 0;
        const CURLMcode code = CurlApi().multiPerform(client.multi, &running);
        if (code == CURLM_OK) {
            int remaining = 0;
            while (CURLMsg* message = CurlApi().multiInfoRead(client.multi, &remaining)) {
                if (message->msg != CURLMSG_DONE)
                    continue;
                Detail::HttpTransfer* transfer = nullptr;
                CurlApi().easyGetinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
                if (transfer != nullptr)
                    client.OnTransferDone(*transfer, message->data.result);
            }
            client.mayBeWaiting.store(true);
            bool queued = false;
            {
                std::lock_guard<std::mutex> guard(client.lock);
                queued = !client.queue.empty();
            }
            if (!queued && !client.stop)
                CurlApi().multiPoll(client.multi, nullptr, 0, 1000, nullptr);
            client.mayBeWaiting.store(false);
        } else {
            LogMessage(kLogLevelError, kLogCategoryDbg | kLogCategoryNet,
                       "HttpClient: Failed to process curl transfers: curl_multi_perform returned %i, last network error %i",
                       static_cast<int>(code), errno);
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
            while (std::chrono::steady_clock::now() < until && !client.stop)
                std::this_thread::sleep_until(until);
        }
    }
    // Everything still pending completes here, on the worker, like every other completion.
    client.CancelAll();
    client.workerId = std::thread::id();
}

namespace Detail {

void HttpClientState::LoadTrust()
{
    if (trustLoaded)
        return;
    trustLoaded = true;
    if (options.loadBuiltinRoots) {
        builtinRoots.LoadBuiltin();
        for (X509* certificate : builtinRoots.Items())
            trustedCertificates.push_back(certificate);
    }
    pemCertificates.AppendPem(options.trustedCertificatesPem);
    for (X509* certificate : pemCertificates.Items())
        trustedCertificates.push_back(certificate);
    if (options.loadSystemRoots && !LoadSystemRootCertificates(systemRoots))
        LogMessage(kLogLevelError, kLogCategoryDbg | kLogCategoryNet,
                   "HttpClient: Failed to read the system's root certificates from %s",
                   SystemRootCertificateFile().c_str());
}

void HttpClientState::MakeHandles()
{
    for (const std::string& entry : options.resolveEntries)
        resolveList = CurlApi().slistAppend(resolveList, entry.c_str());
    multi = CurlApi().multiInit();
    CurlApi().multiSetopt(multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
    CurlApi().multiSetopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(options.maxHostConnections));
    share = CurlApi().shareInit();
    if (share != nullptr)
        CurlApi().shareSetopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

void HttpClientState::FailCommand(HttpCommand& command, const std::string& error)
{
    if (command.kind == kHttpCommandStart) {
        HttpResponse response;
        response.curlCode = CURLE_FAILED_INIT;
        response.error = error;
        CompleteRequest(*command.task, std::move(response));
    } else if (command.doneSignal != nullptr) {
        command.doneSignal->Set();
    }
}

bool HttpClientState::WaitForFirstCommand()
{
    std::unique_lock<std::mutex> held(lock);
    wakesByCondition = true;
    while (queue.empty() && !stop)
        queueChanged.wait_for(held, std::chrono::seconds(1));
    wakesByCondition = false;
    return !stop;
}

void HttpClientState::ServeWithoutCurl(const std::string& error)
{
    std::unique_lock<std::mutex> held(lock);
    wakesByCondition = true;
    while (!stop || !queue.empty()) {
        if (queue.empty()) {
            queueChanged.wait_for(held, std::chrono::seconds(1));
            continue;
        }
        std::vector<std::unique_ptr<HttpCommand>> commands;
        commands.swap(queue);
        held.unlock();
        for (auto& command : commands)
            FailCommand(*command, error);
        held.lock();
    }
}

void HttpClientState::PushCommand(std::unique_ptr<HttpCommand> command)
{
    bool byCondition = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        queue.push_back(std::move(command));
        byCondition = wakesByCondition;
    }
    if (byCondition) {
        queueChanged.notify_all();
        return;
    }
    // A worker that is busy looks at the queue before it waits again: only a waiting one needs
    // the wake-up (a system call on each side).
    if (mayBeWaiting.load())
        CurlApi().multiWakeup(multi);
}

void HttpClientState::ProcessQueue()
{
    std::vector<std::unique_ptr<HttpCommand>> commands;
    {
        std::lock_guard<std::mutex> guard(lock);
        commands.swap(queue);
    }
    for (auto& command : commands) {
        if (command->kind == kHttpCommandStart) {
            if (static_cast<int64_t>(active.size()) < options.maxConcurrentTransfers) {
                StartTransfer(std::move(command->task));
            } else {
                const uint64_t id = command->task->id;
                waiting.emplace(id, std::move(command->task));
            }
        } else if (command->kind == kHttpCommandCancel) {
            CancelTransfer(command->task->id);
            if (command->doneSignal != nullptr)
                command->doneSignal->Set();
        }
    }
}

namespace {

// The transfer's target and callbacks: the URL and where redirects may lead, and the transfer's
// record as the user data of every callback the request asks for.
void SetTargetAndCallbacks(CURL* easy, HttpTransfer& transfer, CURLSH* share)
{
    const HttpRequest& request = transfer.task->request;
    CurlApi().easySetopt(easy, CURLOPT_PRIVATE, &transfer);
    // No signal handling inside libcurl: it would flip the process's SIGPIPE action around every
    // call (a race with other threads, and two system calls each time). Sends use MSG_NOSIGNAL and
    // names resolve on libcurl's own thread, so nothing here needs signals.
    CurlApi().easySetopt(easy, CURLOPT_NOSIGNAL, 1L);
    if (share != nullptr)
        CurlApi().easySetopt(easy, CURLOPT_SHARE, share);
    CurlApi().easySetopt(easy, CURLOPT_ERRORBUFFER, transfer.errorBuffer);
    CurlApi().easySetopt(easy, CURLOPT_URL, request.url.c_str());
    CurlApi().easySetopt(easy, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    CurlApi().easySetopt(easy, CURLOPT_FAILONERROR, 0L);
    // Only web protocols, and a redirect never leaves https for plain http: an https request
    // follows https only, an http request http or https.
    CurlApi().easySetopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    CurlApi().easySetopt(easy, CURLOPT_REDIR_PROTOCOLS_STR,
                         HasSchemePrefix(request.url, "https:") ? "https" : "http,https");

    CurlApi().easySetopt(easy, CURLOPT_HEADERFUNCTION, &ForwardResponseHeader);
    CurlApi().easySetopt(easy, CURLOPT_HEADERDATA, &transfer);
    CurlApi().easySetopt(easy, CURLOPT_SSL_CTX_FUNCTION, &ConfigureSslContext);
    CurlApi().easySetopt(easy, CURLOPT_SSL_CTX_DATA, &transfer);
    if (request.onProgress) {
        CurlApi().easySetopt(easy, CURLOPT_XFERINFOFUNCTION, &ForwardTransferProgress);
        CurlApi().easySetopt(easy, CURLOPT_XFERINFODATA, &transfer);
        CurlApi().easySetopt(easy, CURLOPT_NOPROGRESS, 0L);
    }
    if (request.onDebug) {
        CurlApi().easySetopt(easy, CURLOPT_DEBUGFUNCTION, &ForwardDebugText);
        CurlApi().easySetopt(easy, CURLOPT_DEBUGDATA, &transfer);
        CurlApi().easySetopt(easy, CURLOPT_VERBOSE, 1L);
    }
}

// The connection: keep-alive, time-outs, proxy, peer verification and trust, HTTP version,
// resolve list, encodings, speed limits and buffer sizes.
void SetConnection(CURL* easy, const HttpRequest& request, const HttpClientOptions& options, curl_slist* resolveList)
{
    CurlApi().easySetopt(easy, CURLOPT_TCP_KEEPALIVE, request.tcpKeepAlive ? 1L : 0L);
    CurlApi().easySetopt(easy, CURLOPT_TCP_KEEPIDLE, 60L);
    CurlApi().easySetopt(easy, CURLOPT_TCP_KEEPINTVL, 1L);
    CurlApi().easySetopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connectTimeoutSeconds));
    if (request.connectTimeoutMs >= 0)
        CurlApi().easySetopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeoutMs));
    CurlApi().easySetopt(easy, CURLOPT_TIMEOUT, static_cast<long>(request.timeoutSeconds));
    if (request.timeoutMs >= 0)
        CurlApi().easySetopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeoutMs));

    const char* caBundle = options.caBundlePath.empty() ? nullptr : options.caBundlePath.c_str();
    if (!options.proxy.empty()) {
        CurlApi().easySetopt(easy, CURLOPT_PROXY, options.proxy.c_str());
        CurlApi().easySetopt(easy, CURLOPT_PROXY_SSL_VERIFYPEER, options.verifyPeer ? 1L : 0L);
        CurlApi().easySetopt(easy, CURLOPT_PROXY_SSL_VERIFYHOST, options.verifyPeer ? 2L : 0L);
        CurlApi().easySetopt(easy, CURLOPT_PROXY_CAINFO, caBundle);
        // libcurl's built-in CA directory would add the whole system store to the trust.
        CurlApi().easySetopt(easy, CURLOPT_PROXY_CAPATH, nullptr);
    } else {
        CurlApi().easySetopt(easy, CURLOPT_NOPROXY, "*");
    }
    CurlApi().easySetopt(easy, CURLOPT_SSL_VERIFYPEER, options.verifyPeer ? 1L : 0L);
    CurlApi().easySetopt(easy, CURLOPT_SSL_VERIFYHOST, options.verifyPeer ? 2L : 0L);
    CurlApi().easySetopt(easy, CURLOPT_FORBID_REUSE, request.forbidReuse ? 1L : 0L);

    // This libcurl may lack HTTP/3: then HTTP/1.1 as for every other request.
    if (!(options.preferHttp3 && request.url.rfind("https://", 0) == 0 &&
          CurlApi().easySetopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_3)) == CURLE_OK))
        CurlApi().easySetopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    CurlApi().easySetopt(easy, CURLOPT_TCP_FASTOPEN, 0L);

    if (resolveList != nullptr)
        CurlApi().easySetopt(easy, CURLOPT_RESOLVE, resolveList);
    if (request.acceptEncoding)
        CurlApi().easySetopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    if (options.collectCertificateChain)
        CurlApi().easySetopt(easy, CURLOPT_CERTINFO, 1L);
    // Trust is what the options give (the bundle, the system roots when asked, the extra
    // certificates): libcurl's built-in CA directory is cleared, or it would trust the whole
    // system store even without the system roots.
    CurlApi().easySetopt(easy, CURLOPT_CAINFO, caBundle);
    CurlApi().easySetopt(easy, CURLOPT_CAPATH, nullptr);

    if (request.maxReceiveBytesPerSecond != 0)
        CurlApi().easySetopt(easy, CURLOPT_MAX_RECV_SPEED_LARGE,
                             static_cast<curl_off_t>(request.maxReceiveBytesPerSecond));
    if (request.maxSendBytesPerSecond != 0)
        CurlApi().easySetopt(easy, CURLOPT_MAX_SEND_SPEED_LARGE,
                             static_cast<curl_off_t>(request.maxSendBytesPerSecond));
    if (request.bufferSize != 0)
        CurlApi().easySetopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(request.bufferSize));
    if (request.uploadBufferSize != 0)
        CurlApi().easySetopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(request.uploadBufferSize));

    if (!request.userName.empty() && !request.password.empty()) {
        CurlApi().easySetopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        CurlApi().easySetopt(easy, CURLOPT_USERNAME, request.userName.c_str());
        CurlApi().easySetopt(easy, CURLOPT_PASSWORD, request.password.c_str());
    }
}

// Where the response body goes (a download file or the response) and where the request body
// comes from (the caller's reader, an upload file or the request's bytes). False, with the
// response's error set, when a file does not open.
bool SetBodies(CURL* easy, HttpTransfer& transfer)
{
    const HttpRequest& request = transfer.task->request;
    if (!request.downloadFilePath.empty()) {
        transfer.downloadFile = std::fopen(request.downloadFilePath.c_str(), "wb");
        if (transfer.downloadFile == nullptr) {
            transfer.response.error = "Error opening download file: " + ErrnoText(errno);
            return false;
        }
        CurlApi().easySetopt(easy, CURLOPT_WRITEDATA, transfer.downloadFile);
    } else {
        CurlApi().easySetopt(easy, CURLOPT_WRITEFUNCTION, &ForwardResponseBody);
        CurlApi().easySetopt(easy, CURLOPT_WRITEDATA, &transfer);
    }

    if (request.onRead) {
        CurlApi().easySetopt(easy, CURLOPT_UPLOAD, 1L);
        CurlApi().easySetopt(easy, CURLOPT_READFUNCTION, &ForwardRequestBody);
        CurlApi().easySetopt(easy, CURLOPT_READDATA, &transfer);
        if (request.onSeek) {
            CurlApi().easySetopt(easy, CURLOPT_SEEKFUNCTION, &ForwardRequestBodySeek);
            CurlApi().easySetopt(easy, CURLOPT_SEEKDATA, &transfer);
        }
    } else if (!request.uploadFilePath.empty()) {
        transfer.uploadFile = std::fopen(request.uploadFilePath.c_str(), "rb");
        if (transfer.uploadFile == nullptr) {
            transfer.response.error = "Error opening upload file: " + ErrnoText(errno);
            return false;
        }
        std::fseek(transfer.uploadFile, 0, SEEK_END);
        const long size = std::ftell(transfer.uploadFile);
        std::fseek(transfer.uploadFile, 0, SEEK_SET);
        CurlApi().easySetopt(easy, CURLOPT_UPLOAD, 1L);
        CurlApi().easySetopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size < 0 ? 0 : size));
        CurlApi().easySetopt(easy, CURLOPT_READDATA, transfer.uploadFile);
    } else if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
        CurlApi().easySetopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        CurlApi().easySetopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    }
    return true;
}

// The socket hook, the method, and the header lines: the request's own, then "Accept",
// an empty "Expect" for PUT and POST, and "User-Agent" unless the request has them.
void SetMethodAndHeaders(CURL* easy, HttpTransfer& transfer, const HttpClientOptions& options)
{
    const HttpRequest& request = transfer.task->request;
    if (request.onSocket) {
        CurlApi().easySetopt(easy, CURLOPT_SOCKOPTFUNCTION, &ForwardSocketOptions);
        CurlApi().easySetopt(easy, CURLOPT_SOCKOPTDATA, &transfer);
    }

    if (request.method == "GET")
        CurlApi().easySetopt(easy, CURLOPT_HTTPGET, 1L);
    else if (request.method == "HEAD")
        CurlApi().easySetopt(easy, CURLOPT_NOBODY, 1L);
    else
        CurlApi().easySetopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());

    bool hasAccept = false;
    bool hasExpect = false;
    bool hasUserAgent = false;
    for (const auto& [name, value] : request.headers) {
        hasAccept = hasAccept || CompareNoCase(name.c_str(), "accept") == 0;
        hasExpect = hasExpect || CompareNoCase(name.c_str(), "expect") == 0;
        hasUserAgent = hasUserAgent || CompareNoCase(name.c_str(), "user-agent") == 0;
        const std::string line = name + ": " + value;
        transfer.headerList = CurlApi().slistAppend(transfer.headerList, line.c_str());
    }
    if (!hasAccept)
        transfer.headerList = CurlApi().slistAppend(transfer.headerList, ("Accept: " + options.defaultAccept).c_str());
    if ((request.method == "PUT" || request.method == "POST") && !hasExpect)
        transfer.headerList = CurlApi().slistAppend(transfer.headerList, "Expect: ");
    if (!hasUserAgent) {
        std::string userAgent = std::string("User-Agent: ") + kHttpUserAgent;
        if (!options.applicationName.empty() && !options.applicationVersion.empty())
            userAgent += " " + options.applicationName + "/" + options.applicationVersion;
        transfer.headerList = CurlApi().slistAppend(transfer.headerList, userAgent.c_str());
    }
    CurlApi().easySetopt(easy, CURLOPT_HTTPHEADER, transfer.headerList);
}

}  // namespace

bool HttpClientState::StartTransfer(std::unique_ptr<HttpTask> task)
{
    const uint64_t id = task->id;
    LoadTrust();
    auto owned = std::make_unique<HttpTransfer>();
    HttpTransfer& transfer = *owned;
    transfer.task = std::move(task);
    transfer.client = this;
    transfer.easy = CurlApi().easyInit();
    active[id] = std::move(owned);
    CURL* easy = transfer.easy;
    if (easy == nullptr) {
        transfer.response.error = "Error creating transfer";
        FinishTransfer(id);
        return false;
    }
    SetTargetAndCallbacks(easy, transfer, share);
    SetConnection(easy, transfer.task->request, options, resolveList);
    if (!SetBodies(easy, transfer)) {
        FinishTransfer(id);
        return false;
    }
    SetMethodAndHeaders(easy, transfer, options);
    if (transfer.task->paused)
        CurlApi().easyPause(easy, CURLPAUSE_ALL);
    CurlApi().multiAddHandle(multi, easy);
    return true;
}

void HttpClientState::OnTransferDone(HttpTransfer& transfer, CURLcode result)
{
    HttpResponse& response = transfer.response;
    CURL* easy = transfer.easy;
    response.curlCode = static_cast<int32_t>(result);
    response.error = transfer.errorBuffer;
    if (response.error.empty() && result != CURLE_OK)
        response.error = CurlApi().easyStrerror(result);
    long status = 0;
    CurlApi().easyGetinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int32_t>(status);
    curl_off_t uploaded = 0;
    curl_off_t downloaded = 0;
    CurlApi().easyGetinfo(easy, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    CurlApi().easyGetinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &downloaded);
    response.bytesUploaded = static_cast<int64_t>(uploaded);
    response.bytesDownloaded = static_cast<int64_t>(downloaded);
    CurlApi().easyGetinfo(easy, CURLINFO_NAMELOOKUP_TIME, &response.nameLookupTime);
    CurlApi().easyGetinfo(easy, CURLINFO_CONNECT_TIME, &response.connectTime);
    CurlApi().easyGetinfo(easy, CURLINFO_APPCONNECT_TIME, &response.appConnectTime);
    CurlApi().easyGetinfo(easy, CURLINFO_PRETRANSFER_TIME, &response.preTransferTime);
    CurlApi().easyGetinfo(easy, CURLINFO_STARTTRANSFER_TIME, &response.startTransferTime);
    CurlApi().easyGetinfo(easy, CURLINFO_TOTAL_TIME, &response.totalTime);
    CurlApi().easyGetinfo(easy, CURLINFO_REDIRECT_TIME, &response.redirectTime);
    response.ok = result == CURLE_OK && response.status >= 200 && response.status <= 399;
    char* primaryIp = nullptr;
    if (CurlApi().easyGetinfo(easy, CURLINFO_PRIMARY_IP, &primaryIp) == CURLE_OK && primaryIp != nullptr)
        response.primaryIp = primaryIp;

    curl_certinfo* certificateInfo = nullptr;
    if (options.collectCertificateChain &&
        CurlApi().easyGetinfo(easy, CURLINFO_CERTINFO, &certificateInfo) == CURLE_OK && certificateInfo != nullptr) {
        response.certificates.reserve(static_cast<size_t>(certificateInfo->num_of_certs));
        for (int index = 0; index < certificateInfo->num_of_certs; ++index) {
            for (curl_slist* line = certificateInfo->certinfo[index]; line != nullptr; line = line->next) {
                if (std::strncmp(line->data, "Cert:", 5) != 0)
                    continue;
                BIO* bio = BIO_new_mem_buf(line->data + 5, -1);
                X509* certificate = bio != nullptr ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
                BIO_free(bio);
                ERR_clear_error();
                if (certificate != nullptr)
                    response.certificates.emplace_back(certificate, &FreeCertificate);
                break;
            }
        }
    }
    FinishTransfer(transfer.task->id);
    StartWaiting();
}

void HttpClientState::FinishTransfer(uint64_t id)
{
    auto found = active.find(id);
    if (found == active.end())
        return;
    // Out of the map first: the completion below may run caller code.
    std::unique_ptr<HttpTransfer> transfer = std::move(found->second);
    active.erase(found);
    if (transfer->easy != nullptr) {
        CurlApi().multiRemoveHandle(multi, transfer->easy);
        CurlApi().easyCleanup(transfer->easy);
        transfer->easy = nullptr;
    }
    CurlApi().slistFreeAll(transfer->headerList);
    transfer->headerList = nullptr;
    if (transfer->uploadFile != nullptr)
        std::fclose(transfer->uploadFile);
    if (transfer->downloadFile != nullptr) {
        std::fclose(transfer->downloadFile);
        // A failed, cancelled or unsuccessful download leaves no file behind.
        if (!transfer->response.ok)
            std::remove(transfer->task->request.downloadFilePath.c_str());
    }
    CompleteRequest(*transfer->task, std::move(transfer->response));
}

void HttpClientState::StartWaiting()
{
    bool started = false;
    while (!waiting.empty() && !started) {
        auto lowest = waiting.begin();
        std::unique_ptr<HttpTask> task = std::move(lowest->second);
        waiting.erase(lowest);
        started = StartTransfer(std::move(task));
    }
}

void HttpClientState::CompleteRequest(HttpTask& task, HttpResponse&& response)
{
    try {
        if (task.textResult != nullptr || task.voidResult != nullptr) {
            if (response.ok) {
                if (task.textResult != nullptr) {
                    // Get's own request: nobody else reads the body, so it moves.
                    const bool bodyNeeded = task.request.onComplete || task.result->IsHandedOut();
                    task.textResult->SetValue(bodyNeeded ? response.body : std::move(response.body));
                }
                if (task.voidResult != nullptr)
                    task.voidResult->SetValue(MaybeType<Failure, void>());
            } else {
                const Failure failure = MakeHttpFailure(response);
                if (task.textResult != nullptr)
                    task.textResult->SetFailure(failure);
                if (task.voidResult != nullptr)
                    task.voidResult->SetFailure(failure);
            }
        }
        if (task.request.onComplete) {
            task.request.onComplete(std::move(response));
            task.result->SetValue(HttpResponse());
        } else {
            task.result->SetValue(std::move(response));
        }
    } catch (const std::exception& exception) {
        LogMessage(kLogLevelError, kLogCategoryDbg | kLogCategoryNet,
                   "HttpClient: completion of request %llu threw: %s", static_cast<unsigned long long>(task.id),
                   exception.what());
        task.result->SetValue(HttpResponse());
    }
}

void HttpClientState::CancelTransfer(uint64_t id)
{
    if (auto found = active.find(id); found != active.end()) {
        found->second->response.cancelled = true;
        found->second->response.error = "Cancelled";
        FinishTransfer(id);
        StartWaiting();
        return;
    }
    if (auto found = waiting.find(id); found != waiting.end()) {
        std::unique_ptr<HttpTask> task = std::move(found->second);
        waiting.erase(found);
        HttpResponse response;
        response.cancelled = true;
        response.error = "Cancelled";
        CompleteRequest(*task, std::move(response));
    }
}

void HttpClientState::CancelAll()
{
    std::vector<uint64_t> ids;
    ids.reserve(active.size() + waiting.size());
    for (const auto& [id, transfer] : active)
        ids.push_back(id);
    for (const auto& [id, task] : waiting)
        ids.push_back(id);
    for (uint64_t id : ids)
        CancelTransfer(id);

    std::vector<std::unique_ptr<HttpCommand>> commands;
    {
        std::lock_guard<std::mutex> guard(lock);
        commands.swap(queue);
    }
    for (auto& command : commands) {
        if (command->kind == kHttpCommandStart) {
            HttpResponse response;
            response.cancelled = true;
            response.error = "Cancelled";
            CompleteRequest(*command->task, std::move(response));
        } else if (command->doneSignal != nullptr) {
            command->doneSignal->Set();
        }
    }
}

size_t HttpClientState::OnHeaderLine(HttpTransfer& transfer, const char* line, size_t size)
{
    const HttpRequest& request = transfer.task->request;
    std::string text(line, size);
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        if (request.onStatusLine && !request.onStatusLine(text))
            return 0;
        return size;
    }
    std::string name = ToLowerCopy(std::string_view(text).substr(0, colon));
    size_t end = text.size();
    while (end > colon + 1 && IsSpace(text[end - 1]))
        --end;
    size_t begin = colon + 1;
    while (begin < end && IsSpace(text[begin]))
        ++begin;
    std::string value = text.substr(begin, end - begin);
    if (request.onHeader) {
        if (!request.onHeader(name, value))
            return 0;
    } else {
        transfer.response.headers.emplace_back(std::move(name), std::move(value));
    }
    return size;
}

}  // namespace Detail

}  // namespace Vesk
