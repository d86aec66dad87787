// The RTMP client against a server nobody here wrote: nginx with its RTMP module on 127.0.0.1
// (plain RTMP, allowed by the developer setting for loopback hosts). Skipped when nginx or the
// module is not installed (scripts/setup.sh installs both).
#include <gtest/gtest.h>

#include "legacy/amf/testing/amf_test_util.h"
#include "legacy/rtmp/rtmp_client.h"
#include "legacy/rtmp/testing/nginx_rtmp_server.h"

namespace Vesk::RTMP {
namespace {

TEST(RtmpInterop, HandshakeConnectAndCallAgainstNginxRtmp)
{
    AMF::Testing::LogCapture log;
    Testing::NginxRtmp server;
    if (!server.Running())
        GTEST_SKIP() << "nginx with its RTMP module is not installed";

    RtmpConnectOptions options;
    options.allowPlainRtmpOnLoopback = true;
    options.timeoutMs = 10000;
    auto connected = RtmpClient::Connect("127.0.0.1", server.Port(), false, {}, options);
    ASSERT_FALSE(connected.IsFailed()) << connected.GetFailure().GetMessage();
    auto& client = *connected;

    // The connect command as the client always sends it; the server answers with the
    // connection's properties and its status.
    auto connect = client->SendConnectCommandAsync("", "", "rtmp://127.0.0.1:" + std::to_string(server.Port()) + "/app");
    ASSERT_EQ(connect.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const CommandResult result = connect.get();
    EXPECT_TRUE(result.success) << AMF::Testing::Describe(result.value);
    EXPECT_TRUE(client->IsConnected() || !result.success);
    const auto status = result.value.AsAmf0Object();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->FindMember("code").AsString(), "NetConnection.Connect.Success");

    // A call and its result: createStream answers with the new stream's id.
    auto event = RtmpEvent::MakeCommand(MessageType::Amf0Command);
    event->name = "createStream";
    event->transactionId = client->NextTransactionId();
    auto call = client->SendCommandAsync(event, RtmpClient::kCommandChunkStream, 0);
    ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const CommandResult stream = call.get();
    EXPECT_TRUE(stream.success);
    EXPECT_EQ(stream.value.amf0.GetMarker(), AMF::Amf0Marker::Number);
    EXPECT_GE(stream.value.amf0.GetNumber(), 1.0);
    client->Disconnect();
}

}  // namespace
}  // namespace Vesk::RTMP
