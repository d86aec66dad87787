// WebSocketClient: one outbound WebSocket connection (RFC 6455, client role) over a non-blocking
// TCP socket, optionally secured by OpenSSL. It keeps an input ring buffer, the message being
// assembled, an output byte queue and connection statistics.
//
// Socket and TLS layer (websocket_client_socket.cpp, platform calls in websocket_client_posix.cpp):
// waiting, the TLS client set-up, reading into the input buffer, writing the output queue,
// closing. WebSocket protocol (websocket_client_protocol.cpp): connecting, the opening handshake,
// assembling received messages, answering pings and close frames, framing outbound messages.
//
// A WebSocketClient is used by one thread at a time; its owner serialises the calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "remoting/transports/websocket_frames.h"

struct sockaddr_in;
struct ssl_ctx_st;
struct ssl_st;
struct x509_st;

namespace Vesk {

class ByteRingBuffer;

// The largest message the client assembles from frames before it closes the connection with 1009
// (Message Too Big). Without it a peer could grow the message buffer without bound.
inline constexpr uint64_t kWebSocketClientMaxMessageSize = 16ull * 1024 * 1024;

// A timeoutMs of all 32 bits set: wait without limit.
inline constexpr uint32_t kWebSocketClientNoTimeout = 0xFFFFFFFFu;

struct WebSocketClientSettings {
    // Largest payload of one frame, sent or received; the input buffer holds it plus 14 bytes.
    uint64_t maxFramePayload = 65536;
    // Requested in the opening handshake; empty: none.
    std::string subprotocol;
    // Time-out of the TCP connect wait (0: no limit) and of every wait of the TLS handshake.
    uint32_t timeoutMs = 0;
    // User of the Basic authorisation sent in the handshake; empty: no Authorization header.
    std::string user;
    std::string password;
    // The only certificates the TLS context trusts; not owned (see CertificateList in
    // foundation/http/certificates.h for loading a CA's PEM text or the system bundle).
    std::vector<x509_st*> trustedCertificates;
    // Verify the server's certificate chain. Switching it off is logged at every TLS set-up.
    bool verifyPeer = true;
    // Check the server certificate against the URI's host name or IPv4 address.
    bool verifyHost = true;
    // Largest received message (the sum of its frames' payloads); above it the client closes
    // with 1009.
    uint64_t maxMessageSize = kWebSocketClientMaxMessageSize;
};

// Results of WebSocketClient::WaitForSocket.
enum SocketReadiness : int32_t {
    kSocketReadinessNone = 0,
    kSocketReadinessFailed = 1,
    kSocketReadinessTimedOut = 2,
    kSocketReadinessWriteable = 4,
    kSocketReadinessReadable = 8,
    kSocketReadinessExceptable = 16,
};

// "Unknown", "TimedOut", "Readable|Writeable", ...; "invalid" for values that are no result.
const char* SocketReadinessName(int32_t readiness);

// Results of WebSocketClient::HandleSslError.
enum SslErrorAction : int32_t {
    kSslFinished = 0,
    kSslRetry = 1,
    kSslTimedOut = 2,
    kSslFailed = 3,
};

// Splits "scheme://host[:port][/path]". The port defaults to 80 for "http" and "ws" and 443 for
// "https" and "wss" (other schemes need a port); an explicit port is read like atoi (its leading
// digits). The path is the text after the '/' that ends the authority, without that '/'; `path`
// is left unchanged when there is none. False for a URI that does not have this shape.
bool SplitUri(const std::string& uri, std::string& scheme, std::string& host, int32_t& port, std::string& path);

class WebSocketClient {
public:
    WebSocketClient();
    virtual ~WebSocketClient();
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;

    // Frees the TLS objects, closes the socket and frees the input buffer.
    virtual void Close();

    // ---- Set-up by the owning transport ------------------------------------------------------

    // Copies the settings (before Connect).
    void SetSettings(const WebSocketClientSettings& newSettings);
    const WebSocketClientSettings& GetSettings() const { return settings; }
    // Allocates the input ring buffer of maxFramePayload + 14 bytes.
    void CreateInputBuffer();

    // ---- WebSocket protocol ------------------------------------------------------------------

    // Opens the TCP connection to the address, sets up TLS for "https" and "wss" (host name from
    // the URI) and performs the opening handshake. On failure the caller closes the connection.
    bool Connect(const sockaddr_in& address, const std::string& uri, const std::string& origin);
    // Sends the upgrade request for the URI's path and checks the server's answer.
    bool PerformHandshake(const std::string& uri, const std::string& origin);
    // Decodes the frames in the input buffer. True with `complete` set when a whole message is
    // assembled (take it with TakeMessage). False when no whole frame is left, or when it closed
    // the connection (protocol error, oversized frame or message, the peer's close frame): the
    // caller tells them apart with IsSocketOpen.
    bool ReadMessage(bool& complete);
    // Moves the assembled message out, leaving the message buffer empty.
    std::string TakeMessage();
    // Queues the frames of one message (opcode 1 when `text`, else 2), masked. A text message
    // that is not valid UTF-8 is dropped with a log line.
    void SendMessage(const void* data, uint64_t length, bool text);
    // Queues a close frame with the status, writes once without waiting and closes the socket.
    void SendClose(uint16_t status);
    // Answers a received close frame; false when the frame is not acceptable (answered with 1002)
    // or carries no status (answered with 1000).
    bool HandleCloseFrame(const WebSocketFrame& frame);

    // ---- Socket and TLS layer ----------------------------------------------------------------

    // Waits until the socket is ready for what is asked. Returns kSocketReadinessFailed (socket
    // closed), kSocketReadinessTimedOut, or the OR of the requested conditions that hold.
    // kWebSocketClientNoTimeout waits without limit.
    int32_t WaitForSocket(uint32_t timeoutMs, bool read, bool write, bool exception);
    // Creates the TLS context and connection and runs the client handshake.
    bool SetUpTls(const std::string& host, uint32_t timeoutMs);
    // Classifies a failed OpenSSL call: kSslFinished, kSslRetry (after waiting for the socket),
    // kSslTimedOut or kSslFailed.
    int32_t HandleSslError(int returnValue, uint32_t timeoutMs, const char* operation);
    // Drains and logs OpenSSL's error queue; false when it was empty.
    bool LogOpenSslErrors();
    // Moves up to 1024 bytes into the input buffer. False: the socket has been closed. True with
    // timedOut set: nothing arrived within the time-out.
    bool Read(bool& timedOut, uint32_t timeoutMs);
    // Writes the output queue once (what is left stays queued). Results as Read.
    bool Write(bool& timedOut, uint32_t timeoutMs);
    // Closes the socket and logs and resets the statistics; nothing when it is closed already.
    void CloseSocket();

    // ---- State -------------------------------------------------------------------------------

    bool IsSocketOpen() const { return socket != -1; }
    bool IsTls() const { return tls; }
    bool HasPendingOutput() const { return !output.empty(); }
    ByteRingBuffer* GetInput() const { return input.get(); }
    WebSocketFrameCodec& GetCodec() { return codec; }

    struct Statistics {
        uint64_t readCalls = 0;
        uint64_t bytesRead = 0;
        uint64_t writeCalls = 0;
        uint64_t bytesWritten = 0;
        uint64_t retries = 0;
    };
    const Statistics& GetStatistics() const { return statistics; }

private:
    bool ReadHandshakeResponse(std::string& response, bool& timedOut);
    bool CheckHandshakeResponse(const std::string& headerBlock, const std::string& expectedAccept) const;
    bool CloseAfterReadFailure();
    bool CloseAfterWriteFailure();

    int socket = -1;
    WebSocketClientSettings settings;
    WebSocketFrameCodec codec;
    std::unique_ptr<ByteRingBuffer> input;
    std::string message;
    std::vector<uint8_t> output;
    bool tls = true;
    ssl_ctx_st* context = nullptr;
    ssl_st* connection = nullptr;
    Statistics statistics;
};

}  // namespace Vesk
