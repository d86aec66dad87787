// The libcurl callbacks of HttpClient's transfers and the worker thread's entry routine. All of
// them run on the client's worker thread, inside libcurl.
#include <exception>
#include <memory>
#include <string>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "foundation/http/http_client_internal.h"
#include "foundation/log_message.h"

namespace Vesk::Detail {

namespace {

HttpTransfer& AsTransfer(void* transfer)
{
    return *static_cast<HttpTransfer*>(transfer);
}

// Adds each certificate to the store; a duplicate is fine, any other refusal is logged and the
// next certificate is tried.
void AddToStore(X509_STORE* store, const std::vector<X509*>& certificates, const char* failureText)
{
    for (X509* certificate : certificates) {
        if (certificate == nullptr || X509_STORE_add_cert(store, certificate) == 1)
            continue;
        const unsigned long error = ERR_get_error();
        ERR_clear_error();
        if (ERR_GET_LIB(error) == ERR_LIB_X509 && ERR_GET_REASON(error) == X509_R_CERT_ALREADY_IN_HASH_TABLE)
            continue;
        LogMessage(kLogLevelError, kLogCategoryDbg | kLogCategoryNet, "%s", failureText);
    }
}

}  // namespace

CURLcode ConfigureSslContext(CURL* /*easy*/, void* sslContext, void* transfer)
{
    const HttpClientState& client = *AsTransfer(transfer).client;
    SSL_CTX* context = static_cast<SSL_CTX*>(sslContext);
    if (client.options.clientPrivateKey != nullptr)
        SSL_CTX_use_PrivateKey(context, client.options.clientPrivateKey);
    if (client.options.clientCertificate != nullptr)
        SSL_CTX_use_certificate(context, client.options.clientCertificate);
    ERR_clear_error();
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    if (store == nullptr)
        return CURLE_OK;
    AddToStore(store, client.trustedCertificates,
               "Adding trusted certificate to SSL context's certificate store (X509_STORE_add_cert)");
    AddToStore(store, client.systemRoots.Items(),
               "Adding system certificate to SSL context's certificate store (X509_STORE_add_cert)");
    return CURLE_OK;
}

int ForwardTransferProgress(void* transfer, curl_off_t downloadTotal, curl_off_t downloaded,
                            curl_off_t uploadTotal, curl_off_t uploaded)
{
    auto& onProgress = AsTransfer(transfer).task->request.onProgress;
    if (!onProgress)
        return 0;
    return onProgress(downloadTotal, downloaded, uploadTotal, uploaded) ? 0 : 1;
}

size_t ForwardResponseHeader(char* data, size_t itemSize, size_t itemCount, void* transfer)
{
    HttpTransfer& owner = AsTransfer(transfer);
    return owner.client->OnHeaderLine(owner, data, itemSize * itemCount);
}

int ForwardDebugText(CURL* /*easy*/, curl_infotype type, char* text, size_t length, void* transfer)
{
    if (type != CURLINFO_TEXT)
        return 0;
    auto& onDebug = AsTransfer(transfer).task->request.onDebug;
    if (!onDebug)
        return 0;
    // The handler sees the line feed replaced by a zero byte, with the length unchanged; the
    // change is made in a copy so that libcurl's own buffer stays as it was.
    std::string line(text, length);
    if (!line.empty() && line.back() == '\n')
        line.back() = '\0';
    onDebug(line.data(), length);
    return 0;
}

size_t ForwardResponseBody(char* data, size_t itemSize, size_t itemCount, void* transfer)
{
    HttpTransfer& owner = AsTransfer(transfer);
    const size_t size = itemSize * itemCount;
    // A transfer made paused before it ran: libcurl drops a pause set before the request
    // starts, so the body is held back here instead.
    if (owner.task->paused)
        return CURL_WRITEFUNC_PAUSE;
    auto& onData = owner.task->request.onData;
    if (onData) {
        bool pause = false;
        if (!onData(data, size, pause))
            return 0;
        if (pause) {
            owner.task->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        return size;
    }
    std::string& body = owner.response.body;
    if (body.empty()) {
        curl_off_t announced = -1;
        if (CurlApi().easyGetinfo(owner.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK)
            announced = -1;
        // The announced length comes from the server: reserve it only up to a sane bound.
        if (announced > 0)
            body.reserve(static_cast<size_t>(announced < kMaxBodyReservation ? announced : kMaxBodyReservation));
    }
    body.append(data, size);
    return size;
}

size_t ForwardRequestBody(char* buffer, size_t itemSize, size_t itemCount, void* transfer)
{
    HttpTransfer& owner = AsTransfer(transfer);
    auto& onRead = owner.task->request.onRead;
    if (!onRead)
        return 0;
    if (owner.task->paused)
        return CURL_READFUNC_PAUSE;
    const size_t capacity = itemSize * itemCount;
    size_t length = capacity;
    bool more = false;
    if (!onRead(buffer, length, more))
        return CURL_READFUNC_ABORT;
    if (length > capacity)
        return CURL_READFUNC_ABORT;  // a handler that claims more than the buffer holds
    if (!more) {
        onRead = nullptr;
        return length;
    }
    if (length == 0) {
        owner.task->paused = true;
        return CURL_READFUNC_PAUSE;
    }
    return length;
}

int ForwardRequestBodySeek(void* transfer, curl_off_t offset, int origin)
{
    auto& onSeek = AsTransfer(transfer).task->request.onSeek;
    if (!onSeek)
        return CURL_SEEKFUNC_FAIL;
    return onSeek(static_cast<int64_t>(offset), static_cast<int32_t>(origin)) ? CURL_SEEKFUNC_OK
                                                                             : CURL_SEEKFUNC_FAIL;
}

int ForwardSocketOptions(void* transfer, curl_socket_t socket, curlsocktype purpose)
{
    if (purpose != CURLSOCKTYPE_IPCXN)
        return CURL_SOCKOPT_OK;
    auto& onSocket = AsTransfer(transfer).task->request.onSocket;
    if (!onSocket)
        return CURL_SOCKOPT_OK;
    return onSocket(static_cast<int32_t>(socket)) ? CURL_SOCKOPT_OK : CURL_SOCKOPT_ERROR;
}

void HttpClientThreadEntry(void* startRecord)
{
    std::unique_ptr<HttpClientStartRecord> record(static_cast<HttpClientStartRecord*>(startRecord));
    try {
        record->client->Run();
    } catch (const std::exception& exception) {
        LogMessage(kLogLevelError, kLogCategoryDbg | kLogCategoryNet, "HttpClient: worker stopped by an exception: %s",
                   exception.what());
    } catch (...) {
        LogMessage(kLogLevelError, kLogCategoryDbg | kLogCategoryNet, "HttpClient: worker stopped by an exception");
    }
}

}  // namespace Vesk::Detail
