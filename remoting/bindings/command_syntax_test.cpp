// Console syntax: tokens, parse trees of broken text, and the first error's message.
#include "remoting/bindings/command_syntax.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/values/binding_result.h"

namespace Vesk {
namespace {

std::string CheckLine(const std::string& text) {
    CommandLine line = ParseCommandLine(text);
    BindingResult result;
    CheckCommandSyntax(line, result);
    return result.ok ? std::string("ok") : result.GetErrorMessage();
}

std::vector<int32_t> Kinds(const std::string& text) {
    std::vector<int32_t> kinds;
    for (const CommandToken& token : TokenizeCommandLine(text)) {
        kinds.push_back(token.kind);
    }
    return kinds;
}

TEST(CommandSyntaxTest, Tokens) {
    struct Row {
        const char* text;
        std::vector<int32_t> kinds;
    };
    const Row rows[] = {
        {"TRUE False trueish true,", {5, 5, 1, 5, 15, 17}},
        {"12abc 1e3 0x1p4 -inf 2.5", {3, 4, 4, 4, 4, 17}},
        {"0x1F 017 -5 +7", {3, 3, 3, 3, 17}},
        {"- 5", {16, 3, 17}},
        {"\"a\\\"b\" 'AQ=='", {2, 6, 17}},
        {"_abc", {7, 1, 17}},
        {"a\t#.b", {1, 16, 1, 17}},
        {"()[]{}:,", {8, 9, 10, 11, 12, 13, 14, 15, 17}},
        {"", {17}},
        {"x-y_z9", {1, 17}},
        {"a \x16mark b", {1, 16, 1, 17}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(Kinds(row.text), row.kinds);
    }
    CommandTokenList tokens = TokenizeCommandLine("  Fn  1 ");
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(tokens[0].leading.end, 2u);
    EXPECT_EQ(tokens[0].trailing.start, 4u);
    EXPECT_EQ(tokens[0].trailing.end, 6u);
    EXPECT_EQ(tokens[1].trailing.end, 8u);
    EXPECT_EQ(tokens[2].start, 8u);
}

TEST(CommandSyntaxTest, Messages) {
    struct Row {
        std::string text;
        std::string message;
    };
    const Row rows[] = {
        {"", "Expected identifier near: "},
        {"   ", "Expected identifier near: "},
        {"5 6", "Expected identifier near: 5 6"},
        {"Fn\t5", "Syntax error near: \t5"},
        {"Fn TRUE False trueish true", "ok"},
        {"Fn 12abc", "Invalid integer value: 12abc"},
        {"Fn 1e3 0x1p4 -inf 2.5 0x1F 017", "ok"},
        {"Fn 1.5x", "Invalid float value: 1.5x"},
        {"Fn - 5", "Syntax error near: - 5"},
        {"Fn \"a\\\"b\"", "ok"},
        {"Fn \"abc", "Invalid string value: \"abc"},
        {"Fn '' 'AQ=='", "ok"},
        {"Fn 'a-b'", "Invalid blob value: 'a-b'"},
        {"Fn 'abc", "Invalid blob value: 'abc"},
        {"Fn [1,,2]", "Missing value near: [1,,2]"},
        {"Fn [1,]", "Missing value near: [1,]"},
        {"Fn []", "ok"},
        {"Fn [1 2]", "Expected , near: 2]"},
        {"Fn [1, 2", "Expected ] near: "},
        {"Fn (1, 2", "Expected ) near: "},
        {"Fn [", "Expected ] near: "},
        {"Fn {a 1}", "Expected : near: 1}"},
        {"Fn {1: 2}", "Expected string near: 1: 2}"},
        {"Fn {a: 1, \"b\": [x, _], c: (1, 'AA==')}", "ok"},
        {"Fn {,}", "Expected identifier near: ,}"},
        {"Fn {a: 1,}", "Expected identifier near: }"},
        {"Fn {a:}", "Missing value near: a:}"},
        {"Fn 1 )", "Missing value near: Fn 1 )"},
        {"Fn ) 12abc", "Invalid integer value: 12abc"},
        {"Fn ) 1", "Syntax error near: ) 1"},
        {"Fn 1 #", "Missing value near: Fn 1 #"},
        {"Fn _ x", "ok"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(CheckLine(row.text), row.message);
    }
}

TEST(CommandSyntaxTest, TreeShape) {
    CommandLine line = ParseCommandLine("Fn [1,,2] {k: v} (a)");
    EXPECT_EQ(line.Name(), "Fn");
    ASSERT_EQ(line.root->arguments.size(), 3u);
    const auto& list = static_cast<const CommandSequenceNode&>(*line.root->arguments[0]);
    EXPECT_EQ(list.kind, kCommandNodeList);
    ASSERT_EQ(list.elements.size(), 3u);
    EXPECT_EQ(list.elements[1]->kind, kCommandNodeMissing);
    EXPECT_EQ(list.TextRange(line), (std::pair<uint32_t, uint32_t>{3, 9}));
    const auto& structure = static_cast<const CommandStructureNode&>(*line.root->arguments[1]);
    ASSERT_EQ(structure.members.size(), 1u);
    EXPECT_EQ(line.TokenText(structure.members[0]->key), "k");
    EXPECT_EQ(line.root->arguments[2]->kind, kCommandNodeTuple);
}

TEST(CommandSyntaxTest, DeepNestingIsBounded) {
    const std::string deep = "Fn " + std::string(100000, '[') + std::string(100000, ']');
    const std::string message = CheckLine(deep);
    // Past the limit the openers are stray tokens before a value the line never gives.
    EXPECT_EQ(message.rfind("Missing value near: [", 0), 0u) << message.substr(0, 60);
    const std::string fine = "Fn " + std::string(100, '[') + std::string(100, ']');
    EXPECT_EQ(CheckLine(fine), "ok");
}

}  // namespace
}  // namespace Vesk
