// The TLS transport of the local API server: ClientHello recognition, per-connection TLS set-up over
// memory BIOs, the pump between ciphertext and the inner transport, and the server identity loader.
#include "remoting/transports/tls_transport.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include <openssl/bio.h>
#include <openssl/dh.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "foundation/files/file_system.h"
#include "foundation/log_message.h"
#include "foundation/logging/log_categories.h"
#include "foundation/system_info.h"
#include "remoting/server/remoting_server.h"

namespace Vesk {
namespace {

constexpr uint64_t kLogNetDbg = kLogCategoryNet | kLogCategoryDbg;
constexpr uint64_t kLogNetGen = kLogCategoryNet | kLogCategoryGen;
constexpr uint64_t kLogNetXtrDbg = kLogCategoryNet | kLogCategoryXtr | kLogCategoryDbg;

// Ciphertext that may wait unprocessed in front of the TLS object. The pump consumes everything
// it is given unless the inner transport stops taking plaintext, and the socket is then no longer
// read, so only a fault would reach this.
constexpr size_t kMaxPendingCiphertext = 4 * SecureSocketTransport::kRecordReadSize;
// The plaintext output buffer is kept between answers up to this size.
constexpr size_t kKeptPlaintextCapacity = 64 * 1024;

// The drained OpenSSL error queue: the texts joined with "|", or "unknown error".
std::string OpenSslErrorText() {
    return GetOpenSslFailure().message;
}

// SSL_get_error reads the thread's error queue, so the pump's calls must find it empty. Errors are
// left only by a failure, and the pump drains the queue after every failure of its own (by logging
// it or here): it checks once on entry, for what other code on this thread left, rather than
// clearing before every call, which costs as much as a short read.
void ClearLeftErrors() {
    if (ERR_peek_error() != 0) {
        ERR_clear_error();
    }
}

// The built-in finite-field group: RFC 7919 ffdhe2048 (a fixed 2048-bit prime, generator 2).
EVP_PKEY* MakeBuiltInDhParameters() {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
    if (context == nullptr) {
        return nullptr;
    }
    EVP_PKEY* parameters = nullptr;
    if (EVP_PKEY_paramgen_init(context) != 1 || EVP_PKEY_CTX_set_dh_nid(context, NID_ffdhe2048) != 1 ||
        EVP_PKEY_paramgen(context, &parameters) != 1) {
        parameters = nullptr;
    }
    EVP_PKEY_CTX_free(context);
    ERR_clear_error();
    return parameters;
}

// Verification result aside, the handshake goes on; an identity is only taken from a certificate
// that verified.
int AcceptAnyCertificate(int, X509_STORE_CTX*) {
    return 1;
}

}  // namespace

// ---- TlsServerIdentity

TlsServerIdentity::~TlsServerIdentity() {
    for (X509* certificate : certificates) {
        X509_free(certificate);
    }
    EVP_PKEY_free(privateKey);
}

MaybeType<Failure, std::shared_ptr<TlsServerIdentity>> TlsServerIdentity::FromPem(const std::string& certificatesPem,
                                                                                   const std::string& privateKeyPem) {
    auto identity = std::make_shared<TlsServerIdentity>();
    BIO* certificateBio = BIO_new_mem_buf(certificatesPem.data(), static_cast<int>(certificatesPem.size()));
    if (certificateBio == nullptr) {
        return Failure("Failed to read the server certificate: " + OpenSslErrorText());
    }
    while (X509* certificate = PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr)) {
        identity->certificates.push_back(certificate);
    }
    BIO_free(certificateBio);
    ERR_clear_error();  // the end of the text shows as a "no start line" error
    if (identity->certificates.empty()) {
        return Failure(std::string("Failed to read the server certificate: no PEM certificate found"));
    }
    BIO* keyBio = BIO_new_mem_buf(privateKeyPem.data(), static_cast<int>(privateKeyPem.size()));
    if (keyBio != nullptr) {
        // No password callback: an encrypted key is refused instead of prompting on a terminal.
        identity->privateKey = PEM_read_bio_PrivateKey(keyBio, nullptr, [](char*, int, int, void*) { return 0; },
                                                       nullptr);
        BIO_free(keyBio);
    }
    if (identity->privateKey == nullptr) {
        return Failure("Failed to read the server's private key: " + OpenSslErrorText());
    }
    if (X509_check_private_key(identity->certificates[0], identity->privateKey) != 1) {
        return Failure("The private key does not belong to the server certificate: " + OpenSslErrorText());
    }
    return identity;
}

MaybeType<Failure, std::shared_ptr<TlsServerIdentity>> TlsServerIdentity::FromFiles(const std::string& certificatePath,
                                                                                     const std::string& privateKeyPath,
                                                                                     const std::string& chainPath) {
    LocalFileSystem files;
    auto certificates = files.ReadWholeFile(certificatePath);
    if (certificates.IsFailed()) {
        return certificates.TakeFailure().AddContext("Reading the server certificate " + certificatePath);
    }
    if (!chainPath.empty()) {
        auto chain = files.ReadWholeFile(chainPath);
        if (chain.IsFailed()) {
            return chain.TakeFailure().AddContext("Reading the certificate chain " + chainPath);
        }
        *certificates += "\n" + *chain;
    }
    auto key = files.ReadWholeFile(privateKeyPath);
    if (key.IsFailed()) {
        return key.TakeFailure().AddContext("Reading the private key " + privateKeyPath);
    }
    auto identity = FromPem(*certificates, *key);
    OPENSSL_cleanse(key->data(), key->size());
    return identity;
}

// ---- SecureSocketTransport

SecureSocketTransport::SecureSocketTransport() = default;

SecureSocketTransport::~SecureSocketTransport() {
    Release();
}

bool SecureSocketTransport::Setup(const Settings& newSettings, evp_pkey_st* sharedDh, uint32_t transportId,
                                  uint32_t connectionId, const std::string& peerAddress,
                                  RemotingTransport* outerTransport, RemotingServer& server) {
    settings = newSettings;
    Init(true, settings.prettyJson, "SSL", transportId, connectionId, peerAddress, outerTransport, &server);
    if (settings.dhParameters == nullptr && sharedDh != nullptr && EVP_PKEY_up_ref(sharedDh) == 1) {
        builtInDh = sharedDh;
    }
    ERR_clear_error();
    ssl = settings.context != nullptr ? SSL_new(settings.context) : nullptr;
    if (ssl == nullptr) {
        LogMessage(kLogLevelWarning, kLogNetDbg,
                   "SecureSocketTransport: Failed to initialize secure socket. SSL_new returned: %s",
                   OpenSslErrorText().c_str());
        Reset();
        return false;
    }
    if (settings.certificates.empty() || SSL_use_certificate(ssl, settings.certificates[0]) != 1) {
        LogMessage(kLogLevelError, kLogNetDbg,
                   "SecureSocketTransport: Failed to initialize secure socket. SSL_use_certificate returned: %s",
                   OpenSslErrorText().c_str());
        Reset();
        return false;
    }
    if (settings.privateKey == nullptr || SSL_use_PrivateKey(ssl, settings.privateKey) != 1) {
        LogMessage(kLogLevelError, kLogNetDbg,
                   "SecureSocketTransport: Failed to initialize secure socket. SSL_use_PrivateKey returned: %s",
                   OpenSslErrorText().c_str());
        Reset();
        return false;
    }
    for (size_t index = 1; index < settings.certificates.size(); ++index) {
        if (SSL_add1_chain_cert(ssl, settings.certificates[index]) != 1) {
            LogMessage(kLogLevelError, kLogNetDbg,
                       "SecureSocketTransport: Failed to initialize secure socket. SSL_add1_chain_cert returned: %s",
                       OpenSslErrorText().c_str());
            Reset();
            return false;
        }
    }
    if (settings.requireClientCertificate) {
        SSL_set_verify(ssl, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, AcceptAnyCertificate);
    }
    // The record buffers are kept for the connection's life (no SSL_MODE_RELEASE_BUFFERS): freeing
    // and allocating 16 KB buffers around every record cost more than the memory saved.
    SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_NO_AUTO_CHAIN);
    std::string cipherList = settings.cipherList;
    if (settings.allowLegacyProtocols) {
        SSL_set_options(ssl, SSL_OP_NO_SSLv3 | SSL_OP_CIPHER_SERVER_PREFERENCE);
        // TLS 1.0 and 1.1 sign and derive keys with SHA-1 and MD5, which every security level
        // above 0 refuses; only the legacy mode lowers it.
        SSL_set_min_proto_version(ssl, TLS1_VERSION);
        cipherList += ":@SECLEVEL=0";
    } else {
        SSL_set_options(ssl, SSL_OP_NO_SSLv3 | SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1);
        SSL_set_min_proto_version(ssl, TLS1_2_VERSION);
    }
    SSL_set_cipher_list(ssl, cipherList.c_str());
    SSL_set1_sigalgs_list(ssl, settings.signatureAlgorithms.c_str());
    EVP_PKEY* dh = settings.dhParameters != nullptr ? settings.dhParameters : builtInDh;
    if (dh != nullptr && EVP_PKEY_up_ref(dh) == 1 && SSL_set0_tmp_dh_pkey(ssl, dh) != 1) {
        EVP_PKEY_free(dh);
    }
    ERR_clear_error();

    inboundBio = BIO_new(BIO_s_mem());
    outboundBio = BIO_new(BIO_s_mem());
    if (inboundBio == nullptr || outboundBio == nullptr) {
        LogMessage(kLogLevelWarning, kLogNetDbg,
                   "SecureSocketTransport: Failed to initialize secure socket. BIO_new returned: %s",
                   OpenSslErrorText().c_str());
        BIO_free(inboundBio);
        BIO_free(outboundBio);
        inboundBio = nullptr;
        outboundBio = nullptr;
        Reset();
        return false;
    }
    // An empty memory BIO asks to retry instead of reporting the end of the stream.
    BIO_set_mem_eof_return(inboundBio, -1);
    SSL_set_bio(ssl, inboundBio, outboundBio);
    return true;
}

void SecureSocketTransport::OnData(std::vector<RemotingFunctionCall*>& calls, std::vector<uint8_t>& output,
                                   uint64_t& inputLimit, bool& wantsWrite, const uint8_t* data, size_t length) {
    if (ssl == nullptr || !IsAlive()) {
        inputLimit = 0;
        return;
    }
    bool failed = false;
    ClearLeftErrors();
    if (length > 0) {
        const int written =
            length <= static_cast<size_t>(INT_MAX) ? BIO_write(inboundBio, data, static_cast<int>(length)) : -1;
        if (written <= 0) {
            LogMessage(kLogLevelOkay, kLogNetGen,
                       "SecureSocketTransport: Failed to write inbound data. BIO_write returned: %s",
                       OpenSslErrorText().c_str());
            failed = true;
            sessionBroken = true;
        }
    }
    uint8_t plaintext[kPlaintextSlice];
    while (!failed) {
        if (!handshakeDone) {
            const int accepted = SSL_accept(ssl);
            if (accepted == 1) {
                handshakeDone = true;
                // A handshake may succeed with errors left behind (a provider fetch that fell back).
                ClearLeftErrors();
            } else {
                const int error = SSL_get_error(ssl, accepted);
                if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
                    LogMessage(kLogLevelOkay, kLogNetXtrDbg,
                               "SecureSocketTransport: Failed to accept SSL connection. SSL_accept returned: %s",
                               OpenSslErrorText().c_str());
                    failed = true;
                    sessionBroken = true;
                }
            }
        }
        size_t plaintextLength = 0;
        if (!failed && handshakeDone && IsAlive()) {
            const size_t size = static_cast<size_t>(std::min<uint64_t>(innerReadSize, kPlaintextSlice));
            failed = !ReadPlaintext(plaintext, size, plaintextLength, output);
        }
        // Until the inner transport is known, plaintext collects in front of it.
        const uint8_t* delivered = plaintext;
        size_t deliveredLength = plaintextLength;
        if (!failed && !inner && plaintextLength > 0 && IsAlive()) {
            failed = !IdentifyInner(plaintext, plaintextLength);
            OPENSSL_cleanse(plaintext, plaintextLength);
            delivered = identifyBuffer.data();
            deliveredLength = inner ? identifyBuffer.size() : 0;
        }
        if (!failed && inner && IsAlive() &&
            (deliveredLength > 0 || UnsentInnerOutput() + output.size() < kOutputBacklogLimit)) {
            inner->OnData(calls, innerOutput, innerReadSize, wantsWrite, deliveredLength > 0 ? delivered : nullptr,
                          deliveredLength);
            OPENSSL_cleanse(plaintext, plaintextLength);
        }
        if (inner && !identifyBuffer.empty()) {
            OPENSSL_cleanse(identifyBuffer.data(), identifyBuffer.size());
            identifyBuffer.clear();
            identifyBuffer.shrink_to_fit();
        }
        bool sentSome = false;
        if (!failed && UnsentInnerOutput() > 0) {
            const size_t slice = std::min<size_t>(std::max<uint16_t>(settings.maxWriteChunk, 1), UnsentInnerOutput());
            const int sent = SSL_write(ssl, innerOutput.data() + innerOutputSent, static_cast<int>(slice));
            if (sent > 0) {
                sentSome = true;
                innerOutputSent += static_cast<size_t>(sent);
                if (innerOutputSent == innerOutput.size()) {
                    OPENSSL_cleanse(innerOutput.data(), innerOutput.size());
                    innerOutput.clear();
                    if (innerOutput.capacity() > kKeptPlaintextCapacity) {
                        innerOutput.shrink_to_fit();
                    }
                    innerOutputSent = 0;
                }
            } else {
                const int error = SSL_get_error(ssl, sent);
                if (sent == 0 || (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)) {
                    if (sent != 0) {
                        LogMessage(kLogLevelOkay, kLogNetGen,
                                   "RemotingServer: Failed to write to secure socket. SSL_write returned: %s",
                                   OpenSslErrorText().c_str());
                    } else {
                        ERR_clear_error();
                    }
                    failed = true;
                    sessionBroken = true;
                }
            }
        }
        // Also after a failure, so that a TLS alert reaches the peer.
        if (!MoveCiphertext(output)) {
            failed = true;
            sessionBroken = true;
        }
        if (!failed && inner && !inner->IsAlive() && innerOutput.empty()) {
            CloseOrderly(output);
            break;
        }
        // Without progress (TLS waits for the peer before it encrypts more) the peer's next bytes
        // resume the pump. After plaintext, another round only while more input waits: the inner
        // transport has taken what came, and the server asks it again once the output is sent.
        const bool moreInput =
            plaintextLength > 0 && (BIO_ctrl_pending(inboundBio) > 0 || SSL_has_pending(ssl) != 0);
        if (!IsAlive() || !(moreInput || (!innerOutput.empty() && sentSome))) {
            break;
        }
    }
    if (!failed && !handshakeDone && BIO_ctrl_pending(inboundBio) > kMaxPendingCiphertext) {
        failed = true;
        sessionBroken = true;
    }
    const bool backlogged = UnsentInnerOutput() + output.size() >= kOutputBacklogLimit;
    inputLimit = (IsAlive() && !failed && innerReadSize != 0 && !backlogged) ? kRecordReadSize : 0;
    if (failed) {
        CloseOrderly(output);
    }
}

bool SecureSocketTransport::ReadPlaintext(uint8_t* buffer, size_t size, size_t& count, std::vector<uint8_t>& output) {
    count = 0;
    // With no ciphertext waiting and nothing decrypted in store, a read could only ask for more:
    // the pump runs after every answer, and the attempt would cost as much as a real read.
    if (BIO_ctrl_pending(inboundBio) == 0 && SSL_has_pending(ssl) == 0) {
        return true;
    }
    while (count < size) {
        const int read = SSL_read(ssl, buffer + count, static_cast<int>(size - count));
        if (read > 0) {
            count += static_cast<size_t>(read);
            // A record is read whole: another read would only ask for more unless more came.
            if (BIO_ctrl_pending(inboundBio) == 0 && SSL_has_pending(ssl) == 0) {
                break;
            }
            continue;
        }
        const int error = SSL_get_error(ssl, read);
        if (error == SSL_ERROR_ZERO_RETURN) {
            // The peer ended the TLS session: answer its close_notify and close (inner included).
            CloseOrderly(output);
            break;
        }
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            break;
        }
        LogMessage(kLogLevelOkay, kLogNetGen, "RemotingServer: Failed to read from secure socket. SSL_read returned: %s",
                   OpenSslErrorText().c_str());
        sessionBroken = true;
        return false;
    }
    return true;
}

bool SecureSocketTransport::IdentifyInner(const uint8_t* plaintext, size_t length) {
    identifyBuffer.insert(identifyBuffer.end(), plaintext, plaintext + length);
    const TransportIdentification::Outcome outcome = CreateInner(identifyBuffer.data(), identifyBuffer.size());
    // A request may arrive a few bytes per record: wait for more, as on a plain connection, while
    // some protocol allowed here may still match.
    if (outcome == TransportIdentification::Created || outcome == TransportIdentification::NeedMore) {
        return true;
    }
    if (outcome == TransportIdentification::Unrecognised) {
        uint8_t first[16] = {};
        std::memcpy(first, identifyBuffer.data(), std::min<size_t>(sizeof(first), identifyBuffer.size()));
        LogMessage(kLogLevelError, kLogNetDbg,
                   "SecureSocketTransport: Failed to identify the transport inside TLS for %s, data begins with "
                   "0x%02hhx%02hhx%02hhx%02hhx %02hhx%02hhx%02hhx%02hhx %02hhx%02hhx%02hhx%02hhx "
                   "%02hhx%02hhx%02hhx%02hhx. Closing connection.",
                   GetPeerAddress().c_str(), first[0], first[1], first[2], first[3], first[4], first[5], first[6],
                   first[7], first[8], first[9], first[10], first[11], first[12], first[13], first[14], first[15]);
    }
    OPENSSL_cleanse(identifyBuffer.data(), identifyBuffer.size());
    identifyBuffer.clear();
    identifyBuffer.shrink_to_fit();
    return false;
}

TransportIdentification::Outcome SecureSocketTransport::CreateInner(const uint8_t* plaintext, size_t length) {
    const unsigned char* name = nullptr;
    unsigned int nameLength = 0;
    SSL_get0_alpn_selected(ssl, &name, &nameLength);
    if (name == nullptr || nameLength == 0) {
        SSL_get0_next_proto_negotiated(ssl, &name, &nameLength);
    }
    const std::string protocol = name != nullptr ? std::string(reinterpret_cast<const char*>(name), nameLength)
                                                 : std::string();
    RemotingServer* server = GetServer();
    const TransportIdentification identified =
        server != nullptr ? server->CreateInnerTransport(plaintext, length, protocol, this) : TransportIdentification{};
    if (identified.transport == nullptr) {
        return identified.outcome;
    }
    inner.reset(identified.transport);
    inner->SetProtocolName(inner->GetProtocolName() + "+SSL");

    if (SSL_get_verify_result(ssl) == X509_V_OK) {
        X509* certificate = SSL_get1_peer_certificate(ssl);
        if (certificate != nullptr) {
            char commonName[256] = {};
            const int nameSize = X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName,
                                                           commonName, sizeof(commonName));
            EVP_PKEY* key = X509_get0_pubkey(certificate);
            if (nameSize > 0 && commonName[0] != '\0' && key != nullptr) {
                inner->Authenticate(commonName, nullptr, key);
            }
            X509_free(certificate);
        }
    }
    ERR_clear_error();
    return TransportIdentification::Created;
}

bool SecureSocketTransport::MoveCiphertext(std::vector<uint8_t>& output) {
    const size_t pending = BIO_ctrl_pending(outboundBio);
    if (pending == 0) {
        return true;
    }
    const size_t start = output.size();
    output.resize(start + pending);
    const int read = BIO_read(outboundBio, output.data() + start, static_cast<int>(pending));
    if (read < 0 || static_cast<size_t>(read) != pending) {
        output.resize(start + static_cast<size_t>(std::max(read, 0)));
        LogMessage(kLogLevelOkay, kLogNetGen,
                   "SecureSocketTransport: Failed to update secure socket. BIO_read returned: %s",
                   OpenSslErrorText().c_str());
        return false;
    }
    return true;
}

void SecureSocketTransport::CloseOrderly(std::vector<uint8_t>& output) {
    WriteClosingBytes(output);
    OnClose();
}

void SecureSocketTransport::WriteClosingBytes(std::vector<uint8_t>& output) {
    if (ssl == nullptr || !handshakeDone || sessionBroken || closeNotifySent) {
        return;
    }
    closeNotifySent = true;
    ERR_clear_error();
    SSL_shutdown(ssl);  // 0: our close_notify is written; the peer's is not awaited
    ERR_clear_error();
    if (!MoveCiphertext(output)) {
        sessionBroken = true;
    }
}

void SecureSocketTransport::DeliverEvent(const RemotingQueuedEvent& event) {
    if (inner) {
        inner->DeliverEvent(event);
    }
}

bool SecureSocketTransport::CallFinished(RemotingFunctionCall* call) {
    // Calls only ever come from the inner transport.
    if (inner) {
        return inner->CallFinished(call);
    }
    return RemotingTransport::CallFinished(call);
}

void SecureSocketTransport::DeleteRequest(RemotingRequest* request) {
    if (inner) {
        inner->DeleteRequest(request);
        return;
    }
    RemotingTransport::DeleteRequest(request);
}

void SecureSocketTransport::OnClose() {
    if (inner) {
        inner->OnClose();
    }
    RemotingTransport::OnClose();
}

void SecureSocketTransport::Subscribe(const BindingEvent* event, int32_t format) {
    if (inner) {
        inner->Subscribe(event, format);
    }
}

void SecureSocketTransport::Unsubscribe(const BindingEvent* event) {
    if (inner) {
        inner->Unsubscribe(event);
    }
}

void SecureSocketTransport::Reset() {
    Release();
    RemotingTransport::Reset();
}

void SecureSocketTransport::Release() {
    inner.reset();
    SSL_free(ssl);  // frees both BIOs
    ssl = nullptr;
    inboundBio = nullptr;
    outboundBio = nullptr;
    EVP_PKEY_free(builtInDh);
    builtInDh = nullptr;
    OPENSSL_cleanse(innerOutput.data(), innerOutput.size());
    innerOutput.clear();
    innerOutput.shrink_to_fit();
    OPENSSL_cleanse(identifyBuffer.data(), identifyBuffer.size());
    identifyBuffer.clear();
    identifyBuffer.shrink_to_fit();
    innerOutputSent = 0;
    innerReadSize = kPlaintextSlice;
    handshakeDone = false;
    sessionBroken = false;
    closeNotifySent = false;
}

// ---- SecureSocketTransportFactory

SecureSocketTransportFactory::SecureSocketTransportFactory(SecureSocketTransport::Settings newSettings)
    : settings(std::move(newSettings)) {
    settings.signatureAlgorithms = UsableSignatureAlgorithms(settings.signatureAlgorithms);
    if (settings.dhParameters == nullptr) {
        builtInDh = MakeBuiltInDhParameters();
    }
}

SecureSocketTransportFactory::~SecureSocketTransportFactory() {
    EVP_PKEY_free(builtInDh);
}

std::string SecureSocketTransportFactory::UsableSignatureAlgorithms(const std::string& list) {
    SSL_CTX* probe = SSL_CTX_new(TLS_server_method());
    if (probe == nullptr || SSL_CTX_set1_sigalgs_list(probe, list.c_str()) == 1) {
        SSL_CTX_free(probe);
        ERR_clear_error();
        return list;
    }
    std::string usable;
    size_t start = 0;
    while (start <= list.size()) {
        const size_t end = std::min(list.find(':', start), list.size());
        const std::string entry = list.substr(start, end - start);
        const std::string candidate = usable.empty() ? entry : usable + ":" + entry;
        if (!entry.empty() && SSL_CTX_set1_sigalgs_list(probe, candidate.c_str()) == 1) {
            usable = candidate;
        }
        start = end + 1;
    }
    SSL_CTX_free(probe);
    ERR_clear_error();
    return usable;
}

bool SecureSocketTransportFactory::Identify(const uint8_t* data, size_t length) {
    if (data == nullptr) {
        return false;
    }
    if (length >= 3 && data[0] == 22 && data[1] == 3) {
        return data[2] <= 3;
    }
    if (length >= 5 && data[2] == 1) {
        return (data[3] == 2 && data[4] == 0) || (data[3] == 3 && data[4] <= 3);
    }
    return false;
}

bool SecureSocketTransportFactory::MayIdentifyLater(const uint8_t* data, size_t length) {
    // With three bytes a handshake record is decided; only the SSL 2.0 form needs five.
    return length < 5 && (length < 3 || data[2] == 1);
}

RemotingTransport* SecureSocketTransportFactory::Create(uint32_t transportId, uint32_t connectionId,
                                                        const std::string& peerAddress,
                                                        RemotingTransport* outerTransport, RemotingServer& server) {
    auto transport = std::make_unique<SecureSocketTransport>();
    if (!transport->Setup(settings, builtInDh, transportId, connectionId, peerAddress, outerTransport, server)) {
        return nullptr;
    }
    return transport.release();
}

}  // namespace Vesk
