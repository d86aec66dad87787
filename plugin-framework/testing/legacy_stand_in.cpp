// The legacy data service's stand-in, over the flex stand-in of legacy/flex.
#include "plugin-framework/testing/legacy_stand_in.h"

#include "legacy/flex/testing/flex_stand_in_service.h"
#include "test-support/test_ca.h"

namespace Vesk::Client::Testing {

LegacyServiceStandIn::LegacyServiceStandIn() : service(std::make_unique<Vesk::RTMP::Testing::FlexStandInService>()) {}

LegacyServiceStandIn::~LegacyServiceStandIn() = default;

uint16_t LegacyServiceStandIn::Port() const { return service->Port(); }

const std::string& LegacyServiceStandIn::CaPem() const
{
    return Vesk::Testing::TestCertificateAuthority::Shared().CertificatePem();
}

int32_t LegacyServiceStandIn::AccountId() { return Vesk::RTMP::Testing::FlexStandInService::kAccountId; }

std::string LegacyServiceStandIn::SessionToken() { return Vesk::RTMP::Testing::FlexStandInService::kSessionToken; }

std::vector<std::string> LegacyServiceStandIn::ChannelLogins() const { return service->ChannelLogins(); }

std::vector<std::string> LegacyServiceStandIn::Subscriptions() const { return service->Subscriptions(); }

size_t LegacyServiceStandIn::MessageCount() const { return service->Messages().size(); }

Vesk::RTMP::Testing::FlexStandInService& LegacyServiceStandIn::Service() { return *service; }

}  // namespace Vesk::Client::Testing
