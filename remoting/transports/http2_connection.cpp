// The HTTP/2 connection: the factory, the connection preface and settings exchange, the frame
// loop, connection-level frames (SETTINGS, PING, GOAWAY, PRIORITY, PUSH_PROMISE, unknown types),
// the error policy and closing.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "foundation/log_message.h"
#include "foundation/logging/log_categories.h"
#include "remoting/docs/api_document_routes.h"
#include "remoting/server/remoting_server.h"
#include "remoting/transports/http2_transport.h"

namespace Vesk {
namespace {

constexpr uint64_t kLogDbgXtrNet = kLogCategoryDbg | kLogCategoryXtr | kLogCategoryNet;

void NormalisePath(std::string& path) {
    if (path.empty() || path.front() != '/') {
        path.insert(path.begin(), '/');
    }
    if (path.back() != '/') {
        path.push_back('/');
    }
}

}  // namespace

// ---- Factory.

Http2TransportFactory::Http2TransportFactory(Http2TransportSettings transportSettings)
    : settings(std::move(transportSettings)) {
    NormalisePath(settings.baseUri);
    if (!settings.apiDocsPath.empty()) {
        NormalisePath(settings.apiDocsPath);
    }
}

void Http2TransportFactory::Attach(RemotingServer& server) {
    RegisterApiDocumentRoutes(server, settings.apiDocsPath, "Http2");
    HttpBaseTransport::RegisterAsyncRoutes(server, "Http2");
}

bool Http2TransportFactory::Identify(const uint8_t* data, size_t length) {
    return length >= Http2Transport::kConnectionPrefaceSize &&
           std::memcmp(data, Http2Transport::kConnectionPreface, Http2Transport::kConnectionPrefaceSize) == 0;
}

bool Http2TransportFactory::MayIdentifyLater(const uint8_t* data, size_t length) {
    return length < Http2Transport::kConnectionPrefaceSize &&
           std::memcmp(data, Http2Transport::kConnectionPreface, length) == 0;
}

RemotingTransport* Http2TransportFactory::Create(uint32_t transportId, uint32_t connectionId,
                                                 const std::string& peerAddress, RemotingTransport* outerTransport,
                                                 RemotingServer& server) {
    if (settings.secureOnly && outerTransport == nullptr &&
        !(settings.allowInsecureLocal && server.IsLocalConnection(connectionId))) {
        LogMessage(kLogLevelWarning, kLogCategoryDbg | kLogCategoryNet,
                   "RemotingServer: Refusing HTTP/2 connection because only secured HTTP/2 connections are allowed.");
        return nullptr;
    }
    auto* transport = new Http2Transport(settings);
    transport->Init(false, settings.prettyErrorBodies, "HTTP/2", transportId, connectionId, peerAddress,
                    outerTransport, &server);
    return transport;
}

// ---- Transport life.

Http2Transport::Http2Transport(const Settings& transportSettings)
    : HttpBaseTransport(transportSettings),
      settings(transportSettings),
      // A whole frame must fit, whatever the configured size.
      receiveBuffer(std::make_unique<ByteRingBuffer>(std::max<uint64_t>(transportSettings.inputBufferSize,
                                                                        kMaxFrameWithHeader))) {}

Http2Transport::~Http2Transport() {
    Reset();
}

void Http2Transport::LeaveEntry() {
    if (--entryDepth > 0) {
        return;
    }
    ++entryDepth;
    CloseCompletedStreams();
    --entryDepth;
    ClearRetiredStreams();
    // The decoded fields left over (those not moved into a request) are freed; the list keeps its
    // storage for the next block unless an unusually long block grew it.
    if (decodedFields.capacity() > kKeptDecodedFieldCount) {
        decodedFields = {};
    } else {
        decodedFields.clear();
    }
}

void Http2Transport::ClearRetiredStreams() {
    if (!spareStream && !retiredStreams.empty()) {
        spareStream = std::move(retiredStreams.back());
        retiredStreams.pop_back();
        *spareStream = Http2Stream();
    }
    retiredStreams.clear();
}

void Http2Transport::DeliverEvent(const RemotingQueuedEvent&) {}

void Http2Transport::OnClose() {
    for (auto& [id, stream] : streams) {
        if (stream->bodyPipe) {
            stream->bodyPipe->Finish(false);
            stream->bodyPipe.reset();
        }
    }
    HttpBaseTransport::OnClose();
}

void Http2Transport::Reset() {
    if (IsInitialized()) {
        ++entryDepth;
        std::vector<uint32_t> ids;
        ids.reserve(streams.size());
        for (const auto& [id, stream] : streams) {
            ids.push_back(id);
        }
        for (uint32_t id : ids) {
            CloseStream(id);
        }
        completedStreams.clear();
        --entryDepth;
        retiredStreams.clear();
        spareStream.reset();
        receiveBuffer.reset();
        outputBuffer.clear();
        headerBlock.clear();
        continuationStreamId = 0;
    }
    HttpBaseTransport::Reset();
}

// ---- Input.

bool Http2Transport::OutputBacklogged(const std::vector<uint8_t>& output) const {
    return output.size() + outputBuffer.size() >= kOutputBacklogLimit;
}

void Http2Transport::OnData(std::vector<RemotingFunctionCall*>& calls, std::vector<uint8_t>& output,
                            uint64_t& inputLimit, bool& wantsWrite, const uint8_t* data, size_t length) {
    wantsWrite = false;
    if (!receiveBuffer) {
        inputLimit = 0;
        return;
    }
    {
        EntryScope scope(*this);
        if (data != nullptr && length > 0) {
            receiveBuffer->Write(data, std::min<uint64_t>(length, receiveBuffer->FreeSpace()));
        }
        bool refused = false;
        if (!prefaceDone && IsAlive() && receiveBuffer->Available() >= kConnectionPrefaceSize) {
            refused = !HandleInitialFrame();
            if (refused) {
                OnClose();
            }
        }
        if (!refused) {
            bool backlogged = false;
            while (prefaceDone && IsAlive() && receiveBuffer->Available() >= kHttp2FrameHeaderSize) {
                if (OutputBacklogged(output)) {
                    backlogged = true;
                    break;
                }
                uint8_t headerBytes[kHttp2FrameHeaderSize];
                receiveBuffer->Peek(headerBytes, sizeof(headerBytes));
                const Http2FrameHeader header = ReadFrameHeader(headerBytes);
                if (header.length > kMaxFrameSize) {
                    SendGoAway(Http2ErrorCode::FrameSizeError, "Frame too large");
                    break;
                }
                const size_t frameSize = kHttp2FrameHeaderSize + header.length;
                if (receiveBuffer->Available() < frameSize) {
                    break;
                }
                if (header.type == static_cast<uint8_t>(Http2FrameType::Data)) {
                    Http2Stream* stream = LookupStream(header.streamId);
                    if (stream != nullptr && stream->bodyPipe && stream->bodyPipe->FreeSpace() < header.length) {
                        wantsWrite = true;  // the handler reads on; try again soon
                        break;
                    }
                }
                receiveBuffer->Read(frameBuffer.data(), frameSize);
                {
                    EntryScope frameScope(*this);
                    DispatchFrame(header, frameBuffer.data(), frameSize);
                }
                CloseCompletedStreams();
            }
            if (IsAlive()) {
                TakeReadyCalls(calls);
                if (OutputBacklogged(output)) {
                    backlogged = true;
                } else {
                    FlushPendingStreams();
                }
                for (const auto& [id, stream] : streams) {
                    if (stream->responseBody) {
                        wantsWrite = true;
                        break;
                    }
                }
            }
            if (backlogged) {
                wantsWrite = true;
            }
        }
    }
    if (!outputBuffer.empty()) {
        output.insert(output.end(), outputBuffer.begin(), outputBuffer.end());
        outputBuffer.clear();
    }
    // While the output waits, reading stops; the server calls again as it sends.
    inputLimit = receiveBuffer && !OutputBacklogged(output) ? receiveBuffer->FreeSpace() : 0;
    if (inputLimit == 0 && IsAlive()) {
        wantsWrite = true;
    }
}

bool Http2Transport::HandleInitialFrame() {
    const size_t prefaceAndHeader = kConnectionPrefaceSize + kHttp2FrameHeaderSize;
    uint8_t head[kConnectionPrefaceSize + kHttp2FrameHeaderSize];
    const uint64_t peeked = receiveBuffer->Peek(head, sizeof(head));
    if (std::memcmp(head, kConnectionPreface, kConnectionPrefaceSize) != 0) {
        return false;
    }
    if (peeked < prefaceAndHeader) {
        return true;  // wait for the frame header
    }
    const Http2FrameHeader header = ReadFrameHeader(head + kConnectionPrefaceSize);
    if (header.type != static_cast<uint8_t>(Http2FrameType::Settings)) {
        LogMessage(kLogLevelOkay, kLogDbgXtrNet, "Http2Transport: Received invalid initial frame from client: %i",
                   static_cast<int>(header.type));
        return false;
    }
    if (header.length > kMaxFrameSize) {
        return false;
    }
    const size_t frameSize = kHttp2FrameHeaderSize + header.length;
    if (receiveBuffer->Available() < kConnectionPrefaceSize + frameSize) {
        return true;
    }
    receiveBuffer->Skip(kConnectionPrefaceSize);
    receiveBuffer->Read(frameBuffer.data(), frameSize);
    auto parsed = ParseSettingsFrame(frameBuffer.data(), frameSize);
    if (parsed.IsFailed()) {
        LogMessage(kLogLevelOkay, kLogDbgXtrNet, "Http2Transport: Received invalid initial frame from client: %s",
                   parsed.GetFailure().GetMessage());
        return false;
    }
    WriteServerPreface();
    ApplySettings(*parsed);
    if (!IsAlive()) {
        return false;
    }
    prefaceDone = true;
    return true;
}

void Http2Transport::WriteServerPreface() {
    const Http2SettingsEntry entries[] = {
        {static_cast<uint16_t>(Http2SettingId::InitialWindowSize), static_cast<uint32_t>(kMaxWindow)},
        {static_cast<uint16_t>(Http2SettingId::HeaderTableSize), static_cast<uint32_t>(settings.headerTableSize)},
        {static_cast<uint16_t>(Http2SettingId::MaxFrameSize), kMaxFrameSize},
        {static_cast<uint16_t>(Http2SettingId::MaxHeaderListSize),
         static_cast<uint32_t>(std::min<uint64_t>(settings.inputBufferSize, UINT32_MAX))},
        {static_cast<uint16_t>(Http2SettingId::MaxConcurrentStreams),
         static_cast<uint32_t>(settings.maxConcurrentStreams)},
    };
    WriteSettingsFrame(outputBuffer, entries, std::size(entries), false);
    WriteWindowUpdateFrame(outputBuffer, 0, kConnectionWindowIncrement);
    if (!settings.altSvcProtocols.empty()) {
        RemotingServer* server = GetServer();
        std::string host = server != nullptr ? server->GetDescription().url : std::string();
        const size_t scheme = host.find("://");
        if (scheme != std::string::npos) {
            host.erase(0, scheme + 3);
        }
        const size_t colon = host.rfind(':');
        if (colon != std::string::npos) {
            host.erase(colon);
        }
        const uint16_t port = server != nullptr ? ntohs(server->GetBoundAddress().sin_port) : 0;
        const std::string value = FormatAltSvc(settings.altSvcProtocols, host.c_str(), port, true);
        WriteAltSvcFrame(outputBuffer, 0, host.c_str(), value.c_str());
    }
}

// ---- Frames.

void Http2Transport::DispatchFrame(const Http2FrameHeader& header, const uint8_t* frame, size_t size) {
    switch (static_cast<Http2FrameType>(header.type)) {
        case Http2FrameType::Data: {
            auto parsed = ParseDataFrame(frame, size);
            if (parsed.IsFailed()) {
                // Flow-controlled octets count against the window even when the frame is refused.
                if (!IsHttp2ConnectionError(parsed.GetFailure()) && header.length != 0) {
                    WriteWindowUpdateFrame(outputBuffer, 0, header.length);
                }
                HandleFrameFailure(parsed.GetFailure(), header);
                return;
            }
            HandleData(*parsed);
            return;
        }
        case Http2FrameType::Headers: {
            auto parsed = ParseHeadersFrame(frame, size);
            if (parsed.IsFailed()) {
                HandleFrameFailure(parsed.GetFailure(), header);
                return;
            }
            HandleHeaders(*parsed);
            return;
        }
        case Http2FrameType::Priority: {
            auto parsed = ParsePriorityFrame(frame, size);
            if (parsed.IsFailed()) {
                HandleFrameFailure(parsed.GetFailure(), header);
                return;
            }
            CheckInterleaving(header);
            return;
        }
        case Http2FrameType::RstStream: {
            auto parsed = ParseRstStreamFrame(frame, size);
            if (parsed.IsFailed()) {
                HandleFrameFailure(parsed.GetFailure(), header);
                return;
            }
            HandleRstStream(*parsed);
            return;
        }
        case Http2FrameType::Settings: {
            auto parsed = ParseSettingsFrame(frame, size);
            if (parsed.IsFailed()) {
                HandleFrameFailure(parsed.GetFailure(), header);
                return;
            }
            ApplySettings(*parsed);
            return;
        }
        case Http2FrameType::PushPromise:
            SendGoAway(Http2ErrorCode::ProtocolError, "Clients can't send PUSH_PROMISE");
            return;
        case Http2FrameType::Ping: {
            auto parsed = ParsePingFrame(frame, size);
            if (parsed.IsFailed()) {
                HandleFrameFailure(parsed.GetFailure(), header);
                return;
            }
            if (!CheckInterleaving(header) || (header.flags & kHttp2FlagAck) != 0) {
                return;
            }
            WritePingAckFrame(outputBuffer, parsed->opaqueData);
            return;
        }
        case Http2FrameType::GoAway: {
            auto parsed = ParseGoAwayFrame(frame, size);
            if (parsed.IsFailed()) {
                HandleFrameFailure(parsed.GetFailure(), header);
                return;
            }
            if (CheckInterleaving(header)) {
                OnClose();
            }
            return;
        }
        case Http2FrameType::WindowUpdate: {
            auto parsed = ParseWindowUpdateFrame(frame, size);
            if (parsed.IsFailed()) {
                HandleFrameFailure(parsed.GetFailure(), header);
                return;
            }
            HandleWindowUpdate(*parsed);
            return;
        }
        case Http2FrameType::Continuation: {
            auto parsed = ParseContinuationFrame(frame, size);
            if (parsed.IsFailed()) {
                HandleFrameFailure(parsed.GetFailure(), header);
                return;
            }
            HandleContinuation(*parsed);
            return;
        }
        default:
            CheckInterleaving(header);
            return;
    }
}

bool Http2Transport::CheckInterleaving(const Http2FrameHeader& header) {
    if (continuationStreamId == 0) {
        return true;
    }
    const bool sameStream = header.streamId == continuationStreamId;
    const bool continuesBlock = header.type == static_cast<uint8_t>(Http2FrameType::Continuation) ||
                                header.type == static_cast<uint8_t>(Http2FrameType::Headers);
    if (sameStream && continuesBlock) {
        return true;
    }
    SendGoAway(Http2ErrorCode::ProtocolError, "Invalid frame interleaving");
    return false;
}

void Http2Transport::ApplySettings(const Http2SettingsFrame& frame) {
    if (!CheckInterleaving(frame.header) || (frame.header.flags & kHttp2FlagAck) != 0) {
        return;
    }
    bool windowChanged = false;
    for (const Http2SettingsEntry& entry : frame.entries) {
        switch (static_cast<Http2SettingId>(entry.identifier)) {
            case Http2SettingId::HeaderTableSize:
                peerSettings.headerTableSize = entry.value;
                HpackSetPeerHeaderTableSize(hpack, entry.value);
                break;
            case Http2SettingId::EnablePush:
                if (entry.value > 1) {
                    LogMessage(kLogLevelOkay, kLogDbgXtrNet,
                               "Http2Transport: Received invalid value for SETTINGS_ENABLE_PUSH from client: %u",
                               entry.value);
                    SendGoAway(Http2ErrorCode::ProtocolError, "Invalid SETTINGS_ENABLE_PUSH value");
                    return;
                }
                peerSettings.enablePush = entry.value == 1;
                break;
            case Http2SettingId::MaxConcurrentStreams:
                peerSettings.maxConcurrentStreams = static_cast<int32_t>(std::min<uint32_t>(entry.value, INT32_MAX));
                break;
            case Http2SettingId::InitialWindowSize: {
                if (entry.value > static_cast<uint32_t>(kMaxWindow)) {
                    LogMessage(kLogLevelOkay, kLogDbgXtrNet,
                               "Http2Transport: Received invalid value for SETTINGS_INITIAL_WINDOW_SIZE from client: %u",
                               entry.value);
                    SendGoAway(Http2ErrorCode::FlowControlError, "Invalid SETTINGS_INITIAL_WINDOW_SIZE value");
                    return;
                }
                const int64_t delta = static_cast<int64_t>(entry.value) - peerSettings.initialWindowSize;
                if (delta != 0) {
                    for (auto& [id, stream] : streams) {
                        stream->sendWindow += delta;
                        if (stream->sendWindow > kMaxWindow) {
                            // RFC 9113 section 6.9.2: no window may pass 2^31 - 1.
                            SendGoAway(Http2ErrorCode::FlowControlError, "Invalid flow control window");
                            return;
                        }
                    }
                    windowChanged = true;
                }
                peerSettings.initialWindowSize = static_cast<int32_t>(entry.value);
                break;
            }
            case Http2SettingId::MaxFrameSize:
                if (entry.value < kHttp2MinMaxFrameSize || entry.value > kHttp2MaxMaxFrameSize) {
                    LogMessage(kLogLevelOkay, kLogDbgXtrNet,
                               "Http2Transport: Received invalid value for SETTINGS_MAX_FRAME_SIZE from client: %u",
                               entry.value);
                    SendGoAway(Http2ErrorCode::ProtocolError, "Invalid SETTINGS_MAX_FRAME_SIZE value");
                    return;
                }
                peerSettings.maxFrameSize = entry.value;
                break;
            case Http2SettingId::MaxHeaderListSize:
                peerSettings.maxHeaderListSize = entry.value;
                break;
            default:
                break;
        }
    }
    WriteSettingsFrame(outputBuffer, nullptr, 0, true);
    if (windowChanged) {
        FlushPendingStreams();
    }
}

// ---- Errors.

void Http2Transport::HandleFrameFailure(const Failure& failure, const Http2FrameHeader& header) {
    if (IsHttp2ConnectionError(failure)) {
        SendGoAway(GetHttp2ErrorCode(failure), failure.GetMessage());
        return;
    }
    if ((header.streamId & 1u) != 0) {
        SendRstStream(header.streamId, GetHttp2ErrorCode(failure));
    }
}

void Http2Transport::SendGoAway(Http2ErrorCode code, const std::string& message) {
    WriteGoAwayFrame(outputBuffer, lastClientStreamId, static_cast<uint32_t>(code),
                     reinterpret_cast<const uint8_t*>(message.data()), message.size());
    OnClose();
}

void Http2Transport::CountUnansweredReset() {
    if (++unansweredResets > kMaxUnansweredResets && IsAlive()) {
        SendGoAway(Http2ErrorCode::EnhanceYourCalm, "Too many stream resets");
    }
}

}  // namespace Vesk
