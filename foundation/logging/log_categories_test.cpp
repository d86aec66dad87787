// Category registration and printing, and the level texts.
#include "foundation/logging/log_categories.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "foundation/astring.h"

namespace Vesk {
namespace {

TEST(LogCategoryTable, BuiltInCodesAndRegistration)
{
    LogCategoryTable table;
    EXPECT_EQ(table.Register("NET"), 64u);
    EXPECT_EQ(table.Register("STR"), 256u);  // taken at start-up
    EXPECT_EQ(table.Register("ABC"), 512u);
    EXPECT_EQ(table.Register("ABC"), 512u);
    EXPECT_EQ(table.Register("ABCDEF"), 512u);  // the first three characters count
    EXPECT_STREQ(table.Code(9), "ABC");
    EXPECT_STREQ(table.Code(10), "???");
}

TEST(LogCategoryTable, StopsAtSixtyFourEntries)
{
    LogCategoryTable table;
    // Entries 0 to 8 are in use; 55 more fill the table.
    for (int i = 0; i < 55; ++i) {
        char code[8];
        std::snprintf(code, sizeof(code), "C%02d", 10 + i);
        SCOPED_TRACE(code);
        EXPECT_EQ(table.Register(code), 1ull << (9 + i));
    }
    EXPECT_EQ(table.Register("ZZZ"), 0u);
    EXPECT_EQ(table.Register("YYY"), 0u);
    // Existing codes still resolve, and the last entry is intact.
    EXPECT_EQ(table.Register("C64"), 1ull << 63);
    EXPECT_STREQ(table.Code(63), "C64");
    EXPECT_EQ(table.Register("DBG"), 1u);
}

TEST(LogCategoryTable, ProcessTable)
{
    EXPECT_EQ(RegisterLogCategory("NET"), kLogCategoryNet);
    EXPECT_EQ(RegisterLogCategory("STR"), kLogCategoryStr);
    EXPECT_EQ(RegisterLogCategory("XTR"), kLogCategoryXtr);
}

TEST(FormatLogCategories, CodesLowestBitFirst)
{
    struct Case {
        uint64_t mask;
        const char* expected;
    };
    const Case cases[] = {
        {0, ""},
        {kLogCategoryDbg, "DBG"},
        {kLogCategoryDbg | kLogCategoryDsk, "DBG;DSK"},
        {kLogCategoryNet | kLogCategoryGen | kLogCategoryTst, "GEN;NET;TST"},
        {kLogCategoryStr | (1ull << 40), "STR;???"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        AString out("previous");
        FormatLogCategories(out, c.mask);
        EXPECT_EQ(std::string(out.View()), c.expected);
    }
}

TEST(LogLevelText, SixCharactersWide)
{
    char scratch[16];
    EXPECT_STREQ(LogLevelText(0, scratch), "  OKAY");
    EXPECT_STREQ(LogLevelText(1, scratch), "  WARN");
    EXPECT_STREQ(LogLevelText(2, scratch), " ERROR");
    EXPECT_STREQ(LogLevelText(3, scratch), "ALWAYS");
    EXPECT_STREQ(LogLevelText(7, scratch), "     7");
}

}  // namespace
}  // namespace Vesk
