// WebSocketClient's socket and TLS layer: URI splitting, waits, the TLS client set-up and the
// handling of OpenSSL's results, reading into the input buffer, writing the output queue, closing
// and the statistics logged at close.
#include <arpa/inet.h>
#include <chrono>
#include <climits>
#include <cstring>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "foundation/log_message.h"
#include "foundation/logging/log_categories.h"
#include "foundation/system/ring_buffer.h"
#include "foundation/system_info.h"
#include "remoting/client/client_socket.h"
#include "remoting/client/websocket_client.h"
#include "remoting/server/remoting_socket.h"

namespace Vesk {

namespace {

constexpr uint64_t kNetDbg = kLogCategoryNet | kLogCategoryDbg;
constexpr uint64_t kNetGen = kLogCategoryNet | kLogCategoryGen;
constexpr uint64_t kNetXtrDbg = kLogCategoryNet | kLogCategoryXtr | kLogCategoryDbg;
constexpr uint64_t kReadChunkSize = 1024;

int DefaultPort(const std::string& scheme) {
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    if (scheme == "https" || scheme == "wss") {
        return 443;
    }
    return -1;
}

// The leading decimal digits as a number (0 without digits), saturating instead of overflowing.
int32_t LeadingNumber(const std::string& text) {
    int64_t value = 0;
    for (const char character : text) {
        if (character < '0' || character > '9') {
            break;
        }
        value = value * 10 + (character - '0');
        if (value > INT32_MAX) {
            return INT32_MAX;
        }
    }
    return static_cast<int32_t>(value);
}

}  // namespace

bool SplitUri(const std::string& uri, std::string& scheme, std::string& host, int32_t& port, std::string& path) {
    if (uri.size() <= 2) {
        return false;
    }
    const size_t separator = uri.find("://");
    if (separator == std::string::npos || separator == 0) {
        return false;
    }
    const size_t authorityStart = separator + 3;
    const size_t slash = uri.find('/', authorityStart);
    const std::string authority =
        uri.substr(authorityStart, slash == std::string::npos ? std::string::npos : slash - authorityStart);

    std::string newScheme = uri.substr(0, separator);
    std::string newHost;
    int32_t newPort = 0;
    const size_t colon = authority.find(':');
    if (colon != std::string::npos) {
        newHost = authority.substr(0, colon);
        const std::string portText = authority.substr(colon + 1);
        if (newHost.empty() || portText.empty()) {
            return false;
        }
        newPort = LeadingNumber(portText);
    } else {
        newHost = authority;
        newPort = DefaultPort(newScheme);
        if (newHost.empty() || newPort < 0) {
            return false;
        }
    }
    scheme = std::move(newScheme);
    host = std::move(newHost);
    port = newPort;
    if (slash != std::string::npos) {
        path = uri.substr(slash + 1);
    }
    return true;
}

const char* SocketReadinessName(int32_t readiness) {
    switch (readiness) {
    case 0:
        return "Unknown";
    case 2:
        return "TimedOut";
    case 4:
        return "Writeable";
    case 8:
        return "Readable";
    case 12:
        return "Readable|Writeable";
    case 16:
        return "Exceptable";
    case 20:
        return "Writeable|Exceptable";
    case 24:
        return "Readable|Exceptable";
    case 28:
        return "Readable|Writeable|Exceptable";
    default:
        return "invalid";
    }
}

WebSocketClient::WebSocketClient() {
    codec.serverRole = false;
    codec.perMessageDeflate = false;
    codec.maxFramePayload = 65536;
}

WebSocketClient::~WebSocketClient() {
    // Not virtual dispatch from here: this class's own Close.
    WebSocketClient::Close();
}

void WebSocketClient::SetSettings(const WebSocketClientSettings& newSettings) {
    settings = newSettings;
}

void WebSocketClient::CreateInputBuffer() {
    input = std::make_unique<ByteRingBuffer>(settings.maxFramePayload + kWebSocketMaxHeaderSize);
}

void WebSocketClient::Close() {
    if (connection != nullptr) {
        SSL_free(connection);
        connection = nullptr;
    }
    if (context != nullptr) {
        SSL_CTX_free(context);
        context = nullptr;
    }
    CloseSocket();
    input.reset();
}

void WebSocketClient::CloseSocket() {
    if (socket == -1) {
        return;
    }
    ClientSocket::Close(socket);
    socket = -1;
    const auto average = [](uint64_t bytes, uint64_t calls) -> unsigned long long {
        return calls == 0 ? 0 : bytes / calls;
    };
    LogMessage(kLogLevelOkay, kNetGen, "ClientWebSocketTransport: Statistics at socket close:");
    LogMessage(kLogLevelOkay, kNetGen, "Reads - Count : %llu   Total Bytes: %llu   Average Bytes: %llu",
               static_cast<unsigned long long>(statistics.readCalls),
               static_cast<unsigned long long>(statistics.bytesRead),
               average(statistics.bytesRead, statistics.readCalls));
    LogMessage(kLogLevelOkay, kNetGen, "Writes - Count : %llu   Total Bytes: %llu   Average Bytes: %llu",
               static_cast<unsigned long long>(statistics.writeCalls),
               static_cast<unsigned long long>(statistics.bytesWritten),
               average(statistics.bytesWritten, statistics.writeCalls));
    LogMessage(kLogLevelOkay, kNetGen, "Retries: %llu", static_cast<unsigned long long>(statistics.retries));
    statistics = Statistics{};
}

int32_t WebSocketClient::WaitForSocket(uint32_t timeoutMs, bool read, bool write, bool exception) {
    if (socket == -1) {
        return kSocketReadinessFailed;
    }
    using Clock = std::chrono::steady_clock;
    const bool limited = timeoutMs != kWebSocketClientNoTimeout;
    int64_t remainingMs = limited ? static_cast<int64_t>(timeoutMs) : -1;
    auto start = Clock::now();
    for (;;) {
        const int waitMs = limited ? static_cast<int>(std::min<int64_t>(remainingMs, INT_MAX)) : -1;
        const ClientSocket::WaitResult waited = ClientSocket::Wait(socket, waitMs, read, write, exception);
        if (waited.returned < 0 && ClientSocket::IsRetryError(waited.error)) {
            ++statistics.retries;
            if (!limited) {
                continue;
            }
            const auto now = Clock::now();
            remainingMs -= std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
            start = now;
            if (remainingMs <= 0) {
                return kSocketReadinessTimedOut;
            }
            continue;
        }
        if (waited.returned < 0) {
            LogMessage(kLogLevelError, kNetDbg, "ClientWebSocketTransport: Error. select returned: %i, errno: %i %s",
                       waited.returned, waited.error, ClientSocket::ErrorText(waited.error).c_str());
            LogMessage(kLogLevelError, kNetDbg, "ClientWebSocketTransport: Closing socket due to previous error.");
            CloseSocket();
            return kSocketReadinessFailed;
        }
        if (waited.returned == 0) {
            return kSocketReadinessTimedOut;
        }
        return (waited.readable ? kSocketReadinessReadable : 0) | (waited.writeable ? kSocketReadinessWriteable : 0) |
               (waited.exceptional ? kSocketReadinessExceptable : 0);
    }
}

bool WebSocketClient::LogOpenSslErrors() {
    if (ERR_peek_error() == 0) {
        return false;
    }
    const OpenSslFailure failure = GetOpenSslFailure();
    LogMessage(kLogLevelError, kNetDbg, "ClientWebSocketTransport: OpenSSL error: %s", failure.message.c_str());
    return true;
}

bool WebSocketClient::SetUpTls(const std::string& host, uint32_t timeoutMs) {
    ERR_clear_error();
    context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) {
        LogMessage(kLogLevelError, kNetDbg, "ClientWebSocketTransport: Couldn't create SSL_CTX.");
        LogOpenSslErrors();
        return false;
    }
    SSL_CTX_set_options(context, SSL_OP_NO_SSLv3);
    SSL_CTX_set_verify(context, settings.verifyPeer ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
    if (!settings.verifyPeer) {
        // Never silent: a connection without certificate checks is always visible in the log.
        LogMessage(kLogLevelWarning, kNetDbg,
                   "ClientWebSocketTransport: Server certificate verification is switched off for %s.", host.c_str());
    }

    X509_STORE* store = SSL_CTX_get_cert_store(context);
    for (X509* certificate : settings.trustedCertificates) {
        if (certificate == nullptr) {
            continue;
        }
        ERR_clear_error();
        if (X509_STORE_add_cert(store, certificate) != 1) {
            const unsigned long error = ERR_peek_last_error();
            if (ERR_GET_LIB(error) == ERR_LIB_X509 && ERR_GET_REASON(error) == X509_R_CERT_ALREADY_IN_HASH_TABLE) {
                ERR_clear_error();
                continue;
            }
            return false;
        }
    }

    ERR_clear_error();
    connection = SSL_new(context);
    if (connection == nullptr) {
        LogMessage(kLogLevelError, kNetDbg, "ClientWebSocketTransport: Couldn't create SSL.");
        LogOpenSslErrors();
        return false;
    }
    X509_VERIFY_PARAM* parameter = SSL_get0_param(connection);
    if (parameter == nullptr) {
        LogMessage(kLogLevelError, kNetDbg, "ClientWebSocketTransport: Couldn't get the verification parameter.");
        return false;
    }
    ERR_clear_error();
    if (SSL_set_tlsext_host_name(connection, host.c_str()) != 1) {
        LogMessage(kLogLevelError, kNetDbg, "ClientWebSocketTransport: Failed to set the TLS-extension-0 (SNI) host name!");
    }
    X509_VERIFY_PARAM_set_hostflags(parameter, 0);
    if (settings.verifyHost) {
        in_addr parsed{};
        ERR_clear_error();
        if (inet_pton(AF_INET, host.c_str(), &parsed) == 1) {
            if (X509_VERIFY_PARAM_set1_ip_asc(parameter, host.c_str()) != 1) {
                LogMessage(kLogLevelError, kNetDbg, "ClientWebSocketTransport: Couldn't set the verification IP.");
                return false;
            }
        } else if (X509_VERIFY_PARAM_set1_host(parameter, host.c_str(), 0) != 1) {
            LogMessage(kLogLevelError, kNetDbg, "ClientWebSocketTransport: Couldn't set the verification hostname.");
            return false;
        }
    }
    ERR_clear_error();
    if (SSL_set_fd(connection, socket) != 1) {
        LogMessage(kLogLevelError, kNetDbg, "ClientWebSocketTransport: Couldn't set the socket.");
        LogOpenSslErrors();
        return false;
    }
    SSL_set_mode(connection, SSL_MODE_ENABLE_PARTIAL_WRITE);

    for (;;) {
        ERR_clear_error();
        const int result = SSL_connect(connection);
        if (result == 1) {
            return true;
        }
        if (result == 0) {
            LogMessage(kLogLevelError, kNetDbg, "ClientWebSocketTransport: Connect failed because %i.",
                       SSL_get_error(connection, result));
            LogOpenSslErrors();
            return false;
        }
        if (result > 0) {
            LogMessage(kLogLevelError, kNetDbg, "ClientWebSocketTransport: Connect failed, SSL_connect returned %i", result);
            return false;
        }
        const int32_t action = HandleSslError(result, timeoutMs, "SSL_connect");
        switch (action) {
        case kSslFinished:
            return true;
        case kSslRetry:
            continue;
        case kSslTimedOut:
        case kSslFailed:
            return false;
        default:
            LogMessage(kLogLevelError, kNetDbg,
                       "ClientWebSocketTransport: Connect failed with Unexpected SSL result %u, SSL_connect returned %i",
                       static_cast<unsigned>(action), result);
            return false;
        }
    }
}

int32_t WebSocketClient::HandleSslError(int returnValue, uint32_t timeoutMs, const char* operation) {
    const int error = SSL_get_error(connection, returnValue);
    // errno as the failed call left it, before logging can change it.
    const int systemError = ClientSocket::LastError();
    if (error == SSL_ERROR_NONE) {
        return kSslFinished;
    }
    if (error == SSL_ERROR_WANT_READ) {
        const int32_t ready = WaitForSocket(timeoutMs, true, false, false);
        if ((ready & kSocketReadinessReadable) != 0 && ready != kSocketReadinessFailed) {
            return kSslRetry;
        }
        if (ready == kSocketReadinessTimedOut) {
            LogMessage(kLogLevelOkay, kNetXtrDbg,
                       "ClientWebSocketTransport: After %s Select timed out waiting to read for %u ms.", operation,
                       timeoutMs);
            return kSslTimedOut;
        }
        LogMessage(kLogLevelError, kNetDbg,
                   "ClientWebSocketTransport: After %s Select failed waiting to read. Select returned %s (%i)", operation,
                   SocketReadinessName(ready), ready);
        return kSslFailed;
    }
    if (error == SSL_ERROR_WANT_WRITE) {
        const int32_t ready = WaitForSocket(timeoutMs, false, true, false);
        if ((ready & kSocketReadinessWriteable) != 0 && ready != kSocketReadinessFailed) {
            return kSslRetry;
        }
        if (ready == kSocketReadinessTimedOut) {
            LogMessage(kLogLevelError, kNetDbg,
                       "ClientWebSocketTransport: After %s Select timed out waiting to write in %u ms.", operation,
                       timeoutMs);
            return kSslTimedOut;
        }
        LogMessage(kLogLevelError, kNetDbg,
                   "ClientWebSocketTransport: After %s Select failed waiting to write. Select returned %s (%i)", operation,
                   SocketReadinessName(ready), ready);
        return kSslFailed;
    }

    LogMessage(kLogLevelError, kNetDbg, "ClientWebSocketTransport: After %s SSL_get_error returned %i...", operation,
               error);
    switch (error) {
    case SSL_ERROR_SSL:
        LogOpenSslErrors();
        break;
    case SSL_ERROR_WANT_X509_LOOKUP:
        LogMessage(kLogLevelError, kNetDbg, "ClientWebSocketTransport: SSL_ERROR_WANT_X509_LOOKUP");
        break;
    case SSL_ERROR_SYSCALL:
        if (LogOpenSslErrors()) {
            break;
        }
        if (returnValue == -1) {
            LogMessage(kLogLevelError, kNetDbg,
                       "ClientWebSocketTransport: SSL_ERROR_SYSCALL - The underlying BIO reported an I/O error.");
        } else if (returnValue == 0) {
            LogMessage(kLogLevelError, kNetDbg,
                       "ClientWebSocketTransport: SSL_ERROR_SYSCALL - An EOF was observed that violates the protocol.");
        } else {
            LogMessage(kLogLevelError, kNetDbg, "ClientWebSocketTransport: SSL_ERROR_SYSCALL - Unknown error %i.",
                       returnValue);
        }
        if (systemError != 0) {
            LogMessage(kLogLevelError, kNetDbg, "ClientWebSocketTransport: SSL_ERROR_SYSCALL - errno is %i: %s",
                       systemError, ClientSocket::ErrorText(systemError).c_str());
        }
        break;
    case SSL_ERROR_ZERO_RETURN:
        LogMessage(kLogLevelError, kNetDbg, "ClientWebSocketTransport: SSL_ERROR_ZERO_RETURN");
        break;
    case SSL_ERROR_WANT_CONNECT:
        LogMessage(kLogLevelError, kNetDbg, "ClientWebSocketTransport: SSL_ERROR_WANT_CONNECT");
        break;
    case SSL_ERROR_WANT_ACCEPT:
        LogMessage(kLogLevelError, kNetDbg, "ClientWebSocketTransport: SSL_ERROR_WANT_ACCEPT");
        break;
    default:
        if (error > SSL_ERROR_WANT_ACCEPT) {
            LogMessage(kLogLevelError, kNetDbg, "ClientWebSocketTransport: Connect failed because %i.", error);
        }
        break;
    }
    return kSslFailed;
}

bool WebSocketClient::CloseAfterReadFailure() {
    LogMessage(kLogLevelOkay, kNetGen, "ClientWebSocketTransport: Closing socket, see previous message for reason.");
    CloseSocket();
    return false;
}

bool WebSocketClient::CloseAfterWriteFailure() {
    LogMessage(kLogLevelError, kNetDbg, "ClientWebSocketTransport: Closing socket due to previous error.");
    CloseSocket();
    return false;
}

bool WebSocketClient::Read(bool& timedOut, uint32_t timeoutMs) {
    timedOut = false;
    if (socket == -1 || input == nullptr) {
        return false;
    }
    const bool tlsHasBytes = tls && connection != nullptr && SSL_pending(connection) > 0;
    if (!tlsHasBytes) {
        const int32_t ready = WaitForSocket(timeoutMs, true, false, false);
        if (ready == kSocketReadinessTimedOut) {
            timedOut = true;
            return true;
        }
        if (ready == kSocketReadinessFailed || (ready & kSocketReadinessReadable) == 0) {
            LogMessage(kLogLevelError, kNetDbg, "ClientWebSocketTransport: Error receiving data. Select returned %s (%i)",
                       SocketReadinessName(ready), ready);
            return CloseAfterReadFailure();
        }
    }

    const uint64_t size = std::min<uint64_t>(input->FreeSpace(), kReadChunkSize);
    if (size == 0) {
        // A whole frame is buffered; the caller decodes it before reading more.
        return true;
    }
    uint8_t chunk[kReadChunkSize];
    if (tls) {
        for (;;) {
            ERR_clear_error();
            const int result = SSL_read(connection, chunk, static_cast<int>(size));
            if (result > 0) {
                input->Write(chunk, static_cast<uint64_t>(result));
                ++statistics.readCalls;
                statistics.bytesRead += static_cast<uint64_t>(result);
                return true;
            }
            if (result == 0) {
                LogMessage(kLogLevelError, kNetDbg, "ClientWebSocketTransport: SSL read failed because %i.",
                           SSL_get_error(connection, result));
                return CloseAfterReadFailure();
            }
            const int32_t action = HandleSslError(result, timeoutMs, "SSL_read");
            switch (action) {
            case kSslFinished:
                return true;
            case kSslRetry:
                continue;
            case kSslTimedOut:
                timedOut = true;
                return true;
            case kSslFailed:
                return CloseAfterReadFailure();
            default:
                LogMessage(kLogLevelError, kNetDbg,
                           "ClientWebSocketTransport: SSL_read failed with Unexpected SSL result %u, SSL_read returned %i",
                           static_cast<unsigned>(action), result);
                return CloseAfterReadFailure();
            }
        }
    }

    for (;;) {
        const SocketResult received = ReceiveFromSocket(socket, chunk, size);
        switch (received.status) {
        case SocketResult::TryAgain:
            ++statistics.retries;
            // Readable but nothing to take (a spurious wake-up): report it as no data.
            if (received.error != EINTR) {
                return true;
            }
            continue;
        case SocketResult::Done:
            if (received.byteCount > 0) {
                input->Write(chunk, static_cast<uint64_t>(received.byteCount));
                ++statistics.readCalls;
                statistics.bytesRead += static_cast<uint64_t>(received.byteCount);
            }
            return true;
        case SocketResult::Closed:
            LogMessage(kLogLevelOkay, kNetGen, "ClientWebSocketTransport: Gracefully closing socket.");
            return CloseAfterReadFailure();
        case SocketResult::Failed:
            LogMessage(kLogLevelError, kNetDbg,
                       "ClientWebSocketTransport: Error receiving data. recv returned: %i, errno: %i %s",
                       received.returned, received.error, ClientSocket::ErrorText(received.error).c_str());
            return CloseAfterReadFailure();
        default:
            LogMessage(kLogLevelError, kNetDbg, "ClientWebSocketTransport: Unhandled socket action %i in recv().",
                       received.status);
            return CloseAfterReadFailure();
        }
    }
}

bool WebSocketClient::Write(bool& timedOut, uint32_t timeoutMs) {
    timedOut = false;
    if (socket == -1) {
        return false;
    }
    if (output.empty()) {
        return true;
    }
    const int32_t ready = WaitForSocket(timeoutMs, false, true, false);
    if (ready == kSocketReadinessTimedOut) {
        timedOut = true;
        return true;
    }
    if (ready == kSocketReadinessFailed || (ready & kSocketReadinessWriteable) == 0) {
        LogMessage(kLogLevelError, kNetDbg, "ClientWebSocketTransport: Error sending data. Select returned %s (%i)",
                   SocketReadinessName(ready), ready);
        return CloseAfterWriteFailure();
    }

    uint64_t written = 0;
    if (tls) {
        const int size = static_cast<int>(std::min<uint64_t>(output.size(), INT_MAX));
        for (;;) {
            ERR_clear_error();
            const int result = SSL_write(connection, output.data(), size);
            if (result > 0) {
                written = static_cast<uint64_t>(result);
                break;
            }
            if (result == 0) {
                LogMessage(kLogLevelError, kNetDbg, "ClientWebSocketTransport: SSL write failed because %i.",
                           SSL_get_error(connection, result));
                return CloseAfterWriteFailure();
            }
            const int32_t action = HandleSslError(result, timeoutMs, "SSL_write");
            if (action == kSslFinished) {
                return true;
            }
            if (action == kSslRetry) {
                continue;
            }
            if (action == kSslTimedOut) {
                timedOut = true;
                return true;
            }
            if (action != kSslFailed) {
                LogMessage(kLogLevelError, kNetDbg,
                           "ClientWebSocketTransport: SSL_write failed with Unexpected SSL result %u, SSL_write returned %i",
                           static_cast<unsigned>(action), result);
            }
            return CloseAfterWriteFailure();
        }
    } else {
        for (;;) {
            const SocketResult sent = SendToSocket(socket, output.data(), output.size());
            if (sent.status == SocketResult::TryAgain) {
                ++statistics.retries;
                if (sent.error != EINTR) {
                    // The socket's buffer filled up since the wait: the queue stays for later.
                    return true;
                }
                continue;
            }
            if (sent.status == SocketResult::Done) {
                written = static_cast<uint64_t>(sent.byteCount);
                if (written == 0) {
                    return true;
                }
                break;
            }
            if (sent.status == SocketResult::Failed) {
                LogMessage(kLogLevelError, kNetDbg,
                           "ClientWebSocketTransport: Error sending data. send returned: %i, errno: %i %s",
                           sent.returned, sent.error, ClientSocket::ErrorText(sent.error).c_str());
            } else {
                LogMessage(kLogLevelError, kNetDbg, "ClientWebSocketTransport: Unhandled socket action %i in send().",
                           sent.status);
            }
            return CloseAfterWriteFailure();
        }
    }

    if (written >= output.size()) {
        std::vector<uint8_t>().swap(output);
    } else {
        output.erase(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(written));
    }
    ++statistics.writeCalls;
    statistics.bytesWritten += written;
    return true;
}

}  // namespace Vesk
