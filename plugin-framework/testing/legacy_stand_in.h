// Test support: the legacy data service on 127.0.0.1 (RTMP over TLS with a certificate of the test
// authority, flex messaging: connect, login and logout, channel authentication, subscriptions,
// remote operations, pushes), for plug-ins that log in to it. A wrapper over the stand-in of
// legacy/flex, whose header (OpenSSL) stays out of the plug-ins' tests; a test that scripts the
// service further includes that header and uses Service(). Only tests include this header.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vesk::RTMP::Testing {
class FlexStandInService;
}

namespace Vesk::Client::Testing {

class LegacyServiceStandIn {
public:
    LegacyServiceStandIn();
    ~LegacyServiceStandIn();
    LegacyServiceStandIn(const LegacyServiceStandIn&) = delete;
    LegacyServiceStandIn& operator=(const LegacyServiceStandIn&) = delete;

    uint16_t Port() const;
    // The test authority's certificate (PEM), which the session must trust.
    const std::string& CaPem() const;
    // The account the service logs every accepted user in as, and the session token it issues.
    static int32_t AccountId();
    static std::string SessionToken();

    // The channel authentications' texts, decoded; "subscribe <subtopic> <client id>" and
    // "unsubscribe ..." in arrival order; how many flex messages arrived.
    std::vector<std::string> ChannelLogins() const;
    std::vector<std::string> Subscriptions() const;
    size_t MessageCount() const;

    Vesk::RTMP::Testing::FlexStandInService& Service();

private:
    std::unique_ptr<Vesk::RTMP::Testing::FlexStandInService> service;
};

}  // namespace Vesk::Client::Testing
