// Invoke -> result round trips over loopback against nginx's RTMP module: our RtmpClient and
// librtmp's client, each sending createStream and waiting for its "_result", in alternating
// batches on one server. Reports p50 and p99 in microseconds and ours / librtmp.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <librtmp/amf.h>
#include <librtmp/log.h>
#include <librtmp/rtmp.h>

#include "legacy/rtmp/rtmp_client.h"
#include "legacy/rtmp/testing/nginx_rtmp_server.h"

namespace Vesk::RTMP {
namespace {

using Clock = std::chrono::steady_clock;

double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())))];
}

class OursClient {
public:
    explicit OursClient(uint16_t port)
    {
        RtmpConnectOptions options;
        options.allowPlainRtmpOnLoopback = true;
        auto connected = RtmpClient::Connect("127.0.0.1", port, false, {}, options);
        if (connected.IsFailed())
            return;
        client = connected.TakeValue();
        auto connect = client->SendConnectCommandAsync("", "", "rtmp://127.0.0.1/");
        if (connect.wait_for(std::chrono::seconds(10)) != std::future_status::ready || !connect.get().success)
            client.reset();
    }
    bool Ready() const { return client != nullptr; }
    double RoundTripUs()
    {
        auto event = RtmpEvent::MakeCommand(MessageType::Amf0Command);
        event->name = "createStream";
        event->transactionId = client->NextTransactionId();
        const auto start = Clock::now();
        auto future = client->SendCommandAsync(event, RtmpClient::kCommandChunkStream, 0);
        future.wait();
        return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    }

private:
    std::unique_ptr<RtmpClient> client;
};

class LibrtmpClient {
public:
    explicit LibrtmpClient(uint16_t port)
    {
        RTMP_LogSetLevel(RTMP_LOGCRIT);
        rtmp = RTMP_Alloc();
        RTMP_Init(rtmp);
        url = "rtmp://127.0.0.1:" + std::to_string(port) + "/app";
        if (!RTMP_SetupURL(rtmp, url.data()) || !RTMP_Connect(rtmp, nullptr))
            return;
        // The connect answer; librtmp then asks for a stream of its own, whose answer we also take.
        RTMPPacket packet{};
        while (rtmp->m_stream_id <= 0 && RTMP_IsConnected(rtmp) && RTMP_ReadPacket(rtmp, &packet)) {
            if (RTMPPacket_IsReady(&packet)) {
                RTMP_ClientPacket(rtmp, &packet);
                RTMPPacket_Free(&packet);
            }
        }
        ready = rtmp->m_stream_id > 0;
    }
    ~LibrtmpClient()
    {
        RTMP_Close(rtmp);
        RTMP_Free(rtmp);
    }
    bool Ready() const { return ready; }
    double RoundTripUs()
    {
        static AVal createStream = {const_cast<char*>("createStream"), 12};
        char buffer[256];
        char* end = buffer + sizeof buffer;
        RTMPPacket packet{};
        packet.m_nChannel = 0x03;
        packet.m_headerType = RTMP_PACKET_SIZE_MEDIUM;
        packet.m_packetType = RTMP_PACKET_TYPE_INVOKE;
        packet.m_body = buffer + RTMP_MAX_HEADER_SIZE;
        char* encoded = AMF_EncodeString(packet.m_body, end, &createStream);
        encoded = AMF_EncodeNumber(encoded, end, ++transaction);
        *encoded++ = AMF_NULL;
        packet.m_nBodySize = static_cast<uint32_t>(encoded - packet.m_body);

        const auto start = Clock::now();
        RTMP_SendPacket(rtmp, &packet, FALSE);
        // The answer is the invoke that carries this call's transaction id: any other message
        // (an earlier answer, a notice of the server's) is read past, as our client does.
        RTMPPacket answer{};
        while (RTMP_ReadPacket(rtmp, &answer)) {
            if (!RTMPPacket_IsReady(&answer))
                continue;
            bool result = false;
            if (answer.m_packetType == RTMP_PACKET_TYPE_INVOKE) {
                AMFObject object;
                if (AMF_Decode(&object, answer.m_body, static_cast<int>(answer.m_nBodySize), FALSE) > 0) {
                    result = AMFProp_GetNumber(AMF_GetProp(&object, nullptr, 1)) == transaction;
                    AMF_Reset(&object);
                }
            }
            RTMPPacket_Free(&answer);
            if (result)
                break;
        }
        return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    }

private:
    ::RTMP* rtmp = nullptr;
    std::string url;
    bool ready = false;
    double transaction = 100;
};

void BM_RtmpRoundTrip(benchmark::State& state)
{
    Testing::NginxRtmp server;
    if (!server.Running()) {
        state.SkipWithError("nginx with its RTMP module is not installed");
        return;
    }
    OursClient ours(server.Port());
    LibrtmpClient theirs(server.Port());
    if (!ours.Ready() || !theirs.Ready()) {
        state.SkipWithError("a client could not connect");
        return;
    }
    std::vector<double> oursUs;
    std::vector<double> theirsUs;
    const int batch = static_cast<int>(state.range(0));
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            for (int i = 0; i < batch; ++i)
                oursUs.push_back(ours.RoundTripUs());
            for (int i = 0; i < batch; ++i)
                theirsUs.push_back(theirs.RoundTripUs());
        }
    }
    state.counters["ours_p50_us"] = Percentile(oursUs, 0.5);
    state.counters["ours_p99_us"] = Percentile(oursUs, 0.99);
    state.counters["librtmp_p50_us"] = Percentile(theirsUs, 0.5);
    state.counters["librtmp_p99_us"] = Percentile(theirsUs, 0.99);
    state.counters["ratio_p50"] = Percentile(oursUs, 0.5) / Percentile(theirsUs, 0.5);
    state.counters["ratio_p99"] = Percentile(oursUs, 0.99) / Percentile(theirsUs, 0.99);
}

BENCHMARK(BM_RtmpRoundTrip)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace Vesk::RTMP
