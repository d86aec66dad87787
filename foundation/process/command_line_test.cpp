#include "foundation/process/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace Vesk {
namespace {

using Arguments = std::vector<std::string>;

TEST(BuildProcessCommandLineTest, QuotingRules)
{
    struct Row {
        const char* application;
        Arguments arguments;
        bool quoteOnlyWhenNeeded;
        const char* expected;
    };
    const Row rows[] = {
        {"app.exe", {"with blank", "plain", "\"wrapped\"", ""}, false,
         "app.exe \"with blank\" \"plain\" \"wrapped\" \"\""},
        // Only the argument with a blank is wrapped; the empty one leaves its separating blank.
        {"app.exe", {"with blank", "plain", "\"wrapped\"", ""}, true, "app.exe \"with blank\" plain \"wrapped\" "},
        {"app.exe", {"dir\\"}, false, "app.exe \"dir\\\\\""},
        // Only one backslash is ever added.
        {"app.exe", {"dir\\\\"}, false, "app.exe \"dir\\\\\\\""},
        {"C:/Program Files/app.exe", {}, false, "\"C:/Program Files/app.exe\""},
        {"\"C:/Program Files/app.exe\"", {}, false, "\"\"C:/Program Files/app.exe\"\""},
        {"/usr/bin/app", {"\""}, false, "/usr/bin/app \""},
        // Embedded quotes are not escaped.
        {"app", {"a\"b"}, false, "app \"a\"b\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expected);
        EXPECT_EQ(BuildProcessCommandLine(row.application, row.arguments, row.quoteOnlyWhenNeeded), row.expected);
    }
}

TEST(ChildArgumentTest, RemovesOnlyOneEnclosingPair)
{
    EXPECT_EQ(ChildArgument("\"wrapped\""), "wrapped");
    EXPECT_EQ(ChildArgument("\"\""), "");
    EXPECT_EQ(ChildArgument("\"\"x\"\""), "\"x\"");
    EXPECT_EQ(ChildArgument("\""), "\"");
    EXPECT_EQ(ChildArgument("a\"b"), "a\"b");
    EXPECT_EQ(ChildArgument("\"open"), "\"open");
    EXPECT_EQ(ChildArgument(""), "");
    EXPECT_EQ(ChildArgument("dir\\"), "dir\\");
}

TEST(SplitCommandLineTest, RuntimeRules)
{
    struct Row {
        const char* line;
        Arguments expected;
    };
    const Row rows[] = {
        {"", {}},
        {"  \t ", {}},
        {"app", {"app"}},
        {"  app  a   b ", {"app", "a", "b"}},
        {"\"C:\\Program Files\\app.exe\" x", {"C:\\Program Files\\app.exe", "x"}},
        // Backslashes in the program are literal, even before a quote.
        {"C:\\dir\\\"app\" x", {"C:\\dir\\app", "x"}},
        {"app \"a b\" c", {"app", "a b", "c"}},
        {"app a\"b c\"d", {"app", "ab cd"}},
        {"app \"\"", {"app", ""}},
        {"app \"\" \"\"", {"app", "", ""}},
        {"app a\\\\b", {"app", "a\\\\b"}},          // backslashes not before a quote: literal
        {"app a\\\"b", {"app", "a\"b"}},            // 1 backslash + quote: literal quote
        {"app a\\\\\"b c\"", {"app", "a\\b c"}},    // 2 backslashes + quote: 1 backslash, quoting
        {"app a\\\\\\\"b", {"app", "a\\\"b"}},      // 3 backslashes + quote: 1 backslash, literal quote
        {"app \"a\"\"b\"", {"app", "a\"b"}},        // "" inside quotes: literal quote
        {"app \"a \"\" b\" c", {"app", "a \" b", "c"}},
        {"app \"unclosed arg", {"app", "unclosed arg"}},
        {"app\ta\tb", {"app", "a", "b"}},
        {"app \"dir\\\\\"", {"app", "dir\\"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(SplitCommandLine(row.line), row.expected);
    }
}

// For arguments without embedded quotes and at most one trailing backslash, a child that parsed
// the built command line would see exactly what the argument vector carries.
TEST(SplitCommandLineTest, InvertsTheBuilderForPlainArguments)
{
    const Arguments arguments = {"--app-port=51234", "with blank", "\"pre wrapped\"", "", "C:\\dir\\", "tab\there",
                                 "ünïcödé"};
    for (bool quoteOnlyWhenNeeded : {false, true}) {
        SCOPED_TRACE(quoteOnlyWhenNeeded);
        Arguments expected = {"/opt/game dir/game"};
        for (const std::string& argument : arguments) {
            if (quoteOnlyWhenNeeded && argument.empty())
                continue;  // the text form loses it; the argument vector keeps it
            if (quoteOnlyWhenNeeded && argument == "tab\there")
                continue;  // unquoted tab: the text form splits it
            expected.push_back(ChildArgument(argument));
        }
        Arguments built = SplitCommandLine(BuildProcessCommandLine("/opt/game dir/game", arguments, quoteOnlyWhenNeeded));
        if (quoteOnlyWhenNeeded) {
            // "tab\there" came back as two pieces; drop them to compare the rest.
            built.erase(std::remove(built.begin(), built.end(), "tab"), built.end());
            built.erase(std::remove(built.begin(), built.end(), "here"), built.end());
        }
        EXPECT_EQ(built, expected);
    }
}

// The text form cannot carry an argument with a quote: it turns into several arguments. This is
// why children are started from the argument vector.
TEST(SplitCommandLineTest, QuotesInsideAnArgumentBreakTheTextForm)
{
    const Arguments parsed = SplitCommandLine(BuildProcessCommandLine("app", {"x\" --inject \"y"}, false));
    EXPECT_EQ(parsed, (Arguments{"app", "x", "--inject", "y"}));
}

}  // namespace
}  // namespace Vesk
