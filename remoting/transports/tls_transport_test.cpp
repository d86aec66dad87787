// The TLS transport: ClientHello recognition; the pump driven byte-in/byte-out by a TLS client over
// memory BIOs (ALPN choice of the inner transport, protocol versions, close_notify, the output
// backlog); and the whole road over real loopback sockets through a running server, including
// handshakes that go wrong.
#include "remoting/transports/tls_transport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "remoting/http/http_transport.h"
#include "remoting/server/remoting_server.h"
#include "remoting/transports/http2_transport.h"
#include "remoting/transports/tls_crypto_provider.h"
#include "test-support/http_exchange.h"
#include "test-support/loopback_client.h"
#include "test-support/temp_dir.h"
#include "test-support/test_ca.h"
#include "test-support/wait.h"

namespace Vesk {
namespace {

using Testing::TcpClient;
using Testing::TlsClient;
using Testing::TlsClientOptions;
using Testing::WaitFor;
using namespace std::chrono_literals;

// ---- An inner test transport: line commands over the decrypted stream.
//   "ECHO"  (first line, identifies the protocol) answers "HELLO <protocol name>"
//   "QUIT"  answers "BYE" and closes the transport
//   "BIG n" answers n bytes of 'x'
//   "HOLD"  stops taking input
//   anything else is echoed back
struct EchoStats {
    int onDataCalls = 0;
};

class EchoTransport : public RemotingTransport {
public:
    explicit EchoTransport(EchoStats* stats) : stats(stats) {}

    void OnData(std::vector<RemotingFunctionCall*>&, std::vector<uint8_t>& output, uint64_t& inputLimit, bool&,
                const uint8_t* data, size_t length) override {
        ++stats->onDataCalls;
        pending.append(reinterpret_cast<const char*>(data), length);
        size_t end;
        std::string written;
        while (IsAlive() && (end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line == "ECHO") {
                written += "HELLO " + GetProtocolName() + "\n";
            } else if (line == "QUIT") {
                written += "BYE\n";
                OnClose();
            } else if (line.rfind("BIG ", 0) == 0) {
                written.append(std::stoul(line.substr(4)), 'x');
            } else if (line == "HOLD") {
                inputLimit = 0;
            } else {
                written += line + "\n";
            }
        }
        output.insert(output.end(), written.begin(), written.end());
    }
    void DeliverEvent(const RemotingQueuedEvent&) override {}

private:
    EchoStats* stats;
    std::string pending;
};

class EchoFactory : public RemotingTransportFactory {
public:
    EchoFactory(std::string name, std::vector<std::string> protocols, EchoStats* stats)
        : name(std::move(name)), protocols(std::move(protocols)), stats(stats) {}

    std::vector<std::string> ProtocolNames() const override { return protocols; }
    uint8_t Priority() const override { return 70; }
    void Attach(RemotingServer&) override {}
    bool Identify(const uint8_t* data, size_t length) override {
        return length >= 5 && std::string(reinterpret_cast<const char*>(data), 5) == "ECHO\n";
    }
    RemotingTransport* Create(uint32_t transportId, uint32_t connectionId, const std::string& peerAddress,
                              RemotingTransport* outerTransport, RemotingServer& server) override {
        auto* transport = new EchoTransport(stats);
        transport->Init(false, false, name, transportId, connectionId, peerAddress, outerTransport, &server);
        return transport;
    }

private:
    std::string name;
    std::vector<std::string> protocols;
    EchoStats* stats;
};

// ---- The server identity and context, made once per test process.
struct ServerTls {
    Testing::ServerCertificate certificate = Testing::TestCertificateAuthority::Shared().IssueServerCertificate();
    std::shared_ptr<TlsServerIdentity> identity;
    TlsCryptoProvider provider;

    ServerTls() {
        auto loaded = TlsServerIdentity::FromPem(certificate.certificatePem + certificate.caCertificatePem,
                                                 certificate.keyPem);
        if (loaded.IsFailed()) {
            throw std::runtime_error(loaded.TakeFailure().ToString());
        }
        identity = *loaded;
        if (!provider.InitTlsContext({"h2", "http/1.1"})) {
            throw std::runtime_error("no TLS context");
        }
    }

    SecureSocketTransport::Settings Settings() const {
        SecureSocketTransport::Settings settings;
        settings.context = provider.GetTlsContext();
        settings.certificates = identity->Certificates();
        settings.privateKey = identity->PrivateKey();
        settings.requireClientCertificate = false;
        return settings;
    }

    static const ServerTls& Shared() {
        static const ServerTls shared;
        return shared;
    }
};

// ---- A TLS client over memory BIOs that the test drives against a transport.
struct MemoryClientOptions {
    std::vector<std::string> alpn{};
    int minVersion = 0;
    int maxVersion = 0;
    std::string cipherList{};
};

class MemoryTlsClient {
public:
    explicit MemoryTlsClient(const MemoryClientOptions& options) {
        context = SSL_CTX_new(TLS_client_method());
        X509_STORE* store = SSL_CTX_get_cert_store(context);
        BIO* pem = BIO_new_mem_buf(ServerTls::Shared().certificate.caCertificatePem.data(), -1);
        X509* ca = PEM_read_bio_X509(pem, nullptr, nullptr, nullptr);
        X509_STORE_add_cert(store, ca);
        X509_free(ca);
        BIO_free(pem);
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
        if (options.minVersion != 0) {
            SSL_CTX_set_min_proto_version(context, options.minVersion);
        }
        if (options.maxVersion != 0) {
            SSL_CTX_set_max_proto_version(context, options.maxVersion);
        }
        if (!options.cipherList.empty()) {
            SSL_CTX_set_cipher_list(context, options.cipherList.c_str());
        }
        ssl = SSL_new(context);
        SSL_set1_host(ssl, "localhost");
        if (!options.alpn.empty()) {
            std::string wire;
            for (const std::string& name : options.alpn) {
                wire += static_cast<char>(name.size()) + name;
            }
            SSL_set_alpn_protos(ssl, reinterpret_cast<const unsigned char*>(wire.data()),
                                static_cast<unsigned int>(wire.size()));
        }
        inbound = BIO_new(BIO_s_mem());
        outbound = BIO_new(BIO_s_mem());
        BIO_set_mem_eof_return(inbound, -1);
        SSL_set_bio(ssl, inbound, outbound);
        SSL_set_connect_state(ssl);
    }
    ~MemoryTlsClient() {
        SSL_free(ssl);
        SSL_CTX_free(context);
    }

    // Advances the handshake and reads whatever plaintext has arrived.
    void Step() {
        if (!SSL_is_init_finished(ssl)) {
            const int result = SSL_do_handshake(ssl);
            if (result <= 0 && SSL_get_error(ssl, result) == SSL_ERROR_SSL) {
                failed = true;
            }
            ERR_clear_error();
        }
        if (!SSL_is_init_finished(ssl)) {
            return;
        }
        char buffer[16384];
        for (;;) {
            const int read = SSL_read(ssl, buffer, sizeof(buffer));
            if (read > 0) {
                received.append(buffer, static_cast<size_t>(read));
                continue;
            }
            const int error = SSL_get_error(ssl, read);
            closeNotifyReceived = closeNotifyReceived || error == SSL_ERROR_ZERO_RETURN;
            failed = failed || error == SSL_ERROR_SSL || error == SSL_ERROR_SYSCALL;
            ERR_clear_error();
            return;
        }
    }
    std::string TakeCiphertext() {
        std::string bytes(BIO_ctrl_pending(outbound), '\0');
        if (!bytes.empty()) {
            BIO_read(outbound, bytes.data(), static_cast<int>(bytes.size()));
        }
        return bytes;
    }
    void GiveCiphertext(const uint8_t* data, size_t length) {
        if (length > 0) {
            BIO_write(inbound, data, static_cast<int>(length));
        }
    }
    void Write(const std::string& text) { SSL_write(ssl, text.data(), static_cast<int>(text.size())); }
    void SendCloseNotify() { SSL_shutdown(ssl); }
    bool HandshakeDone() const { return SSL_is_init_finished(ssl) != 0; }
    std::string Alpn() const {
        const unsigned char* name = nullptr;
        unsigned int length = 0;
        SSL_get0_alpn_selected(ssl, &name, &length);
        return name != nullptr ? std::string(reinterpret_cast<const char*>(name), length) : std::string();
    }
    int Version() const { return SSL_version(ssl); }

    std::string received;
    bool failed = false;
    bool closeNotifyReceived = false;

private:
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    BIO* inbound = nullptr;
    BIO* outbound = nullptr;
};

// A transport made by the factory for a server that is not running: only its inner-transport lookup
// is used.
class MemoryPumpTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.AddTransportFactory(std::make_unique<EchoFactory>("H2TEST", std::vector<std::string>{"h2"}, &stats));
        server.AddTransportFactory(
            std::make_unique<EchoFactory>("H1TEST", std::vector<std::string>{"http/1.1"}, &stats));
        server.AddTransportFactory(std::make_unique<EchoFactory>("RAWTEST", std::vector<std::string>{}, &stats));
    }

    bool MakeTransport(const SecureSocketTransport::Settings& settings) {
        factory = std::make_unique<SecureSocketTransportFactory>(settings);
        transport.reset(static_cast<SecureSocketTransport*>(factory->Create(1, 2, "127.0.0.1:1", nullptr, server)));
        return transport != nullptr;
    }

    // Moves bytes both ways until neither side has anything more to say. The server's output is
    // handed to the client (and removed) unless `keepOutput`.
    void Exchange(MemoryTlsClient& client, bool keepOutput = false) {
        for (int round = 0; round < 100; ++round) {
            client.Step();
            const std::string bytes = client.TakeCiphertext();
            const size_t before = output.size();
            if (!bytes.empty() || round == 0) {
                transport->OnData(calls, output, inputLimit, wantsWrite,
                                  reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            }
            client.GiveCiphertext(output.data() + given, output.size() - given);
            given = output.size();
            if (!keepOutput) {
                output.clear();
                given = 0;
            }
            if (bytes.empty() && output.size() == before && round > 0) {
                client.Step();
                return;
            }
        }
    }

    EchoStats stats;
    RemotingServer server;
    std::unique_ptr<SecureSocketTransportFactory> factory;
    std::unique_ptr<SecureSocketTransport> transport;
    std::vector<RemotingFunctionCall*> calls;
    std::vector<uint8_t> output;
    size_t given = 0;
    uint64_t inputLimit = 0;
    bool wantsWrite = false;
};

TEST(SecureSocketTransportFactoryTest, IdentifiesClientHellos) {
    // `later`: whether more bytes may still make the factory recognise them.
    struct Row {
        std::vector<uint8_t> bytes;
        bool identified;
        bool later;
    };
    const Row rows[] = {
        {{22, 3}, false, true},                 // two bytes are not enough yet
        {{22, 3, 1}, true, false},              // with the third byte it is
        {{22, 3, 3, 0, 0x80}, true, false},     // TLS 1.2 record version
        {{22, 3, 0}, true, false},              // SSL 3.0 record version
        {{22, 3, 4}, false, false},             // no such record version
        {{23, 3, 1}, false, true},              // not a handshake record; an SSL 2.0 hello may follow
        {{0x80, 0x2e, 1, 3, 1}, true, false},   // SSL 2.0-format hello asking for 3.1
        {{0x80, 0x2e, 1, 2, 0}, true, false},   // SSL 2.0-format hello asking for 2.0
        {{0x80, 0x2e, 1, 3, 4}, false, false},  // ... asking for 3.4
        {{0x80, 0x2e, 1, 3}, false, true},      // cut short
        {{'G', 'E', 'T', ' ', '/'}, false, false},
        {{'G', 'E', 'T'}, false, false},
        {{}, false, true},
    };
    SecureSocketTransportFactory factory(ServerTls::Shared().Settings());
    EXPECT_EQ(factory.Priority(), 60);
    EXPECT_TRUE(factory.ProtocolNames().empty());
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.bytes));
        EXPECT_EQ(factory.Identify(row.bytes.data(), row.bytes.size()), row.identified);
        if (!row.identified) {
            EXPECT_EQ(factory.MayIdentifyLater(row.bytes.data(), row.bytes.size()), row.later);
        }
    }
}

TEST(SecureSocketTransportFactoryTest, SignatureAlgorithmsWithoutRepeatsAreAccepted) {
    const std::string usable =
        SecureSocketTransportFactory::UsableSignatureAlgorithms(SecureSocketTransport::kDefaultSignatureAlgorithms);
    EXPECT_EQ(usable,
              "rsa_pkcs1_sha256:rsa_pkcs1_sha384:rsa_pkcs1_sha512:ecdsa_secp256r1_sha256:ecdsa_secp384r1_sha384:"
              "ecdsa_secp521r1_sha512:rsa_pss_rsae_sha256:rsa_pss_rsae_sha384:rsa_pss_rsae_sha512:"
              "rsa_pss_pss_sha256:rsa_pss_pss_sha384:rsa_pss_pss_sha512:ed25519:ed448:DSA+SHA256:DSA+SHA384:"
              "DSA+SHA512");
    SSL_CTX* probe = SSL_CTX_new(TLS_server_method());
    EXPECT_EQ(SSL_CTX_set1_sigalgs_list(probe, usable.c_str()), 1);
    SSL_CTX_free(probe);
    // A list OpenSSL takes as it is stays as it is.
    EXPECT_EQ(SecureSocketTransportFactory::UsableSignatureAlgorithms("ed25519:RSA+SHA256"), "ed25519:RSA+SHA256");
}

TEST(SecureSocketTransportFactoryTest, SetupFailureCreatesNoTransport) {
    RemotingServer server;
    SecureSocketTransport::Settings noCertificate = ServerTls::Shared().Settings();
    noCertificate.certificates.clear();
    SecureSocketTransport::Settings noContext = ServerTls::Shared().Settings();
    noContext.context = nullptr;
    for (const auto& settings : {noCertificate, noContext}) {
        SecureSocketTransportFactory factory(settings);
        EXPECT_EQ(factory.Create(1, 2, "127.0.0.1:1", nullptr, server), nullptr);
    }
}

TEST(TlsServerIdentityTest, LoadsPemAndFilesAndRefusesMismatchedKeys) {
    const auto& certificate = ServerTls::Shared().certificate;
    Testing::TempDir directory;
    const auto files = certificate.WriteTo(directory);
    auto loaded = TlsServerIdentity::FromFiles(files.certificatePath, files.keyPath, files.caCertificatePath);
    ASSERT_FALSE(loaded.IsFailed()) << loaded.TakeFailure().ToString();
    EXPECT_EQ((*loaded)->Certificates().size(), 2u);
    EXPECT_NE((*loaded)->PrivateKey(), nullptr);

    const auto other = Testing::TestCertificateAuthority::Shared().IssueServerCertificate();
    EXPECT_TRUE(TlsServerIdentity::FromPem(certificate.certificatePem, other.keyPem).IsFailed());
    EXPECT_TRUE(TlsServerIdentity::FromPem("not a certificate", certificate.keyPem).IsFailed());
    EXPECT_TRUE(TlsServerIdentity::FromPem(certificate.certificatePem, "").IsFailed());
    EXPECT_TRUE(TlsServerIdentity::FromFiles(directory.Path() + "/missing.crt", files.keyPath).IsFailed());
}

TEST_F(MemoryPumpTest, AlpnChoosesTheInnerTransport) {
    struct Row {
        std::vector<std::string> offered;
        const char* alpn;
        const char* greeting;
    };
    const Row rows[] = {
        {{"h2", "http/1.1"}, "h2", "HELLO H2TEST+SSL\n"},
        {{"http/1.1", "h2"}, "h2", "HELLO H2TEST+SSL\n"},
        {{"http/1.1"}, "http/1.1", "HELLO H1TEST+SSL\n"},
        // Without ALPN the first plaintext is identified like a raw connection's; the latest
        // registered of equal priority is asked first.
        {{}, "", "HELLO RAWTEST+SSL\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.offered));
        ASSERT_TRUE(MakeTransport(ServerTls::Shared().Settings()));
        MemoryTlsClient client({.alpn = row.offered});
        Exchange(client);
        ASSERT_TRUE(client.HandshakeDone());
        EXPECT_TRUE(transport->IsHandshakeDone());
        EXPECT_EQ(client.Alpn(), row.alpn);
        EXPECT_EQ(transport->GetInnerTransport(), nullptr);  // no plaintext yet
        EXPECT_EQ(inputLimit, SecureSocketTransport::kRecordReadSize);

        client.Write("ECHO\nping\n");
        Exchange(client);
        EXPECT_EQ(client.received, std::string(row.greeting) + "ping\n");
        ASSERT_NE(transport->GetInnerTransport(), nullptr);
        EXPECT_EQ(transport->GetInnerTransport()->GetOuterTransport(), transport.get());
    }
}

TEST_F(MemoryPumpTest, NoCommonProtocolFailsTheHandshake) {
    ASSERT_TRUE(MakeTransport(ServerTls::Shared().Settings()));
    MemoryTlsClient client({.alpn = {"spdy/3"}});
    Exchange(client);
    EXPECT_FALSE(client.HandshakeDone());
    EXPECT_TRUE(client.failed);  // the client got the alert
    EXPECT_FALSE(transport->IsAlive());
    EXPECT_EQ(inputLimit, 0u);
}

TEST_F(MemoryPumpTest, ProtocolVersions) {
    struct Row {
        const char* name;
        bool legacy;
        int version;
        bool connects;
    };
    const Row rows[] = {
        {"TLS 1.3", false, TLS1_3_VERSION, true},
        {"TLS 1.2", false, TLS1_2_VERSION, true},
        {"TLS 1.1 refused by default", false, TLS1_1_VERSION, false},
        {"TLS 1.0 refused by default", false, TLS1_VERSION, false},
        {"TLS 1.0 in legacy mode", true, TLS1_VERSION, true},
        {"TLS 1.1 in legacy mode", true, TLS1_1_VERSION, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SecureSocketTransport::Settings settings = ServerTls::Shared().Settings();
        if (row.legacy) {
            settings.cipherList = SecureSocketTransport::kLegacyCipherList;
            settings.allowLegacyProtocols = true;
        }
        ASSERT_TRUE(MakeTransport(settings));
        // The client itself would take anything, so that only the server decides.
        MemoryTlsClient client({.minVersion = row.version,
                                .maxVersion = row.version,
                                .cipherList = "DEFAULT:@SECLEVEL=0"});
        Exchange(client);
        EXPECT_EQ(client.HandshakeDone(), row.connects);
        EXPECT_EQ(transport->IsAlive(), row.connects);
        if (row.connects) {
            EXPECT_EQ(client.Version(), row.version);
            client.Write("ECHO\n");
            Exchange(client);
            EXPECT_EQ(client.received, "HELLO RAWTEST+SSL\n");
        }
    }
}

TEST_F(MemoryPumpTest, ClientCertificateIsRequiredWhenAsked) {
    SecureSocketTransport::Settings settings = ServerTls::Shared().Settings();
    settings.requireClientCertificate = true;
    ASSERT_TRUE(MakeTransport(settings));
    MemoryTlsClient client({.maxVersion = TLS1_2_VERSION});
    Exchange(client);
    EXPECT_FALSE(transport->IsAlive());
    EXPECT_TRUE(client.failed);
}

TEST_F(MemoryPumpTest, InnerTransportClosingSendsReplyThenCloseNotify) {
    ASSERT_TRUE(MakeTransport(ServerTls::Shared().Settings()));
    MemoryTlsClient client({.alpn = {"http/1.1"}});
    Exchange(client);
    client.Write("ECHO\nQUIT\nignored\n");
    Exchange(client);
    EXPECT_EQ(client.received, "HELLO H1TEST+SSL\nBYE\n");
    EXPECT_TRUE(client.closeNotifyReceived);
    EXPECT_FALSE(client.failed);
    EXPECT_FALSE(transport->IsAlive());
    EXPECT_FALSE(transport->GetInnerTransport()->IsAlive());
    EXPECT_EQ(inputLimit, 0u);
}

TEST_F(MemoryPumpTest, PeerCloseNotifyIsAnsweredAndClosesBothTransports) {
    ASSERT_TRUE(MakeTransport(ServerTls::Shared().Settings()));
    MemoryTlsClient client({});
    Exchange(client);
    client.Write("ECHO\n");
    Exchange(client);
    ASSERT_EQ(client.received, "HELLO RAWTEST+SSL\n");
    client.SendCloseNotify();
    Exchange(client);
    EXPECT_TRUE(client.closeNotifyReceived);
    EXPECT_FALSE(transport->IsAlive());
    EXPECT_FALSE(transport->GetInnerTransport()->IsAlive());
}

TEST_F(MemoryPumpTest, ServerSideCloseSendsCloseNotifyOnce) {
    ASSERT_TRUE(MakeTransport(ServerTls::Shared().Settings()));
    MemoryTlsClient client({});
    Exchange(client);
    client.Write("ECHO\n");
    Exchange(client);
    // What the server does when it closes a connection (idle time-out, end of its input).
    transport->OnClose();
    transport->WriteClosingBytes(output);
    ASSERT_FALSE(output.empty());
    const size_t closeNotifySize = output.size();
    transport->WriteClosingBytes(output);
    EXPECT_EQ(output.size(), closeNotifySize);
    client.GiveCiphertext(output.data(), output.size());
    client.Step();
    EXPECT_TRUE(client.closeNotifyReceived);
}

TEST_F(MemoryPumpTest, NoCloseNotifyBeforeTheHandshakeOrAfterAFatalError) {
    ASSERT_TRUE(MakeTransport(ServerTls::Shared().Settings()));
    const uint8_t garbage[] = {22, 3, 1, 0, 5, 'h', 'e', 'l', 'l', 'o', 0, 0, 0};
    transport->OnData(calls, output, inputLimit, wantsWrite, garbage, sizeof(garbage));
    EXPECT_FALSE(transport->IsAlive());
    const size_t alertSize = output.size();
    EXPECT_GT(alertSize, 0u);  // the alert
    EXPECT_EQ(output[0], 21);  // alert record
    transport->WriteClosingBytes(output);
    EXPECT_EQ(output.size(), alertSize);
}

// The inner transport is chosen from the plaintext gathered so far, however the client cut it
// into records; only the identification limit without a match closes the connection.
TEST_F(MemoryPumpTest, FirstPlaintextSplitAcrossRecordsIsGatheredBeforeIdentifying) {
    const struct {
        const char* name;
        std::vector<std::string> records;
    } rows[] = {{"after the first byte", {"E", "CHO\n"}},
                {"after two bytes", {"EC", "HO\n"}},
                {"byte by byte", {"E", "C", "H", "O", "\n"}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(MakeTransport(ServerTls::Shared().Settings()));
        MemoryTlsClient client({.alpn = {"h2"}});
        Exchange(client);
        for (const std::string& record : row.records) {
            EXPECT_EQ(transport->GetInnerTransport(), nullptr);
            client.Write(record);
            Exchange(client);
            EXPECT_TRUE(transport->IsAlive());
        }
        ASSERT_NE(transport->GetInnerTransport(), nullptr);
        EXPECT_EQ(client.received, "HELLO H2TEST+SSL\n");
    }
}

TEST_F(MemoryPumpTest, ErrorsLeftOnTheThreadByOtherCodeDoNotFailTheSession) {
    // Other work on the server's thread may leave OpenSSL errors behind; the pump must not take
    // them for its own (SSL_get_error reads the same queue). Every pump call here starts with one.
    ASSERT_TRUE(MakeTransport(ServerTls::Shared().Settings()));
    MemoryTlsClient client({.alpn = {"http/1.1"}});
    const auto pumpWithStaleErrors = [&] {
        for (int round = 0; round < 100; ++round) {
            client.Step();
            const std::string bytes = client.TakeCiphertext();
            if (bytes.empty() && round > 0) {
                break;
            }
            // In two parts, so that a read finds half a record and must ask for more.
            const size_t half = bytes.size() / 2;
            for (const auto& [offset, length] : {std::pair{size_t{0}, half}, {half, bytes.size() - half}}) {
                ERR_raise(ERR_LIB_SSL, SSL_R_BAD_PACKET_LENGTH);
                transport->OnData(calls, output, inputLimit, wantsWrite,
                                  reinterpret_cast<const uint8_t*>(bytes.data()) + offset, length);
            }
            ERR_clear_error();  // the client reads the same queue
            client.GiveCiphertext(output.data(), output.size());
            output.clear();
        }
        client.Step();
    };
    pumpWithStaleErrors();
    ASSERT_TRUE(client.HandshakeDone());
    // Several records in one flight, then one more.
    client.Write("ECHO\n");
    client.Write("one\n");
    client.Write("two\n");
    pumpWithStaleErrors();
    client.Write("three\n");
    pumpWithStaleErrors();
    EXPECT_TRUE(transport->IsAlive());
    EXPECT_FALSE(client.failed);
    EXPECT_EQ(client.received, "HELLO H1TEST+SSL\none\ntwo\nthree\n");
}

TEST_F(MemoryPumpTest, UnidentifiedPlaintextClosesTheConnectionAtTheLimit) {
    ASSERT_TRUE(MakeTransport(ServerTls::Shared().Settings()));
    MemoryTlsClient client({.alpn = {"h2"}});
    Exchange(client);
    client.Write(std::string(RemotingServer::kIdentifyLimit - 1, 'x'));
    Exchange(client);
    EXPECT_TRUE(transport->IsAlive());
    client.Write("x");
    Exchange(client);
    EXPECT_EQ(transport->GetInnerTransport(), nullptr);
    EXPECT_FALSE(transport->IsAlive());
    EXPECT_TRUE(client.closeNotifyReceived);
}

TEST_F(MemoryPumpTest, InnerStopsTakingInputStopsReading) {
    ASSERT_TRUE(MakeTransport(ServerTls::Shared().Settings()));
    MemoryTlsClient client({});
    Exchange(client);
    client.Write("ECHO\nHOLD\n");
    Exchange(client);
    EXPECT_EQ(inputLimit, 0u);
}

TEST_F(MemoryPumpTest, OutputBacklogHoldsTheInnerTransportAndTheSocket) {
    ASSERT_TRUE(MakeTransport(ServerTls::Shared().Settings()));
    MemoryTlsClient client({});
    Exchange(client);
    client.Write("ECHO\n");
    Exchange(client);
    client.Write("BIG 2097152\n");
    const std::string request = client.TakeCiphertext();
    transport->OnData(calls, output, inputLimit, wantsWrite, reinterpret_cast<const uint8_t*>(request.data()),
                      request.size());
    // Everything the inner transport wrote was encrypted; the peer has read none of it.
    EXPECT_GT(output.size(), 2097152u);
    EXPECT_EQ(inputLimit, 0u);
    const int callsBefore = stats.onDataCalls;
    transport->OnData(calls, output, inputLimit, wantsWrite, nullptr, 0);
    EXPECT_EQ(stats.onDataCalls, callsBefore);  // not asked for more while the backlog stands
    EXPECT_EQ(inputLimit, 0u);

    client.GiveCiphertext(output.data(), output.size());
    output.clear();
    client.Step();
    EXPECT_EQ(client.received.size(), std::string("HELLO RAWTEST+SSL\n").size() + 2097152u);
    transport->OnData(calls, output, inputLimit, wantsWrite, nullptr, 0);
    EXPECT_GT(stats.onDataCalls, callsBefore);
    EXPECT_EQ(inputLimit, SecureSocketTransport::kRecordReadSize);
}

// ---- Over real loopback sockets through a running server.
class LoopbackTlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<RemotingServer>();
        ASSERT_TRUE(server->Bind("127.0.0.1", 0));
        server->Initialize();
        server->SetAdmissionTimeout(300'000'000);  // stalled clients go quickly
        server->AddTransportFactory(std::make_unique<EchoFactory>("H2TEST", std::vector<std::string>{"h2"}, &stats));
        server->AddTransportFactory(
            std::make_unique<EchoFactory>("H1TEST", std::vector<std::string>{"http/1.1"}, &stats));
        server->AddTransportFactory(std::make_unique<SecureSocketTransportFactory>(ServerTls::Shared().Settings()));
        ASSERT_TRUE(server->Start());
        port = ntohs(server->GetBoundAddress().sin_port);
    }
    void TearDown() override { server->Stop(false); }

    TlsClientOptions ClientOptions(std::vector<std::string> alpn) const {
        return {.trustedCaPem = ServerTls::Shared().certificate.caCertificatePem, .alpnProtocols = std::move(alpn)};
    }

    // Checks that a good client is still served.
    void ExpectServed(const char* alpn, const char* greeting) {
        TlsClient client(ClientOptions({alpn}));
        ASSERT_TRUE(client.Connect(port)) << client.LastError();
        EXPECT_EQ(client.NegotiatedAlpn(), alpn);
        ASSERT_TRUE(client.Write("ECHO\nround trip\n"));
        const auto answer = client.ReadUntil("round trip\n");
        ASSERT_TRUE(answer.has_value()) << client.LastError();
        EXPECT_EQ(*answer, std::string(greeting) + "round trip\n");
    }

    bool AllSlotsFree() {
        return WaitFor([this] { return server->GetConnectionCount() == 0; });
    }

    EchoStats stats;
    std::unique_ptr<RemotingServer> server;
    uint16_t port = 0;
};

TEST_F(LoopbackTlsTest, ClientsNegotiateAlpnAndExchangeData) {
    ExpectServed("h2", "HELLO H2TEST+SSL\n");
    ExpectServed("http/1.1", "HELLO H1TEST+SSL\n");

    TlsClient client(ClientOptions({"http/1.1", "h2"}));
    ASSERT_TRUE(client.Connect(port)) << client.LastError();
    EXPECT_EQ(client.NegotiatedAlpn(), "h2");
    // A reply larger than many TLS records and write slices.
    ASSERT_TRUE(client.Write("ECHO\nBIG 300000\nQUIT\n"));
    const auto all = client.ReadUntilClosed();
    ASSERT_TRUE(all.has_value()) << client.LastError();
    EXPECT_EQ(*all, "HELLO H2TEST+SSL\n" + std::string(300000, 'x') + "BYE\n");
    client.Close();
    EXPECT_TRUE(AllSlotsFree());
}

// An answer larger than the output backlog holds reading back; once it has gone out the
// connection reads again, whether the socket took it in one send or in many.
TEST(TlsLoopbackBacklogTest, ReadingResumesAfterAnAnswerLargerThanTheBacklog) {
    EchoStats stats;
    RemotingServer server;
    ASSERT_TRUE(server.Bind("127.0.0.1", 0));
    server.Initialize();
    server.AddTransportFactory(std::make_unique<EchoFactory>("H1TEST", std::vector<std::string>{"http/1.1"}, &stats));
    server.AddTransportFactory(std::make_unique<SecureSocketTransportFactory>(ServerTls::Shared().Settings()));
    ASSERT_TRUE(server.Start());
    TlsClient client({.trustedCaPem = ServerTls::Shared().certificate.caCertificatePem, .alpnProtocols = {"http/1.1"}});
    ASSERT_TRUE(client.Connect(ntohs(server.GetBoundAddress().sin_port))) << client.LastError();
    for (const size_t size : {size_t{3'000'000}, size_t{200'000}}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(client.Write("ECHO\nBIG " + std::to_string(size) + "\n"));
        const auto big = client.ReadExactly(std::string("HELLO H1TEST+SSL\n").size() + size);
        ASSERT_TRUE(big.has_value()) << client.LastError();
        ASSERT_TRUE(client.Write("after\n"));
        const auto answer = client.ReadUntil("after\n");
        ASSERT_TRUE(answer.has_value()) << client.LastError();
        EXPECT_EQ(*answer, "after\n");
    }
    client.Close();
    server.Stop(false);
}

TEST_F(LoopbackTlsTest, BadHandshakesAreClosedAndFreeTheirSlot) {
    struct Row {
        const char* name;
        std::string bytes;
        bool expectAlert;
    };
    const Row rows[] = {
        {"plain HTTP", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false},
        {"garbage after a handshake record header", std::string("\x16\x03\x01\x00\x05garbage-garbage", 20), true},
        {"a ClientHello cut short: the client stalls", std::string("\x16\x03\x01\x02\x00\x01\x00", 7), false},
        {"binary noise", std::string(64, '\xff'), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TcpClient client;
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(client.Write(row.bytes));
        const auto answer = client.ReadUntilClosed();
        ASSERT_TRUE(answer.has_value()) << client.LastError();
        if (row.expectAlert) {
            ASSERT_FALSE(answer->empty());
            EXPECT_EQ(static_cast<uint8_t>((*answer)[0]), 21);  // a TLS alert record
        } else {
            EXPECT_TRUE(answer->empty());
        }
        client.Close();
        EXPECT_TRUE(AllSlotsFree());
    }
    ExpectServed("h2", "HELLO H2TEST+SSL\n");
}

TEST_F(LoopbackTlsTest, AClientWithoutCommonProtocolIsRefused) {
    {
        TlsClient client(ClientOptions({"spdy/3"}));
        EXPECT_FALSE(client.Connect(port));
    }
    EXPECT_TRUE(AllSlotsFree());
}

// The HTTP/1.1 transport as the inner transport, chosen by ALPN "http/1.1" and, without ALPN, by
// its request line; plain HTTP is refused by the secure-only factory.
TEST(TlsHttpTest, HttpRequestsTravelThroughTls) {
    RemotingServer server;
    ASSERT_TRUE(server.Bind("127.0.0.1", 0));
    server.Initialize();
    server.SetAdmissionTimeout(300'000'000);
    server.AddTransportFactory(std::make_unique<HttpTransportFactory>(HttpTransportOptions{}, true, false));
    server.AddTransportFactory(std::make_unique<SecureSocketTransportFactory>(ServerTls::Shared().Settings()));
    ASSERT_TRUE(server.Start());
    const uint16_t port = ntohs(server.GetBoundAddress().sin_port);

    for (const std::vector<std::string>& alpn : {std::vector<std::string>{"http/1.1"}, std::vector<std::string>{}}) {
        SCOPED_TRACE(alpn.empty() ? "no ALPN" : alpn[0]);
        TlsClient client({.trustedCaPem = ServerTls::Shared().certificate.caCertificatePem, .alpnProtocols = alpn});
        ASSERT_TRUE(client.Connect(port)) << client.LastError();
        std::string error;
        const auto response =
            Testing::HttpExchange(client, "GET /no/such/route HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", Testing::kIoTimeout,
                                  &error);
        ASSERT_TRUE(response.has_value()) << error;
        EXPECT_EQ(response->version, "HTTP/1.1");
        EXPECT_GE(response->status, 400);
        client.Close();
    }

    // A request whose first TLS record holds a single byte.
    {
        TlsClient client({.trustedCaPem = ServerTls::Shared().certificate.caCertificatePem,
                          .alpnProtocols = {"http/1.1"}});
        ASSERT_TRUE(client.Connect(port)) << client.LastError();
        ASSERT_TRUE(client.Write("G"));
        std::string error;
        const auto response =
            Testing::HttpExchange(client, "ET /no/such/route HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                                  Testing::kIoTimeout, &error);
        ASSERT_TRUE(response.has_value()) << error;
        EXPECT_EQ(response->version, "HTTP/1.1");
        EXPECT_GE(response->status, 400);
        client.Close();
    }

    TcpClient plain;
    ASSERT_TRUE(plain.Connect(port));
    ASSERT_TRUE(plain.Write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const auto answer = plain.ReadUntilClosed();
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->empty());
    plain.Close();
    EXPECT_TRUE(WaitFor([&server] { return server.GetConnectionCount() == 0; }));
    server.Stop(false);
}

// A first request whose request line is longer than the first reads of a connection is answered
// as the same request is later on the connection: 404 for a path that fits a header section, 400
// for a request line past it (which closes the connection).
TEST(TlsHttpTest, LongFirstRequestLineIsAnsweredAsLaterOnes) {
    RemotingServer server;
    ASSERT_TRUE(server.Bind("127.0.0.1", 0));
    server.Initialize();
    server.AddTransportFactory(std::make_unique<HttpTransportFactory>(HttpTransportOptions{}, true, false));
    server.AddTransportFactory(std::make_unique<SecureSocketTransportFactory>(ServerTls::Shared().Settings()));
    ASSERT_TRUE(server.Start());
    const uint16_t port = ntohs(server.GetBoundAddress().sin_port);
    const std::string shortRequest = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (const std::vector<std::string>& alpn : {std::vector<std::string>{"http/1.1"}, std::vector<std::string>{}}) {
        for (const size_t pathLength : {size_t{5000}, size_t{17000}}) {
            SCOPED_TRACE((alpn.empty() ? std::string("no ALPN, ") : alpn[0] + ", ") + std::to_string(pathLength));
            const std::string request =
                "GET /" + std::string(pathLength, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            TlsClient later({.trustedCaPem = ServerTls::Shared().certificate.caCertificatePem, .alpnProtocols = alpn});
            ASSERT_TRUE(later.Connect(port)) << later.LastError();
            ASSERT_TRUE(later.Write(shortRequest + request));
            ASSERT_TRUE(Testing::ReadHttpResponse(later).has_value());
            const auto expected = Testing::ReadHttpResponse(later);
            ASSERT_TRUE(expected.has_value());

            TlsClient first({.trustedCaPem = ServerTls::Shared().certificate.caCertificatePem, .alpnProtocols = alpn});
            ASSERT_TRUE(first.Connect(port)) << first.LastError();
            std::string error;
            const auto answer = Testing::HttpExchange(first, request, Testing::kIoTimeout, &error);
            ASSERT_TRUE(answer.has_value()) << error;
            EXPECT_EQ(answer->status, pathLength < HttpTransport::kMaxHeaderSection ? 404 : 400);
            EXPECT_EQ(answer->status, expected->status);
            EXPECT_EQ(answer->body, expected->body);
        }
    }
    server.Stop(false);
}

// A connection that agreed on "h2" and sends anything that cannot begin the connection preface is
// closed at once, not when the admission time-out ends it.
TEST(TlsHttpTest, H2ConnectionWithoutThePrefaceClosesAtOnce) {
    RemotingServer server;
    ASSERT_TRUE(server.Bind("127.0.0.1", 0));
    server.Initialize();
    server.SetAdmissionTimeout(30'000'000'000);
    server.AddTransportFactory(std::make_unique<Http2TransportFactory>(Http2TransportSettings{}));
    server.AddTransportFactory(std::make_unique<HttpTransportFactory>(HttpTransportOptions{}, true, false));
    server.AddTransportFactory(std::make_unique<SecureSocketTransportFactory>(ServerTls::Shared().Settings()));
    ASSERT_TRUE(server.Start());
    const uint16_t port = ntohs(server.GetBoundAddress().sin_port);
    const std::string preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    const struct {
        const char* name;
        std::string opening;
    } rows[] = {
        {"30 octets of an HTTP/1.1 request", "GET / HTTP/1.1\r\nHost: a.b.c\r\n\r\n"},
        {"the preface with a wrong version", "PRI * HTTP/1.1\r\n\r\nSM\r\n\r\n"},
        {"a wrong first octet", "X"},
        {"the preface's start, then a wrong octet", preface.substr(0, 20) + "X"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TlsClient client({.trustedCaPem = ServerTls::Shared().certificate.caCertificatePem, .alpnProtocols = {"h2"}});
        ASSERT_TRUE(client.Connect(port)) << client.LastError();
        ASSERT_EQ(client.NegotiatedAlpn(), "h2");
        ASSERT_TRUE(client.Write(row.opening));
        const auto rest = client.ReadUntilClosed(std::chrono::milliseconds(5000));
        ASSERT_TRUE(rest.has_value()) << "still open";
        EXPECT_EQ(*rest, "");
    }
    EXPECT_TRUE(WaitFor([&server] { return server.GetConnectionCount() == 0; }));
    server.Stop(false);
}

// An HTTP/2 connection preface cut across TLS records is still recognised.
TEST(TlsHttpTest, CutHttp2PrefaceIsGathered) {
    RemotingServer server;
    ASSERT_TRUE(server.Bind("127.0.0.1", 0));
    server.Initialize();
    Http2TransportSettings http2;
    server.AddTransportFactory(std::make_unique<Http2TransportFactory>(http2));
    server.AddTransportFactory(std::make_unique<SecureSocketTransportFactory>(ServerTls::Shared().Settings()));
    ASSERT_TRUE(server.Start());
    const uint16_t port = ntohs(server.GetBoundAddress().sin_port);

    const std::string preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    const std::string emptySettings("\x00\x00\x00\x04\x00\x00\x00\x00\x00", 9);
    for (const size_t cut : {size_t{1}, size_t{8}, size_t{23}}) {
        SCOPED_TRACE(cut);
        TlsClient client({.trustedCaPem = ServerTls::Shared().certificate.caCertificatePem, .alpnProtocols = {"h2"}});
        ASSERT_TRUE(client.Connect(port)) << client.LastError();
        ASSERT_TRUE(client.Write(preface.substr(0, cut)));
        ASSERT_TRUE(client.Write(preface.substr(cut) + emptySettings));
        // The server's preface: a SETTINGS frame on stream 0.
        const auto header = client.ReadExactly(9);
        ASSERT_TRUE(header.has_value()) << client.LastError();
        EXPECT_EQ(static_cast<uint8_t>((*header)[3]), 4u);
        EXPECT_EQ(header->substr(5), std::string(4, '\0'));
        client.Close();
    }
    server.Stop(false);
}

}  // namespace
}  // namespace Vesk
