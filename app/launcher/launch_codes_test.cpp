#include "app/launcher/launch_codes.h"

#include <gtest/gtest.h>

#include "foundation/failures/failure.h"

namespace Vesk::Client {
namespace {

TEST(LaunchCodesTest, NamesKnownValuesAndUnknownOnes)
{
    EXPECT_STREQ(LaunchResultName(0), "Disabled");
    EXPECT_STREQ(LaunchResultName(5), "Continue");
    EXPECT_STREQ(LaunchResultName(6), "Unknown");
    EXPECT_STREQ(LaunchResultName(-1), "Unknown");
    EXPECT_STREQ(LaunchErrorCodeName(0), "Unspecified");
    EXPECT_STREQ(LaunchErrorCodeName(100), "NoFreePort");
    EXPECT_STREQ(LaunchErrorCodeName(210), "ArchiveExtractFileFailed");
    EXPECT_STREQ(LaunchErrorCodeName(304), "RecoveryResponseInvalid");
    EXPECT_STREQ(LaunchErrorCodeName(211), "Unknown");
    EXPECT_STREQ(LaunchErrorCodeName(111), "Unknown");
}

TEST(LaunchCodesTest, CriticalCodesDependOnThePath)
{
    struct Row {
        int32_t code;
        bool processPath;
        bool libraryPath;
    };
    for (const Row& row : {Row{0, false, false}, Row{101, false, true}, Row{106, false, false},
                           Row{107, true, false}, Row{108, true, false}, Row{109, true, false},
                           Row{110, false, true}, Row{300, false, false}}) {
        SCOPED_TRACE(row.code);
        const Failure failure(row.code, std::string("failed"));
        EXPECT_EQ(IsCriticalLaunchFailure(failure), row.processPath);
        EXPECT_EQ(IsCriticalKzvLaunchFailure(failure), row.libraryPath);
    }
}

}  // namespace
}  // namespace Vesk::Client
