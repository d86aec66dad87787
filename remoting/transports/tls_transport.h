// TLS on the local API server's port: SecureSocketTransportFactory recognises a ClientHello in a
// connection's first bytes and makes a SecureSocketTransport, which terminates TLS in memory (no
// socket of its own: it takes the ciphertext the server received and appends the ciphertext to
// send) and runs an inner transport over the plaintext. The inner transport (HTTP/1.1, HTTP/2,
// WebSocket) is chosen by the server's factories registered under the protocol agreed by ALPN, or,
// without ALPN, by the first plaintext bytes like a raw connection.
//
// TlsServerIdentity loads the server's certificate, chain and private key from PEM text or files.
//
// Everything except loading the identity runs on the server's "Remoting" thread. OpenSSL's types
// are only forward declared here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/failures/maybe_type.h"
#include "remoting/server/remoting_transport.h"

struct ssl_ctx_st;
struct ssl_st;
struct bio_st;
struct x509_st;
struct evp_pkey_st;

namespace Vesk {

// The server's certificate (first), the chain certificates sent after it, and its private key.
// Owns them; the transports borrow them for as long as the identity lives.
class TlsServerIdentity {
public:
    TlsServerIdentity() = default;
    ~TlsServerIdentity();
    TlsServerIdentity(const TlsServerIdentity&) = delete;
    TlsServerIdentity& operator=(const TlsServerIdentity&) = delete;

    // `certificatesPem` holds the server certificate followed by any chain certificates;
    // `privateKeyPem` an unencrypted private key that must belong to the server certificate.
    static MaybeType<Failure, std::shared_ptr<TlsServerIdentity>> FromPem(const std::string& certificatesPem,
                                                                          const std::string& privateKeyPem);
    // The same read from files; `chainPath` (optional) adds the chain certificates of a second file.
    static MaybeType<Failure, std::shared_ptr<TlsServerIdentity>> FromFiles(const std::string& certificatePath,
                                                                            const std::string& privateKeyPath,
                                                                            const std::string& chainPath = {});

    const std::vector<x509_st*>& Certificates() const noexcept { return certificates; }
    evp_pkey_st* PrivateKey() const noexcept { return privateKey; }

private:
    std::vector<x509_st*> certificates;
    evp_pkey_st* privateKey = nullptr;
};

class SecureSocketTransport final : public RemotingTransport {
public:
    // OpenSSL skips the "TLS13-" names (they are not cipher-list names): the TLS 1.3 suites are
    // OpenSSL's defaults, and the list chooses among the TLS 1.2 suites.
    static constexpr const char* kDefaultCipherList =
        "TLS13-AES-128-GCM-SHA256:TLS13-AES-256-GCM-SHA384:TLS13-CHACHA20-POLY1305-SHA256:ECDHE:DHE:!SHA1";
    static constexpr const char* kDefaultSignatureAlgorithms =
        "rsa_pkcs1_sha256:rsa_pkcs1_sha384:rsa_pkcs1_sha512:ecdsa_secp256r1_sha256:ecdsa_secp384r1_sha384:"
        "ecdsa_secp521r1_sha512:rsa_pss_rsae_sha256:rsa_pss_rsae_sha384:rsa_pss_rsae_sha512:rsa_pss_pss_sha256:"
        "rsa_pss_pss_sha384:rsa_pss_pss_sha512:ed25519:ed448:ECDSA+SHA256:DSA+SHA256:RSA+SHA256:ECDSA+SHA384:"
        "DSA+SHA384:RSA+SHA384:ECDSA+SHA512:DSA+SHA512:RSA+SHA512";
    // The cipher list the application uses when the install allows old TLS versions.
    static constexpr const char* kLegacyCipherList = "ECDHE:DHE:RSA";

    // Read from the socket at a time while the inner transport takes input: the largest TLS
    // record, header included.
    static constexpr uint64_t kRecordReadSize = 17733;
    // Plaintext handed to the inner transport at a time.
    static constexpr size_t kPlaintextSlice = 4096;
    // While this much output waits (inner output not yet encrypted plus ciphertext the server has
    // not sent), the inner transport is not asked for more and the socket is not read.
    static constexpr size_t kOutputBacklogLimit = 1 << 20;

    // The configuration the application hands to the factory. The handles are borrowed: their
    // owners (the crypto provider, the server identity) outlive every connection.
    struct Settings {
        ssl_ctx_st* context = nullptr;
        // Element 0 is the server's certificate; the others are sent as its chain.
        std::vector<x509_st*> certificates;
        evp_pkey_st* privateKey = nullptr;
        std::string cipherList = kDefaultCipherList;
        std::string signatureAlgorithms = kDefaultSignatureAlgorithms;
        // Finite-field DH parameters (a key object holding only parameters); null selects the
        // built-in 2048-bit group (RFC 7919 ffdhe2048, generator 2).
        evp_pkey_st* dhParameters = nullptr;
        // The largest plaintext slice given to one SSL_write.
        uint16_t maxWriteChunk = 1400;
        // Asks for and requires a client certificate.
        bool requireClientCertificate = true;
        // Also allows TLS 1.0 and 1.1 (at OpenSSL's security level 0, which they need).
        bool allowLegacyProtocols = false;
        bool prettyJson = true;
    };

    SecureSocketTransport();
    ~SecureSocketTransport() override;

    // Initialises the base ("SSL", exact names) and makes the connection's TLS object and memory
    // BIOs. False (logged, everything released) when that fails. `builtInDh` is used when the
    // settings have no DH parameters; the transport takes its own reference.
    bool Setup(const Settings& settings, evp_pkey_st* builtInDh, uint32_t transportId, uint32_t connectionId,
               const std::string& peerAddress, RemotingTransport* outerTransport, RemotingServer& server);

    // The pump: ciphertext in, handshake, plaintext to the inner transport, its output encrypted
    // and appended to `output`. `wantsWrite` belongs to the inner transport and passes through.
    void OnData(std::vector<RemotingFunctionCall*>& calls, std::vector<uint8_t>& output, uint64_t& inputLimit,
                bool& wantsWrite, const uint8_t* data, size_t length) override;
    void DeliverEvent(const RemotingQueuedEvent& event) override;
    bool CallFinished(RemotingFunctionCall* call) override;
    void DeleteRequest(RemotingRequest* request) override;
    // Closes the inner transport, then this one.
    void OnClose() override;
    // A TLS close_notify when the session is established and healthy.
    void WriteClosingBytes(std::vector<uint8_t>& output) override;
    void Reset() override;
    void Subscribe(const BindingEvent* event, int32_t format) override;
    void Unsubscribe(const BindingEvent* event) override;

    RemotingTransport* GetInnerTransport() const noexcept { return inner.get(); }
    bool IsHandshakeDone() const noexcept { return handshakeDone; }

private:
    void Release();
    // Reads up to `size` bytes of plaintext into `buffer`. False on failure.
    bool ReadPlaintext(uint8_t* buffer, size_t size, size_t& count, std::vector<uint8_t>& output);
    // Adds plaintext that came before the inner transport was known and tries to create it from
    // all of it; false when no protocol allowed here can match it (or its factory refused it).
    bool IdentifyInner(const uint8_t* plaintext, size_t length);
    TransportIdentification::Outcome CreateInner(const uint8_t* plaintext, size_t length);
    // Moves every pending ciphertext byte to `output`; false when that fails.
    bool MoveCiphertext(std::vector<uint8_t>& output);
    // Sends close_notify once (when the session allows it) and closes.
    void CloseOrderly(std::vector<uint8_t>& output);
    size_t UnsentInnerOutput() const noexcept { return innerOutput.size() - innerOutputSent; }

    Settings settings;
    evp_pkey_st* builtInDh = nullptr;
    ssl_st* ssl = nullptr;
    bio_st* inboundBio = nullptr;
    bio_st* outboundBio = nullptr;
    std::unique_ptr<RemotingTransport> inner;
    uint64_t innerReadSize = kPlaintextSlice;
    std::vector<uint8_t> innerOutput;
    size_t innerOutputSent = 0;
    std::vector<uint8_t> identifyBuffer;  // plaintext received before the inner transport was known
    bool handshakeDone = false;
    bool sessionBroken = false;  // a fatal TLS error: no close_notify may follow
    bool closeNotifySent = false;
};

class SecureSocketTransportFactory final : public RemotingTransportFactory {
public:
    explicit SecureSocketTransportFactory(SecureSocketTransport::Settings settings);
    ~SecureSocketTransportFactory() override;

    // Registered for raw connections only, never under an application-protocol name.
    std::vector<std::string> ProtocolNames() const override { return {}; }
    // The lowest of the server's factories: asked last.
    uint8_t Priority() const override { return 60; }
    void Attach(RemotingServer&) override {}
    // A TLS handshake record of versions 3.0 to 3.3, or an SSL 2.0-format CLIENT-HELLO.
    bool Identify(const uint8_t* data, size_t length) override;
    // Fewer than 5 bytes that may still begin either.
    bool MayIdentifyLater(const uint8_t* data, size_t length) override;
    // The signature-algorithm list without the entries OpenSSL 3 refuses as repeats of earlier
    // ones ("ECDSA+SHA256" after "ecdsa_secp256r1_sha256"), which would make it refuse the whole
    // list and keep its defaults. Entries it does not know are dropped too.
    static std::string UsableSignatureAlgorithms(const std::string& list);

    // Null when the connection's TLS set-up failed.
    RemotingTransport* Create(uint32_t transportId, uint32_t connectionId, const std::string& peerAddress,
                              RemotingTransport* outerTransport, RemotingServer& server) override;

private:
    SecureSocketTransport::Settings settings;
    evp_pkey_st* builtInDh = nullptr;  // made once, shared by the connections that need it
};

}  // namespace Vesk
