#include "modules/system-info/system_info_module.h"

#include <gtest/gtest.h>

#include "app/app.h"

namespace Vesk::Client {
namespace {

TEST(SystemInfoModule, AnswersOnlyOnceTheCollectionIsReady)
{
    AppOptions options;
    options.arguments = {"--headless", "--allow-multiple-clients"};
    App app(options, nullptr, nullptr, nullptr);
    SystemInfoModule module(app);
    bool ready = false;
    module.SetReadyCheck([&]() { return ready; });
    RemotingTypedResult<BindingProperty> early = module.GetBasicSystemInfo();
    EXPECT_FALSE(early.IsOk());
    ready = true;
    RemotingTypedResult<BindingProperty> info = module.GetBasicSystemInfo();
    ASSERT_TRUE(info.IsOk());
    const BindingProperty& os = info.value.GetMember("operatingSystem");
    for (const char* field : {"edition", "platform", "versionMajor", "versionMinor", "buildNumber"})
        EXPECT_TRUE(os.GetMember(field).IsString()) << field;
    EXPECT_GT(info.value.GetMember("physicalMemory").GetUnsignedOr(0), 0u);
    EXPECT_GT(info.value.GetMember("physicalProcessorCores").GetUnsignedOr(0), 0u);
}

}  // namespace
}  // namespace Vesk::Client
