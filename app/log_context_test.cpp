// The per-thread log context: templates of named, unnamed and nested scopes.
#include "app/log_context.h"

#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace Vesk::Client {
namespace {

TEST(LogContextScope, TemplatesOfNamedUnnamedAndNestedScopes)
{
    EXPECT_STREQ(CurrentLogTemplate(), "#H| #L| #M");
    {
        LogContextScope crash("CrashReporting");
        EXPECT_STREQ(CurrentLogTemplate(), "#H| #L|             CrashReporting| #M");
        {
            LogContextScope empty("");
            EXPECT_STREQ(CurrentLogTemplate(), "#H| #L| #M");
            {
                const std::string innerTemplate = "#H| #L| " + std::string(25, ' ') + "B| #M";
                LogContextScope inner("B");
                EXPECT_EQ(CurrentLogTemplate(), innerTemplate);
                {
                    LogContextScope none(nullptr);
                    EXPECT_STREQ(CurrentLogTemplate(), "#H| #L| #M");
                }
                EXPECT_EQ(CurrentLogTemplate(), innerTemplate);
            }
            EXPECT_STREQ(CurrentLogTemplate(), "#H| #L| #M");
        }
        EXPECT_STREQ(CurrentLogTemplate(), "#H| #L|             CrashReporting| #M");

        // Another thread has its own context.
        std::string other;
        std::thread([&other] { other = CurrentLogTemplate(); }).join();
        EXPECT_EQ(other, "#H| #L| #M");
    }
    EXPECT_STREQ(CurrentLogTemplate(), "#H| #L| #M");

    // A name longer than the column is kept whole.
    const std::string longName(30, 'n');
    EXPECT_EQ(MakeLogTemplate(longName), "#H| #L| " + longName + "| #M");
}

}  // namespace
}  // namespace Vesk::Client
