// The HTTP/2 transport driven frame by frame (whole and one byte at a time) against a server that
// is not listening: the handshake, the connection and stream error tables, request assembly,
// responses, flow control and the bounds on what a client can make the connection hold.
#include "remoting/transports/http2_transport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/encodings.h"
#include "foundation/log_message.h"
#include "remoting/bindings/remoting_registration.h"
#include "remoting/server/remoting_function_call.h"
#include "remoting/server/remoting_server.h"
#include "remoting/server/remoting_users.h"

namespace Vesk {
namespace {

constexpr const char* kHttp2Token = "h2-token";
using Fields = std::vector<HpackHeaderField>;
using Bytes = std::vector<uint8_t>;

class PlainCryptoProvider final : public RemotingCryptoProvider {
public:
    bool MatchesPublicKey(const std::vector<RemotingPublicKey>&, const evp_pkey_st*) const override { return false; }
    std::string DerivePasswordDigest(const RemotingUser&, const char* password, const std::string&,
                                     int32_t) const override {
        return std::string("digest:") + password;
    }
};

// A response body that yields some octets, then fails.
class FailingStream final : public RemotingBodyStream {
public:
    bool Read(void* buffer, size_t& count, bool& more, uint32_t) override {
        if (served) {
            return false;
        }
        served = true;
        count = std::min<size_t>(count, 1000);
        std::memset(buffer, 'f', count);
        more = true;
        return true;
    }
    uint64_t GetExpectedSize() const override { return 0; }

private:
    bool served = false;
};

// Stands for the TLS transport around the HTTP/2 one: authenticated as the client's certificate
// would make it, so that requests pass without credentials of their own.
class AuthenticatedOuter final : public RemotingTransport {
public:
    AuthenticatedOuter() {
        authenticated = true;
        privilege = kRemotingPrivilegeAdmin;
    }
    void OnData(std::vector<RemotingFunctionCall*>&, std::vector<uint8_t>&, uint64_t&, bool&, const uint8_t*,
                size_t) override {}
    void DeliverEvent(const RemotingQueuedEvent&) override {}
};

struct ParsedFrame {
    Http2FrameHeader header;
    Bytes payload;
};

std::vector<ParsedFrame> ParseFrames(const Bytes& bytes) {
    std::vector<ParsedFrame> frames;
    size_t position = 0;
    while (bytes.size() - position >= kHttp2FrameHeaderSize) {
        ParsedFrame frame;
        frame.header = ReadFrameHeader(bytes.data() + position);
        position += kHttp2FrameHeaderSize;
        if (bytes.size() - position < frame.header.length) {
            ADD_FAILURE() << "truncated frame";
            break;
        }
        frame.payload.assign(bytes.begin() + static_cast<ptrdiff_t>(position),
                             bytes.begin() + static_cast<ptrdiff_t>(position + frame.header.length));
        position += frame.header.length;
        frames.push_back(std::move(frame));
    }
    return frames;
}

uint32_t ReadU32(const Bytes& bytes, size_t offset) {
    return (uint32_t(bytes[offset]) << 24) | (uint32_t(bytes[offset + 1]) << 16) | (uint32_t(bytes[offset + 2]) << 8) |
           uint32_t(bytes[offset + 3]);
}

Bytes RawFrame(uint8_t type, uint8_t flags, uint32_t streamId, const Bytes& payload) {
    Bytes out;
    Http2FrameHeader header;
    header.length = static_cast<uint32_t>(payload.size());
    header.type = type;
    header.flags = flags;
    header.streamId = streamId;
    WriteFrameHeader(out, header);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes Settings(std::vector<Http2SettingsEntry> entries) {
    Bytes out;
    WriteSettingsFrame(out, entries.data(), entries.size(), false);
    return out;
}

Bytes Ping(uint8_t flags) {
    return RawFrame(6, flags, 0, {1, 2, 3, 4, 5, 6, 7, 8});
}

Bytes WindowUpdate(uint32_t streamId, uint32_t increment) {
    Bytes out;
    WriteWindowUpdateFrame(out, streamId, increment);
    return out;
}

Bytes Data(uint32_t streamId, const std::string& data, bool endStream) {
    Bytes out;
    WriteDataFrames(out, reinterpret_cast<const uint8_t*>(data.data()), data.size(), nullptr, 0, streamId, 16384,
                    endStream);
    return out;
}

Bytes Rst(uint32_t streamId) {
    Bytes out;
    WriteRstStreamFrame(out, streamId, 8);
    return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A literal field without indexing and with a new name, written as is (the encoder lower-cases).
void AppendRawLiteral(Bytes& block, const std::string& name, const std::string& value) {
    block.push_back(0x00);
    block.push_back(static_cast<uint8_t>(name.size()));
    block.insert(block.end(), name.begin(), name.end());
    block.push_back(static_cast<uint8_t>(value.size()));
    block.insert(block.end(), value.begin(), value.end());
}

Fields Request(const std::string& method, const std::string& path, Fields extra = {}) {
    Fields fields = {{":method", method}, {":scheme", "https"}, {":path", path}, {":authority", "127.0.0.1"}};
    fields.insert(fields.end(), extra.begin(), extra.end());
    return fields;
}

struct Response {
    Fields fields;
    std::string body;
    bool endStream = false;
    bool reset = false;
    uint32_t resetCode = 0;

    std::string Field(const std::string& name) const {
        for (const auto& field : fields) {
            if (field.name == name) {
                return field.value;
            }
        }
        return "<none>";
    }
};

class Http2TransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        accepted = std::make_shared<RemotingAcceptedDigests>();
        auto context = MakeApplicationRegistrationContext(&provider, accepted);
        ASSERT_TRUE(context.has_value());
        server.SetRegistrationContext(*context);
        RemotingApplicationAuthSettings auth;
        auth.remotingAuthToken = kHttp2Token;
        AddApplicationDigests(server, *accepted, auth);
        RegisterRoutes();
    }

    void TearDown() override {
        if (transport) {
            for (RemotingFunctionCall* call : calls) {
                transport->DeleteRequest(call->request);
                call->request = nullptr;
                RemotingServer::DestroyCall(call);
            }
            transport.reset();
        }
    }

    void RegisterRoutes() {
        using Req = HttpBaseTransportRequest;
        DeclareRoute<RemotingResult(const Req*)>(server, server, kHttpMethodGet, "/demo/v1/value", [](const Req*) {
            BindingProperty value = BindingProperty::NewStructure();
            value["answer"].SetSigned(42);
            return RemotingResult(std::move(value));
        });
        DeclareRoute<RemotingResult(const Req*)>(server, server, kHttpMethodGet, "/demo/v1/big", [](const Req*) {
            BindingProperty value;
            value.SetString(std::string(100000, 'b'));
            return RemotingResult(std::move(value));
        });
        DeclareRoute<RemotingResult(const Req*)>(server, server, kHttpMethodGet, "/demo/v1/headers", [](const Req*) {
            RemotingResult result;
            result.value.SetString("h");
            result.GetResponseInfo().headers["X-Trace"] = "t1";
            return result;
        });
        DeclareRoute<RemotingResult(const Req*)>(server, server, kHttpMethodGet, "/demo/v1/cookie", [](const Req* request) {
            std::string cookie = "none";
            if (request != nullptr) {
                auto found = request->headers.find("cookie");
                if (found != request->headers.end()) {
                    cookie = found->second;
                }
            }
            BindingProperty value;
            value.SetString(cookie);
            return RemotingResult(std::move(value));
        });
        // Answers the status asked for, with a body the status may forbid.
        DeclareRoute<RemotingResult(const Req*, int32_t)>(server, server, kHttpMethodGet, "/demo/v1/status/{code}",
                                                          [](const Req*, int32_t code) {
                                                              RemotingResult result;
                                                              result.value.SetString("not for every status");
                                                              result.GetResponseInfo().statusCode = code;
                                                              return result;
                                                          })
            .AddPathArgument("code");
        DeclareRoute<RemotingResult(const Req*)>(server, server, kHttpMethodGet, "/demo/v1/failing", [](const Req*) {
            RemotingResult result;
            result.SetBodyStream(std::make_unique<FailingStream>());
            return result;
        });
        DeclareRoute<RemotingResult(const Req*, const BindingProperty&)>(
            server, server, kHttpMethodPost, "/demo/v1/echo",
            [](const Req*, const BindingProperty& body) { return RemotingResult(body); })
            .AddBodyArgument("body");
    }

    void Connect(Http2TransportSettings settings = {}, bool authenticated = true) {
        Http2TransportFactory factory(settings);
        transport.reset(static_cast<Http2Transport*>(
            factory.Create(1, 1, "127.0.0.1:5000", authenticated ? &outer : nullptr, server)));
        ASSERT_NE(transport, nullptr);
    }

    void Handshake(Http2TransportSettings settings = {}, bool authenticated = true) {
        Connect(settings, authenticated);
        Feed(Preface() + Settings({}));
        TakeFrames();
    }

    // A new connection (with fresh HPACK contexts on both sides) in place of the current one.
    void Reconnect(Http2TransportSettings settings = {}) {
        TearDown();
        calls.clear();
        clientEncoder = HpackContext();
        clientDecoder = HpackContext();
        Handshake(settings);
    }

    static Bytes Preface() {
        return Bytes(Http2Transport::kConnectionPreface,
                     Http2Transport::kConnectionPreface + Http2Transport::kConnectionPrefaceSize);
    }

    // One OnData call with the bytes, or one per byte.
    void Feed(const Bytes& bytes, bool byteAtATime = false, std::vector<uint8_t>* output = nullptr) {
        std::vector<uint8_t>& sink = output != nullptr ? *output : received;
        auto once = [&](const uint8_t* data, size_t length) {
            std::vector<RemotingFunctionCall*> made;
            transport->OnData(made, sink, inputLimit, wantsWrite, data, length);
            calls.insert(calls.end(), made.begin(), made.end());
        };
        if (!byteAtATime) {
            // No more at a time than the transport asked for, as the server does.
            size_t offset = 0;
            do {
                const size_t take = std::min<size_t>(bytes.size() - offset, inputLimit == 0 ? bytes.size() : inputLimit);
                once(bytes.data() + offset, take);
                offset += take;
            } while (offset < bytes.size());
            return;
        }
        for (uint8_t byte : bytes) {
            once(&byte, 1);
        }
    }

    // Runs the queued calls as a dispatcher would and lets the transport write their results.
    void RunCalls() {
        std::vector<RemotingFunctionCall*> running;
        running.swap(calls);
        for (RemotingFunctionCall* call : running) {
            server.ExecuteCall(call);
            transport->CallFinished(call);
            Feed({});
        }
    }

    std::vector<ParsedFrame> TakeFrames() {
        std::vector<ParsedFrame> frames = ParseFrames(received);
        received.clear();
        return frames;
    }

    Bytes Headers(uint32_t streamId, const Fields& fields, bool endStream, bool endHeaders = true) {
        Bytes block;
        for (const auto& field : fields) {
            HpackEncodeField(clientEncoder, block, field);
        }
        return RawFrame(1, uint8_t((endStream ? kHttp2FlagEndStream : 0) | (endHeaders ? kHttp2FlagEndHeaders : 0)),
                        streamId, block);
    }

    // The response of one stream among frames.
    Response ResponseOf(const std::vector<ParsedFrame>& frames, uint32_t streamId) {
        Response response;
        Bytes block;
        for (const ParsedFrame& frame : frames) {
            if (frame.header.streamId != streamId) {
                continue;
            }
            if (frame.header.type == 1 || frame.header.type == 9) {
                block.insert(block.end(), frame.payload.begin(), frame.payload.end());
                if (frame.header.type == 1 && (frame.header.flags & kHttp2FlagEndStream) != 0) {
                    response.endStream = true;
                }
                if ((frame.header.flags & kHttp2FlagEndHeaders) != 0) {
                    auto decoded = HpackDecode(clientDecoder, block.data(), block.size(), 4096, 1 << 20);
                    EXPECT_FALSE(decoded.IsFailed());
                    if (!decoded.IsFailed()) {
                        response.fields.insert(response.fields.end(), decoded->begin(), decoded->end());
                    }
                    block.clear();
                }
            } else if (frame.header.type == 0) {
                response.body.append(frame.payload.begin(), frame.payload.end());
                if ((frame.header.flags & kHttp2FlagEndStream) != 0) {
                    response.endStream = true;
                }
            } else if (frame.header.type == 3) {
                response.reset = true;
                response.resetCode = ReadU32(frame.payload, 0);
            }
        }
        return response;
    }

    PlainCryptoProvider provider;
    std::shared_ptr<RemotingAcceptedDigests> accepted;
    RemotingServer server;
    AuthenticatedOuter outer;
    std::unique_ptr<Http2Transport> transport;
    std::vector<RemotingFunctionCall*> calls;
    Bytes received;
    uint64_t inputLimit = 0;
    bool wantsWrite = false;
    HpackContext clientEncoder;
    HpackContext clientDecoder;
};

const ParsedFrame* FindFrame(const std::vector<ParsedFrame>& frames, uint8_t type) {
    for (const ParsedFrame& frame : frames) {
        if (frame.header.type == type) {
            return &frame;
        }
    }
    return nullptr;
}

// ---- Handshake.

TEST_F(Http2TransportTest, FactoryIdentifiesThePrefaceOnly) {
    Http2TransportFactory factory({});
    const Bytes preface = Preface();
    EXPECT_FALSE(factory.Identify(preface.data(), 23));
    EXPECT_TRUE(factory.Identify(preface.data(), 24));
    Bytes wrong = preface;
    wrong[3] = 'X';
    EXPECT_FALSE(factory.Identify(wrong.data(), wrong.size()));
    EXPECT_EQ(factory.Priority(), 90);
    // Only a beginning of the preface may still become it.
    EXPECT_TRUE(factory.MayIdentifyLater(preface.data(), 0));
    EXPECT_TRUE(factory.MayIdentifyLater(preface.data(), 23));
    EXPECT_FALSE(factory.MayIdentifyLater(wrong.data(), 4));
    EXPECT_FALSE(factory.MayIdentifyLater(wrong.data(), 23));
}

std::vector<std::string> capturedLog;
void CaptureLog(uint32_t, uint64_t, const char* format, va_list args) {
    char line[512];
    vsnprintf(line, sizeof(line), format, args);
    capturedLog.emplace_back(line);
}

TEST_F(Http2TransportTest, SecureOnlyRefusesPlainConnections) {
    Http2TransportSettings settings;
    settings.secureOnly = true;
    Http2TransportFactory factory(settings);
    capturedLog.clear();
    SetLogWriter(&CaptureLog);
    EXPECT_EQ(factory.Create(1, 1, "127.0.0.1:1", nullptr, server), nullptr);
    SetLogWriter(nullptr);
    ASSERT_EQ(capturedLog.size(), 1u);
    EXPECT_EQ(capturedLog[0],
              "RemotingServer: Refusing HTTP/2 connection because only secured HTTP/2 connections are allowed.");
}

TEST_F(Http2TransportTest, ServerPrefaceFollowsTheClientSettings) {
    for (bool byteAtATime : {false, true}) {
        SCOPED_TRACE(byteAtATime ? "byte at a time" : "whole");
        Connect();
        Feed(Preface() + Settings({}), byteAtATime);
        EXPECT_TRUE(transport->IsPrefaceDone());
        const std::vector<ParsedFrame> frames = TakeFrames();
        ASSERT_EQ(frames.size(), 3u);
        ASSERT_EQ(frames[0].header.type, 4);
        ASSERT_EQ(frames[0].payload.size(), 30u);
        const uint16_t ids[] = {4, 1, 5, 6, 3};
        const uint32_t values[] = {2147483647u, 4096, 16384, 65536, 1024};
        for (size_t i = 0; i < 5; ++i) {
            EXPECT_EQ((frames[0].payload[i * 6] << 8) | frames[0].payload[i * 6 + 1], ids[i]);
            EXPECT_EQ(ReadU32(frames[0].payload, i * 6 + 2), values[i]);
        }
        EXPECT_EQ(frames[1].header.type, 8);
        EXPECT_EQ(ReadU32(frames[1].payload, 0), 0x7FFF0000u);
        EXPECT_EQ(frames[2].header.type, 4);
        EXPECT_EQ(frames[2].header.flags, kHttp2FlagAck);
        EXPECT_TRUE(frames[2].payload.empty());
    }
}

TEST_F(Http2TransportTest, WrongPrefaceOrFirstFrameClosesWithoutGoAway) {
    struct Row {
        const char* name;
        Bytes bytes;
        const char* log;
    };
    Bytes wrongPreface = Preface();
    wrongPreface[0] = 'X';
    const Row rows[] = {
        {"PING first", Preface() + Ping(0), "Http2Transport: Received invalid initial frame from client: 6"},
        {"wrong preface", wrongPreface + Settings({}), nullptr},
        {"SETTINGS with ACK and payload", Preface() + RawFrame(4, 1, 0, {0, 1, 0, 0, 0, 1}),
         "Http2Transport: Received invalid initial frame from client: Invalid SETTINGS"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        capturedLog.clear();
        SetLogWriter(&CaptureLog);
        Connect();
        Feed(row.bytes);
        SetLogWriter(nullptr);
        EXPECT_FALSE(transport->IsAlive());
        EXPECT_TRUE(received.empty());
        if (row.log != nullptr) {
            ASSERT_EQ(capturedLog.size(), 1u);
            EXPECT_EQ(capturedLog[0].rfind(row.log, 0), 0u) << capturedLog[0];
        }
        received.clear();
    }
}

// ---- Connection errors: GOAWAY with the code and the debug text, nothing after it.

TEST_F(Http2TransportTest, ConnectionErrorsAnswerGoAway) {
    Bytes hugeHeader = {0x00, 0x40, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};  // 16 385 octets announced
    Bytes bomb;
    {
        // One 4 KiB entry in the table, then one-octet references to it: a small block that decodes
        // to far more than the announced SETTINGS_MAX_HEADER_LIST_SIZE.
        HpackContext encoder;
        HpackEncodeFieldAs(encoder, bomb, {"x-big", std::string(4000, 'v')}, HpackIndexing::Incremental,
                           HpackStringForm::Raw);
        for (int i = 0; i < 20; ++i) {
            bomb.push_back(0x80 | 62);
        }
    }
    Bytes flood;
    {
        flood = RawFrame(1, 0, 1, Bytes(16000, 0x40));
        for (int i = 0; i < 5; ++i) {
            flood = flood + RawFrame(9, 0, 1, Bytes(16000, 0x40));
        }
    }
    struct Row {
        const char* name;
        std::function<Bytes()> frames;
        Http2ErrorCode code;
        std::string debug;
    };
    const std::vector<Row> rows = {
        {"frame too large", [&] { return hugeHeader; }, Http2ErrorCode::FrameSizeError, "Frame too large"},
        {"MAX_FRAME_SIZE 16383", [] { return Settings({{5, 16383}}); }, Http2ErrorCode::ProtocolError,
         "Invalid SETTINGS_MAX_FRAME_SIZE value"},
        {"INITIAL_WINDOW_SIZE 2^31", [] { return Settings({{4, 0x80000000u}}); }, Http2ErrorCode::FlowControlError,
         "Invalid SETTINGS_INITIAL_WINDOW_SIZE value"},
        {"ENABLE_PUSH 2", [] { return Settings({{2, 2}}); }, Http2ErrorCode::ProtocolError,
         "Invalid SETTINGS_ENABLE_PUSH value"},
        {"PUSH_PROMISE", [] { return RawFrame(5, 4, 1, {0, 0, 0, 2}); }, Http2ErrorCode::ProtocolError,
         "Clients can't send PUSH_PROMISE"},
        {"HEADERS on stream 2", [&] { return Headers(2, Request("GET", "/demo/v1/value"), true); },
         Http2ErrorCode::ProtocolError, "Invalid stream identifier"},
        {"HEADERS on 5 after 7",
         [&] { return Headers(7, Request("GET", "/demo/v1/value"), true) + Headers(5, Request("GET", "/"), true); },
         Http2ErrorCode::ProtocolError, "Closed stream"},
        {"PING inside a header block",
         [&] { return Headers(1, Request("GET", "/demo/v1/value"), true, false) + Ping(0); },
         Http2ErrorCode::ProtocolError, "Invalid frame interleaving"},
        {"unknown frame inside a header block",
         [&] { return Headers(1, Request("GET", "/demo/v1/value"), true, false) + RawFrame(0x20, 0, 0, {1}); },
         Http2ErrorCode::ProtocolError, "Invalid frame interleaving"},
        {"DATA on a stream never opened", [] { return Data(101, "x", true); }, Http2ErrorCode::ProtocolError,
         "Invalid stream state"},
        {"DATA on a stream the client ended",
         [&] { return Headers(1, Request("OPTIONS", "/demo/v1/value"), true) + Data(1, "{}", true); },
         Http2ErrorCode::ProtocolError, "Closed stream"},
        {"DATA on an ended stream, streams opened around it",
         [&] {
             return Headers(3, Request("OPTIONS", "/demo/v1/value"), true) +
                    Headers(5, Request("POST", "/demo/v1/echo"), false) +
                    Headers(9, Request("OPTIONS", "/demo/v1/value"), true) + Data(3, "{}", true);
         },
         Http2ErrorCode::ProtocolError, "Closed stream"},
        {"connection window overflow", [] { return WindowUpdate(0, 0x7FFFFFFF); }, Http2ErrorCode::FlowControlError,
         "Invalid flow control window"},
        {"RST_STREAM on an idle stream", [] { return Rst(9); }, Http2ErrorCode::ProtocolError, "Invalid stream"},
        {"WINDOW_UPDATE on an idle stream", [] { return WindowUpdate(9, 1); }, Http2ErrorCode::ProtocolError,
         "Invalid stream"},
        {"bad header index", [] { return RawFrame(1, 5, 1, {0x80 | 70}); }, Http2ErrorCode::CompressionError,
         "Invalid header index 70"},
        {"header list bomb", [&] { return RawFrame(1, 5, 1, bomb); }, Http2ErrorCode::EnhanceYourCalm,
         "Header list too large"},
        {"CONTINUATION flood", [&] { return flood; }, Http2ErrorCode::EnhanceYourCalm, "Header block too large"},
    };
    for (const Row& row : rows) {
        for (bool byteAtATime : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (byteAtATime ? ", byte at a time" : ", whole"));
            clientEncoder = HpackContext();
            Handshake();
            Feed(row.frames() + Ping(0), byteAtATime);
            const std::vector<ParsedFrame> frames = TakeFrames();
            ASSERT_FALSE(frames.empty());
            const ParsedFrame& last = frames.back();
            ASSERT_EQ(last.header.type, 7);
            EXPECT_EQ(ReadU32(last.payload, 4), static_cast<uint32_t>(row.code));
            EXPECT_EQ(std::string(last.payload.begin() + 8, last.payload.end()), row.debug);
            EXPECT_FALSE(transport->IsAlive());
            for (const ParsedFrame& frame : frames) {
                EXPECT_FALSE(frame.header.type == 4 && frame.header.flags == kHttp2FlagAck);  // no SETTINGS ACK
                EXPECT_FALSE(frame.header.type == 6);                                           // the PING after it
            }
            RunCalls();
        }
    }
}

// ---- Stream errors: RST_STREAM with the code; the connection goes on.

TEST_F(Http2TransportTest, StreamErrorsResetTheStream) {
    auto withRawField = [&](const std::string& name, const std::string& value) {
        Bytes block;
        for (const auto& field : Request("GET", "/demo/v1/value")) {
            HpackEncodeField(clientEncoder, block, field);
        }
        AppendRawLiteral(block, name, value);
        return RawFrame(1, 5, 1, block);
    };
    struct Row {
        const char* name;
        std::function<Bytes()> frames;
        Http2ErrorCode code;
    };
    const std::vector<Row> rows = {
        {"field Accept in capitals", [&] { return withRawField("Accept", "*/*"); }, Http2ErrorCode::ProtocolError},
        {"connection field", [&] { return withRawField("connection", "close"); }, Http2ErrorCode::ProtocolError},
        {"te gzip", [&] { return withRawField("te", "gzip"); }, Http2ErrorCode::ProtocolError},
        {"value with a line break", [&] { return withRawField("x-a", "1\r\nx-b: 2"); }, Http2ErrorCode::ProtocolError},
        {":path after accept",
         [&] { return Headers(1, {{":method", "GET"}, {":scheme", "https"}, {"accept", "*/*"}, {":path", "/"}}, true); },
         Http2ErrorCode::ProtocolError},
        {"two :path",
         [&] { return Headers(1, {{":method", "GET"}, {":scheme", "https"}, {":path", "/"}, {":path", "/"}}, true); },
         Http2ErrorCode::ProtocolError},
        {"no :scheme", [&] { return Headers(1, {{":method", "GET"}, {":path", "/demo/v1/value"}}, true); },
         Http2ErrorCode::ProtocolError},
        {"two :method",
         [&] { return Headers(1, {{":method", "GET"}, {":scheme", "https"}, {":method", "GET"}, {":path", "/"}}, true); },
         Http2ErrorCode::ProtocolError},
        {":status in a request",
         [&] { return Headers(1, {{":method", "GET"}, {":scheme", "https"}, {":status", "200"}, {":path", "/"}}, true); },
         Http2ErrorCode::ProtocolError},
        {"DATA on a stream the client never ended, after later streams",
         [&] {
             return Headers(1, Request("POST", "/demo/v1/echo"), false) +
                    Headers(3, Request("OPTIONS", "/demo/v1/value"), true) + Rst(1) + Data(1, "{}", true);
         },
         Http2ErrorCode::StreamClosed},
        {"content-length 5 with 4 octets",
         [&] {
             return Headers(1, Request("POST", "/demo/v1/echo", {{"content-length", "5"}}), false) +
                    Data(1, "1234", true);
         },
         Http2ErrorCode::ProtocolError},
        {"HEADERS on a half-closed stream",
         [&] { return Headers(1, Request("GET", "/demo/v1/value"), true) + Headers(1, {{"x-late", "1"}}, true); },
         Http2ErrorCode::StreamClosed},
        {"second HEADERS without END_STREAM",
         [&] {
             return Headers(1, Request("POST", "/demo/v1/echo"), false) + Headers(1, {{"x-more", "1"}}, false);
         },
         Http2ErrorCode::ProtocolError},
        {"DATA padding too long", [&] {
             return Headers(1, Request("POST", "/demo/v1/echo"), false) + RawFrame(0, 8, 1, {5, 'a'});
         },
         Http2ErrorCode::ProtocolError},
    };
    for (const Row& row : rows) {
        for (bool byteAtATime : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (byteAtATime ? ", byte at a time" : ", whole"));
            clientEncoder = HpackContext();
            Handshake();
            Feed(row.frames() + Ping(0), byteAtATime);
            const std::vector<ParsedFrame> frames = TakeFrames();
            const ParsedFrame* reset = FindFrame(frames, 3);
            ASSERT_NE(reset, nullptr);
            EXPECT_EQ(reset->header.streamId, 1u);
            EXPECT_EQ(ReadU32(reset->payload, 0), static_cast<uint32_t>(row.code));
            EXPECT_EQ(FindFrame(frames, 7), nullptr);
            EXPECT_NE(FindFrame(frames, 6), nullptr);  // the PING after it was answered
            EXPECT_TRUE(transport->IsAlive());
            RunCalls();
        }
    }
}

TEST_F(Http2TransportTest, ConcurrentStreamLimitRefusesAndCountsCallsOfResetStreams) {
    Http2TransportSettings settings;
    settings.maxConcurrentStreams = 2;
    Handshake(settings);
    Feed(Headers(1, Request("GET", "/demo/v1/value"), true) + Headers(3, Request("GET", "/demo/v1/value"), true));
    EXPECT_EQ(calls.size(), 2u);
    // The client resets both; their handlers still run, so a third stream is still refused, and its
    // header block still feeds the decoder table (the fourth stream decodes).
    Feed(Rst(1) + Rst(3) + Headers(5, Request("GET", "/demo/v1/value", {{"x-new", "indexed"}}), true));
    std::vector<ParsedFrame> frames = TakeFrames();
    const ParsedFrame* refused = FindFrame(frames, 3);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->header.streamId, 5u);
    EXPECT_EQ(ReadU32(refused->payload, 0), static_cast<uint32_t>(Http2ErrorCode::RefusedStream));
    RunCalls();  // results of reset streams are dropped
    frames = TakeFrames();
    for (const ParsedFrame& frame : frames) {
        EXPECT_NE(frame.header.type, 1) << "a result of a reset stream was written";
    }
    Feed(Headers(7, Request("GET", "/demo/v1/value", {{"x-new", "indexed"}}), true));
    RunCalls();
    const Response response = ResponseOf(TakeFrames(), 7);
    EXPECT_EQ(response.Field(":status"), "200");
    EXPECT_TRUE(transport->IsAlive());
}

TEST_F(Http2TransportTest, RapidResetFloodEndsWithGoAway) {
    Handshake();
    Bytes flood;
    for (uint32_t id = 1; id < 2 * (Http2Transport::kMaxUnansweredResets + 5); id += 2) {
        flood = flood + Headers(id, Request("GET", "/demo/v1/value"), false) + Rst(id);
    }
    Feed(flood);
    const std::vector<ParsedFrame> frames = TakeFrames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().header.type, 7);
    EXPECT_EQ(ReadU32(frames.back().payload, 4), static_cast<uint32_t>(Http2ErrorCode::EnhanceYourCalm));
    EXPECT_FALSE(transport->IsAlive());
}

// ---- Requests and responses.

TEST_F(Http2TransportTest, GetAnswersJsonThenEmptyEndStream) {
    Handshake();
    Feed(Headers(1, Request("GET", "/demo/v1/value"), true));
    ASSERT_EQ(calls.size(), 1u);
    RunCalls();
    const std::vector<ParsedFrame> frames = TakeFrames();
    const Response response = ResponseOf(frames, 1);
    EXPECT_EQ(response.Field(":status"), "200");
    EXPECT_EQ(response.fields.front().name, ":status");
    EXPECT_EQ(response.Field("content-type"), "application/json");
    EXPECT_EQ(response.Field("content-length"), std::to_string(response.body.size()));
    EXPECT_NE(response.body.find("\"answer\": 42"), std::string::npos) << response.body;
    EXPECT_TRUE(response.endStream);
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames.back().header.type, 0);
    EXPECT_EQ(frames.back().header.length, 0u);
    EXPECT_EQ(transport->FindStream(1), nullptr);
    EXPECT_EQ(transport->GetOpenStreamCount(), 0u);
}

// 204 and 304 answers carry neither content nor "content-length", whether a result or the OPTIONS
// answer sets the status.
TEST_F(Http2TransportTest, AnswersWithoutContentHaveNoLengthOrBody) {
    Handshake();
    const struct {
        Fields request;
        const char* status;
    } rows[] = {
        {Request("OPTIONS", "/demo/v1/value"), "204"},
        {Request("GET", "/demo/v1/status/204"), "204"},
        {Request("GET", "/demo/v1/status/304"), "304"},
        {Request("GET", "/demo/v1/status/200"), "200"},
    };
    uint32_t streamId = 1;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.request[0].value + " " + row.request[2].value);
        Feed(Headers(streamId, row.request, true));
        RunCalls();
        const Response response = ResponseOf(TakeFrames(), streamId);
        EXPECT_EQ(response.Field(":status"), row.status);
        EXPECT_TRUE(response.endStream);
        if (std::string(row.status) == "200") {
            EXPECT_EQ(response.Field("content-length"), "22");
            EXPECT_EQ(response.body.size(), 22u);
        } else {
            EXPECT_EQ(response.Field("content-length"), "<none>");
            EXPECT_EQ(response.body, "");
        }
        streamId += 2;
    }
}

TEST_F(Http2TransportTest, WithoutCredentialsAnswers401) {
    Handshake({}, false);
    Feed(Headers(1, {{":method", "GET"}, {":scheme", "https"}, {":path", "/demo/v1/value"}}, true));
    const Response response = ResponseOf(TakeFrames(), 1);
    EXPECT_EQ(response.Field(":status"), "401");
    EXPECT_EQ(response.Field("www-authenticate"), kRemotingAuthChallenge);
    EXPECT_TRUE(response.endStream);
    EXPECT_EQ(transport->FindStream(1), nullptr);
}

TEST_F(Http2TransportTest, HeadGetsHeadersWithEndStreamOnly) {
    Handshake();
    Feed(Headers(1, Request("HEAD", "/demo/v1/value"), true));
    RunCalls();
    const std::vector<ParsedFrame> frames = TakeFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].header.type, 1);
    EXPECT_NE(frames[0].header.flags & kHttp2FlagEndStream, 0);
}

TEST_F(Http2TransportTest, CookiesAreJoinedIntoOneField) {
    Handshake();
    Feed(Headers(1, Request("GET", "/demo/v1/cookie", {{"cookie", "a=1"}, {"cookie", "b=2"}}), true));
    RunCalls();
    EXPECT_EQ(ResponseOf(TakeFrames(), 1).body, "\"a=1; b=2\"");
}

TEST_F(Http2TransportTest, PostBodyWithWindowUpdatesAndExpect) {
    Handshake();
    const std::string body(100, ' ');
    std::string json = "{\"k\":1}";
    json.resize(100, ' ');
    Feed(Headers(1, Request("POST", "/demo/v1/echo", {{"content-length", "100"}, {"expect", "100-continue"}}), false) +
         Data(1, json, true));
    std::vector<ParsedFrame> frames = TakeFrames();
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames[0].header.type, 8);
    EXPECT_EQ(frames[0].header.streamId, 0u);
    EXPECT_EQ(ReadU32(frames[0].payload, 0), 100u);
    EXPECT_EQ(frames[1].header.type, 8);
    EXPECT_EQ(frames[1].header.streamId, 1u);
    EXPECT_EQ(ReadU32(frames[1].payload, 0), 100u);
    const Response interim = ResponseOf(frames, 1);
    EXPECT_EQ(interim.Field(":status"), "100");
    RunCalls();
    const Response response = ResponseOf(TakeFrames(), 1);
    EXPECT_EQ(response.Field(":status"), "200");
    EXPECT_NE(response.body.find("\"k\": 1"), std::string::npos) << response.body;

    Feed(Headers(3, Request("GET", "/demo/v1/value", {{"expect", "something"}}), true));
    const Response refused = ResponseOf(TakeFrames(), 3);
    EXPECT_EQ(refused.Field(":status"), "417");
    EXPECT_NE(refused.body.find("BAD_REQUEST_HEADERS"), std::string::npos);
    EXPECT_TRUE(calls.empty());
}

// A request answered before its body is in (a POST to a GET route gets its 405 at once, a body too
// large its 413): the body still on its way is dropped, but checked against its "content-length"
// (a mismatch resets the stream with PROTOCOL_ERROR).
TEST_F(Http2TransportTest, EarlyAnswersDrainTheBodyAndStillCheckItsDeclaredLength) {
    constexpr uint32_t kProtocolError = static_cast<uint32_t>(Http2ErrorCode::ProtocolError);
    const struct {
        const char* name;
        Fields request;
        std::vector<std::pair<std::string, bool>> data;  // DATA payloads and their END_STREAM
        const char* status;
        std::vector<uint32_t> resets;  // the RST_STREAM codes, in order
    } rows[] = {
        {"length 1, 4 octets", Request("POST", "/demo/v1/value", {{"content-length", "1"}}), {{"test", true}}, "405",
         {kProtocolError}},
        {"length 1, twice 4 octets", Request("POST", "/demo/v1/value", {{"content-length", "1"}}),
         {{"test", false}, {"test", true}}, "405", {kProtocolError}},
        {"length 5, 4 octets", Request("POST", "/demo/v1/value", {{"content-length", "5"}}), {{"test", true}}, "405",
         {kProtocolError}},
        {"length kept", Request("POST", "/demo/v1/value", {{"content-length", "4"}}), {{"te", false}, {"st", true}},
         "405", {}},
        {"no length", Request("POST", "/demo/v1/value"), {{"test", true}}, "405", {}},
        {"ended with the headers", Request("GET", "/no/such/route"), {}, "404", {}},
        {"refused body, length kept", Request("POST", "/demo/v1/echo", {{"content-length", "70000"}}),
         {{std::string(16000, ' '), false}, {std::string(16000, ' '), false}, {std::string(16000, ' '), false},
          {std::string(16000, ' '), false}, {std::string(6000, ' '), true}},
         "413", {}},
        {"refused body, length broken", Request("POST", "/demo/v1/echo", {{"content-length", "70000"}}),
         {{"test", true}}, "413", {kProtocolError}},
    };
    Handshake();
    uint32_t streamId = 1;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Feed(Headers(streamId, row.request, row.data.empty()));
        for (const auto& [payload, endStream] : row.data) {
            Feed(Data(streamId, payload, endStream));
        }
        EXPECT_TRUE(calls.empty());
        const std::vector<ParsedFrame> frames = TakeFrames();
        const Response response = ResponseOf(frames, streamId);
        EXPECT_EQ(response.Field(":status"), row.status);
        EXPECT_TRUE(response.endStream);
        std::vector<uint32_t> resets;
        for (const ParsedFrame& frame : frames) {
            if (frame.header.type == 3) {
                EXPECT_EQ(frame.header.streamId, streamId);
                resets.push_back(ReadU32(frame.payload, 0));
            }
        }
        EXPECT_EQ(resets, row.resets);
        streamId += 2;
    }
    // The connection goes on.
    Feed(Headers(streamId, Request("GET", "/demo/v1/value"), true));
    RunCalls();
    EXPECT_EQ(ResponseOf(TakeFrames(), streamId).Field(":status"), "200");
    EXPECT_TRUE(transport->IsAlive());
}

TEST_F(Http2TransportTest, BodyLargerThanTheReceiveBufferIsRefusedWith413) {
    Handshake();
    // Announced too large: refused at once.
    Feed(Headers(1, Request("POST", "/demo/v1/echo", {{"content-length", "70000"}}), false));
    std::vector<ParsedFrame> frames = TakeFrames();
    Response response = ResponseOf(frames, 1);
    EXPECT_EQ(response.Field(":status"), "413");
    EXPECT_TRUE(response.endStream);
    // No reset: the rest of the body is read and dropped without a word, so that a client still
    // uploading keeps the answer.
    EXPECT_FALSE(response.reset);
    Bytes rest;
    for (int i = 0; i < 4; ++i) {
        rest = rest + Data(1, std::string(16000, ' '), false);
    }
    Feed(rest + Data(1, std::string(6000, ' '), true));
    for (const ParsedFrame& frame : TakeFrames()) {
        EXPECT_EQ(frame.header.type, 8) << "only window updates";
    }
    // Not announced: refused when it outgrows the buffer.
    Bytes many = Headers(3, Request("POST", "/demo/v1/echo"), false);
    for (int i = 0; i < 5; ++i) {
        many = many + Data(3, std::string(16000, ' '), false);
    }
    Feed(many + Data(3, "", true));
    response = ResponseOf(TakeFrames(), 3);
    EXPECT_EQ(response.Field(":status"), "413");
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(transport->IsAlive());

    // A body that fits on the next stream is taken (closed streams' storage is reused).
    Feed(Headers(5, Request("POST", "/demo/v1/echo", {{"content-length", "2"}}), false) + Data(5, "{}", true));
    ASSERT_EQ(calls.size(), 1u);
    RunCalls();
    response = ResponseOf(TakeFrames(), 5);
    EXPECT_EQ(response.Field(":status"), "200");
    EXPECT_TRUE(response.endStream);
}

TEST_F(Http2TransportTest, ResponseStopsAtTheWindowAndResumes) {
    Handshake();
    Feed(Headers(1, Request("GET", "/demo/v1/big"), true));
    RunCalls();
    Response response = ResponseOf(TakeFrames(), 1);
    EXPECT_EQ(response.body.size(), 65535u);
    EXPECT_FALSE(response.endStream);
    Feed(WindowUpdate(0, 100000) + WindowUpdate(1, 100000));
    const Response rest = ResponseOf(TakeFrames(), 1);
    EXPECT_EQ(response.body.size() + rest.body.size(), 100002u);  // the JSON string's quotes
    EXPECT_TRUE(rest.endStream);
    EXPECT_EQ(transport->FindStream(1), nullptr);
}

TEST_F(Http2TransportTest, BodiesUpToTheWindowGoOutWholeAndLongerOnesWait) {
    const size_t bodySize = 100002;  // the JSON string's quotes
    for (const uint32_t window : {100001u, 100002u, 100003u}) {
        SCOPED_TRACE(window);
        Reconnect();
        Feed(Settings({{4, window}}) + WindowUpdate(0, 200000));
        TakeFrames();
        Feed(Headers(1, Request("GET", "/demo/v1/big"), true));
        RunCalls();
        const std::vector<ParsedFrame> frames = TakeFrames();
        const Response response = ResponseOf(frames, 1);
        EXPECT_EQ(response.body.size(), std::min<size_t>(window, bodySize));
        EXPECT_EQ(response.endStream, window >= bodySize);
        for (const ParsedFrame& frame : frames) {
            EXPECT_LE(frame.header.length, 16384u);
        }
        if (window >= bodySize) {
            // As ever: the last DATA frame is an empty one that ends the stream.
            EXPECT_EQ(frames.back().header.type, 0);
            EXPECT_EQ(frames.back().header.length, 0u);
            EXPECT_EQ(transport->FindStream(1), nullptr);
            continue;
        }
        Feed(WindowUpdate(1, 10));
        const Response rest = ResponseOf(TakeFrames(), 1);
        EXPECT_EQ(rest.body, "\"");
        EXPECT_TRUE(rest.endStream);
        EXPECT_EQ(transport->FindStream(1), nullptr);
    }
}

TEST_F(Http2TransportTest, ResultFieldsCorsAndTheResponseHook) {
    Http2TransportSettings settings;
    settings.allowedOrigins = {"https://a.example", "https://b.example"};
    settings.cacheControl = "no-store";
    Handshake(settings);
    Fields first;
    for (uint32_t id : {1u, 3u}) {
        SCOPED_TRACE(id);
        Feed(Headers(id, Request("GET", "/demo/v1/headers", {{"origin", "https://b.example"}}), true));
        RunCalls();
        const Response response = ResponseOf(TakeFrames(), id);
        EXPECT_EQ(response.fields.front().name, ":status");
        EXPECT_EQ(response.Field(":status"), "200");
        EXPECT_EQ(response.Field("x-trace"), "t1");
        EXPECT_EQ(response.Field("content-type"), "application/json");
        EXPECT_EQ(response.Field("content-length"), "3");
        EXPECT_EQ(response.Field("cache-control"), "no-store");
        EXPECT_EQ(response.Field("access-control-allow-origin"), "https://b.example");
        EXPECT_EQ(response.Field("vary"), "origin");
        EXPECT_EQ(response.Field("access-control-expose-headers"), "x-trace, content-length");
        EXPECT_EQ(response.fields.size(), 8u);
        EXPECT_EQ(response.body, "\"h\"");
        // The second answer's block is made of table references; it decodes to the same list.
        if (id == 1) {
            first = response.fields;
        } else {
            EXPECT_EQ(response.fields, first);
        }
    }

    settings.responseHook = [](HttpBaseTransportResponse& response, const HttpBaseTransportRequest&) {
        response.status = 299;
        response.headers.erase("cache-control");
        response.headers["x-hooked"] = "yes";
        response.headers["X-Hooked-Case"] = "Upper";  // HTTP/2 carries names in lower case
        response.headers["Connection"] = "close";       // HTTP/2 cannot carry it in any case
        response.headers["Transfer-Encoding"] = "chunked";
        response.headers["content-length"] = "6";
        response.body = "hooked";
    };
    Reconnect(settings);
    Feed(Headers(1, Request("GET", "/demo/v1/headers"), true));
    RunCalls();
    const Response hooked = ResponseOf(TakeFrames(), 1);
    EXPECT_EQ(hooked.Field(":status"), "299");
    EXPECT_EQ(hooked.Field("x-hooked"), "yes");
    EXPECT_EQ(hooked.Field("x-hooked-case"), "Upper");
    EXPECT_EQ(hooked.Field("connection"), "<none>");
    EXPECT_EQ(hooked.Field("transfer-encoding"), "<none>");
    EXPECT_EQ(hooked.Field("x-trace"), "t1");
    EXPECT_EQ(hooked.Field("cache-control"), "<none>");
    EXPECT_EQ(hooked.Field("content-length"), "6");
    EXPECT_EQ(hooked.body, "hooked");
    EXPECT_TRUE(hooked.endStream);
}

TEST_F(Http2TransportTest, LoweringTheInitialWindowLowersOpenStreams) {
    Handshake();
    Feed(Headers(1, Request("POST", "/demo/v1/echo"), false));
    ASSERT_NE(transport->FindStream(1), nullptr);
    EXPECT_EQ(transport->FindStream(1)->sendWindow, 65535);
    Feed(Settings({{4, 0}}));
    EXPECT_EQ(transport->FindStream(1)->sendWindow, 0);
    const std::vector<ParsedFrame> frames = TakeFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].header.flags, kHttp2FlagAck);
}

TEST_F(Http2TransportTest, FailedResponseBodyEndsWithResetNotEndStream) {
    Handshake();
    Feed(Headers(1, Request("GET", "/demo/v1/failing"), true));
    RunCalls();
    Feed({});
    const Response response = ResponseOf(TakeFrames(), 1);
    EXPECT_EQ(response.Field(":status"), "200");
    EXPECT_EQ(response.Field("content-length"), "<none>");
    EXPECT_EQ(response.body, std::string(1000, 'f'));
    EXPECT_FALSE(response.endStream);
    ASSERT_TRUE(response.reset);
    EXPECT_EQ(response.resetCode, static_cast<uint32_t>(Http2ErrorCode::InternalError));
    EXPECT_EQ(transport->FindStream(1), nullptr);

    // The next stream starts clean (closed streams' storage is reused).
    Feed(Headers(3, Request("GET", "/demo/v1/value"), true));
    RunCalls();
    const Response next = ResponseOf(TakeFrames(), 3);
    EXPECT_EQ(next.Field(":status"), "200");
    EXPECT_NE(next.body.find("\"answer\": 42"), std::string::npos) << next.body;
    EXPECT_TRUE(next.endStream);
    EXPECT_FALSE(next.reset);
}

TEST_F(Http2TransportTest, PingIsAnsweredAndAcksAndUnknownFramesIgnored) {
    Handshake();
    Feed(Ping(0) + Ping(kHttp2FlagAck) + RawFrame(0x20, 0, 0, {1, 2}));
    const std::vector<ParsedFrame> frames = TakeFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].header.type, 6);
    EXPECT_EQ(frames[0].header.flags, kHttp2FlagAck);
    EXPECT_EQ(frames[0].payload, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    // A GOAWAY from the client closes without a reply; a short one is dropped.
    Feed(RawFrame(7, 0, 0, Bytes(7, 0)));
    EXPECT_TRUE(transport->IsAlive());
    Feed(RawFrame(7, 0, 0, Bytes(8, 0)));
    EXPECT_FALSE(transport->IsAlive());
    EXPECT_TRUE(TakeFrames().empty());
}

TEST_F(Http2TransportTest, OutputBacklogStopsReading) {
    Handshake();
    std::vector<uint8_t> backlog(Http2Transport::kOutputBacklogLimit, 0);
    Feed(Ping(0), false, &backlog);
    EXPECT_EQ(backlog.size(), Http2Transport::kOutputBacklogLimit);  // the PING waits
    EXPECT_EQ(inputLimit, 0u);
    EXPECT_TRUE(wantsWrite);
    Feed({});
    EXPECT_EQ(TakeFrames().size(), 1u);  // answered once the output has gone
    EXPECT_GT(inputLimit, 0u);
}

}  // namespace
}  // namespace Vesk
