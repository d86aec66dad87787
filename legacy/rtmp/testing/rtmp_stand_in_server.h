// A stand-in for the legacy data service in tests: a real server on 127.0.0.1 (plain or TLS with
// the test CA) that runs the RTMP server handshake and answers commands as a test scripts it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <string>
#include <vector>

#include "legacy/rtmp/rtmp_packet.h"
#include "legacy/rtmp/rtmp_socket.h"
#include "test-support/loopback_server.h"
#include "test-support/test_ca.h"

namespace Vesk::RTMP::Testing {

// The server's connection seen as an RtmpSocket, so the stand-in reads and writes chunks with the
// same reader and writer types (their byte forms are checked against vectors elsewhere).
class StreamSocket final : public RtmpSocket {
public:
    explicit StreamSocket(Vesk::Testing::SocketStream& stream) : RtmpSocket(-1), stream(stream) {}
    IoResult Write(const void* data, uint32_t length) override
    {
        if (!stream.Write(std::string_view(static_cast<const char*>(data), length)))
            return IoResult::Failed(Failure("stand-in write failed"), 0);
        return IoResult::Success(length);
    }
    IoResult Read(void* buffer, uint32_t length) override
    {
        if (length == 0)
            return IoResult::Success(0);
        auto bytes = stream.ReadExactly(length, std::chrono::seconds(30));
        if (!bytes)
            return IoResult::Failed(Failure("stand-in read failed"), 0);
        std::memcpy(buffer, bytes->data(), length);
        return IoResult::Success(length);
    }
    bool WaitReadable(uint32_t) override { return true; }
    void Close() override { stream.Close(); }

private:
    Vesk::Testing::SocketStream& stream;
};

struct HandshakeScript {
    uint8_t version = 3;
    bool echoTime = true;          // S2's time is C1's time
    bool changeSecondTime = false;  // S2's second time differs (accepted by the client)
    bool stall = false;             // answer nothing
};

class StandInServer;

// One accepted connection; Send may be called from the script.
class StandInSession {
public:
    StandInSession(StreamSocket& socket, Vesk::Testing::Connection& connection)
        : socket(socket), connection(connection)
    {
    }
    void Send(const std::shared_ptr<RtmpEvent>& event, uint32_t chunkStream = 3)
    {
        RtmpPacket packet{{0, chunkStream, event->messageTypeId, 0, 0, false}, event, std::nullopt};
        std::lock_guard guard(writeLock);
        (void)writer.WritePacket(packet, socket);
    }
    // A message whose body is given as bytes, as another writer may have made it.
    void SendBody(uint8_t messageTypeId, std::vector<uint8_t> body, uint32_t chunkStream = 3)
    {
        auto event = std::make_shared<RtmpEvent>();
        event->messageTypeId = messageTypeId;
        RtmpPacket packet{{0, chunkStream, messageTypeId, 0, 0, false}, event, std::move(body)};
        std::lock_guard guard(writeLock);
        (void)writer.WritePacket(packet, socket);
    }
    // Several messages written with one write, so that they arrive together.
    void SendTogether(const std::vector<std::shared_ptr<RtmpEvent>>& events, uint32_t chunkStream = 3)
    {
        std::vector<uint8_t> bytes;
        std::lock_guard guard(writeLock);
        for (const auto& event : events) {
            RtmpPacket packet{{0, chunkStream, event->messageTypeId, 0, 0, false}, event, std::nullopt};
            auto encoded = writer.EncodePacket(packet);
            if (encoded.IsFailed())
                return;
            bytes.insert(bytes.end(), encoded->begin(), encoded->end());
        }
        (void)socket.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    static std::shared_ptr<RtmpEvent> MakeAnswer(const RtmpEvent& request, bool success, AMF::AmfValue argument)
    {
        auto event = RtmpEvent::MakeCommand(request.messageTypeId == MessageType::Amf3Command ? MessageType::Amf3Command
                                                                                               : MessageType::Amf0Command);
        event->name = success ? "_result" : "_error";
        event->transactionId = request.transactionId;
        event->arguments.push_back(std::move(argument));
        return event;
    }
    void Answer(const RtmpEvent& request, bool success, AMF::AmfValue argument)
    {
        Send(MakeAnswer(request, success, std::move(argument)));
    }
    void Close() { connection.Close(); }
    std::string ServerName() const { return connection.ServerName(); }

private:
    StreamSocket& socket;
    Vesk::Testing::Connection& connection;
    RtmpPacketWriter writer;
    std::mutex writeLock;
};

class StandInServer {
public:
    using Script = std::function<void(StandInSession&, const RtmpPacket&)>;

    StandInServer(Script script, bool tls = true, HandshakeScript handshake = {})
        : script(std::move(script)), handshake(handshake)
    {
        auto serve = [this](Vesk::Testing::Connection& connection) { Serve(connection); };
        if (tls)
            server = std::make_unique<Vesk::Testing::LoopbackServer>(
                serve, Vesk::Testing::TlsServerOptions::From(
                           Vesk::Testing::TestCertificateAuthority::Shared().IssueServerCertificate()));
        else
            server = std::make_unique<Vesk::Testing::LoopbackServer>(serve);
    }

    uint16_t Port() const { return server->Port(); }

    // Every completed message received, in order.
    std::vector<RtmpPacket> Received()
    {
        std::lock_guard guard(lock);
        return received;
    }
    bool WaitForMessages(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, timeout, [&] { return received.size() >= count; });
    }
    std::string LastServerName()
    {
        std::lock_guard guard(lock);
        return serverName;
    }
    // Waits until count connections have ended (the client closed them, or they failed).
    bool WaitForSessionsEnded(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, timeout, [&] { return endedSessions >= count; });
    }
    std::vector<uint8_t> LastC1Random()
    {
        std::lock_guard guard(lock);
        return c1Random;
    }

    // The test CA as the X509 list the client takes; freed with the server.
    std::vector<x509_st*> TrustedCertificates()
    {
        if (!trusted) {
            const std::string& pem = Vesk::Testing::TestCertificateAuthority::Shared().CertificatePem();
            BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
            trusted = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
            BIO_free(bio);
        }
        return {trusted};
    }
    ~StandInServer()
    {
        server.reset();  // ends every connection first, while the rest still lives
        if (trusted)
            X509_free(trusted);
    }

private:
    void Serve(Vesk::Testing::Connection& connection)
    {
        struct Ended {
            StandInServer& server;
            ~Ended()
            {
                {
                    std::lock_guard guard(server.lock);
                    ++server.endedSessions;
                }
                server.changed.notify_all();
            }
        } ended{*this};
        {
            std::lock_guard guard(lock);
            serverName = connection.ServerName();
        }
        auto c0c1 = connection.ReadExactly(1537, std::chrono::seconds(30));
        if (!c0c1)
            return;
        {
            std::lock_guard guard(lock);
            c1Random.assign(c0c1->begin() + 9, c0c1->end());
        }
        if (handshake.stall) {
            connection.ReadUntilClosed(std::chrono::seconds(30));
            return;
        }
        std::string s0s1(1537, '\0');
        s0s1[0] = static_cast<char>(handshake.version);
        for (size_t i = 9; i < s0s1.size(); ++i)
            s0s1[i] = static_cast<char>(i * 7);
        std::string s2 = c0c1->substr(1);
        if (!handshake.echoTime)
            s2[3] = static_cast<char>(s2[3] + 1);
        if (handshake.changeSecondTime)
            s2[7] = static_cast<char>(s2[7] + 1);
        if (!connection.Write(s0s1 + s2))
            return;
        auto c2 = connection.ReadExactly(1536, std::chrono::seconds(30));
        if (!c2)
            return;

        StreamSocket socket(connection);
        StandInSession session(socket, connection);
        RtmpPacketReader reader;
        for (;;) {
            auto chunk = reader.ReadChunk(socket);
            if (chunk.IsFailed())
                return;
            if (!chunk->has_value())
                continue;
            {
                std::lock_guard guard(lock);
                received.push_back(**chunk);
            }
            changed.notify_all();
            if (script)
                script(session, **chunk);
        }
    }

    Script script;
    HandshakeScript handshake;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<RtmpPacket> received;
    std::string serverName;
    std::vector<uint8_t> c1Random;
    size_t endedSessions = 0;
    x509_st* trusted = nullptr;
    std::unique_ptr<Vesk::Testing::LoopbackServer> server;
};

}  // namespace Vesk::RTMP::Testing
