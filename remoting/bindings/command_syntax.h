// The console's text literal syntax: a command name followed by values (identifiers, strings,
// numbers, booleans, base64 blobs, "_", tuples in parentheses, lists in brackets, structures in
// braces). The tokenizer and the parser never fail: missing tokens become synthetic tokens, missing
// values CommandMissingNode, stray tokens CommandTokenRunNode. CommandSyntaxChecker then reports the
// first defect with a fixed message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Vesk {

class BindingResult;

enum CommandTokenKind : int32_t {
    kCommandTokenNone = 0,
    kCommandTokenIdentifier = 1,
    kCommandTokenString = 2,
    kCommandTokenInteger = 3,
    kCommandTokenFloat = 4,
    kCommandTokenBoolean = 5,
    kCommandTokenBlob = 6,
    kCommandTokenUnderscore = 7,
    kCommandTokenOpenParen = 8,
    kCommandTokenCloseParen = 9,
    kCommandTokenOpenBracket = 10,
    kCommandTokenCloseBracket = 11,
    kCommandTokenOpenBrace = 12,
    kCommandTokenCloseBrace = 13,
    kCommandTokenColon = 14,
    kCommandTokenComma = 15,
    kCommandTokenUnrecognised = 16,
    kCommandTokenEnd = 17,
};

// The name of a token kind in messages ("identifier", ",", "token", ...).
const char* CommandTokenKindName(int32_t kind) noexcept;

struct CommandTrivia {
    int32_t kind = 0;  // 1 spaces, 2 a 0x16 marker run
    uint32_t start = 0;
    uint32_t end = 0;
};

class CommandNode;

struct CommandToken {
    int32_t kind = kCommandTokenNone;
    uint32_t start = 0;
    uint32_t end = 0;
    CommandTrivia leading;   // only on the first token
    CommandTrivia trailing;  // the gap (or marker run) after the token
    CommandNode* owner = nullptr;
    bool synthetic = false;  // assumed by the parser, or unrecognised text

    // The token's source text.
    std::string_view Text(std::string_view source) const { return source.substr(start, end - start); }
    bool IsValidString(std::string_view source) const;
    bool IsValidInteger(std::string_view source) const;
    bool IsValidFloat(std::string_view source) const;
    bool IsValidBlob(std::string_view source) const;
};

using CommandTokenList = std::vector<CommandToken>;

// Splits a command line into tokens; the last one is always the end token at the text's length.
CommandTokenList TokenizeCommandLine(std::string_view text);

enum CommandNodeKind : int32_t {
    kCommandNodeCall = 1,
    kCommandNodeScalar = 2,
    kCommandNodeTuple = 3,
    kCommandNodeList = 4,
    kCommandNodeStructure = 5,
    kCommandNodeMember = 6,
    kCommandNodeMissing = 7,
    kCommandNodeTokenRun = 8,
};

class CommandLine;
class CommandNodeVisitor;
class CommandTokenRunNode;

// No index: a token that is absent (every token a node holds is an index into CommandLine::tokens).
inline constexpr size_t kNoCommandToken = static_cast<size_t>(-1);

class CommandNode {
public:
    explicit CommandNode(int32_t kind) noexcept : kind(kind) {}
    CommandNode(const CommandNode&) = delete;
    CommandNode& operator=(const CommandNode&) = delete;
    virtual ~CommandNode();

    // Appends the indices of its tokens in source order: skipped run, own tokens with elements and
    // separators interleaved, trailing run.
    virtual void CollectTokens(std::vector<size_t>& out) const = 0;
    virtual void Accept(CommandNodeVisitor& visitor) const = 0;

    // Start of the first token and end of the last one; {0, 0} for a node without tokens.
    std::pair<uint32_t, uint32_t> TextRange(const CommandLine& line) const;

    int32_t kind;
    CommandNode* parent = nullptr;
    std::unique_ptr<CommandTokenRunNode> skipped;   // tokens skipped just before the node
    std::unique_ptr<CommandTokenRunNode> trailing;  // tokens left after it

protected:
    void CollectRuns(std::vector<size_t>& out, bool before) const;
    void AcceptRun(CommandNodeVisitor& visitor, bool before) const;
};

class CommandTokenRunNode final : public CommandNode {
public:
    CommandTokenRunNode() noexcept : CommandNode(kCommandNodeTokenRun) {}
    void CollectTokens(std::vector<size_t>& out) const override;
    void Accept(CommandNodeVisitor& visitor) const override;
    std::vector<size_t> tokens;
};

class CommandScalarNode final : public CommandNode {
public:
    CommandScalarNode() noexcept : CommandNode(kCommandNodeScalar) {}
    void CollectTokens(std::vector<size_t>& out) const override;
    void Accept(CommandNodeVisitor& visitor) const override;
    size_t token = kNoCommandToken;
};

class CommandMissingNode final : public CommandNode {
public:
    CommandMissingNode() noexcept : CommandNode(kCommandNodeMissing) {}
    void CollectTokens(std::vector<size_t>& out) const override;
    void Accept(CommandNodeVisitor& visitor) const override;
};

// Tuples (kind 3) and lists (kind 4): opener, elements, separators[i] after element i (or none),
// closer.
class CommandSequenceNode final : public CommandNode {
public:
    explicit CommandSequenceNode(int32_t kind) noexcept : CommandNode(kind) {}
    void CollectTokens(std::vector<size_t>& out) const override;
    void Accept(CommandNodeVisitor& visitor) const override;
    size_t open = kNoCommandToken;
    size_t close = kNoCommandToken;
    std::vector<std::unique_ptr<CommandNode>> elements;
    std::vector<size_t> separators;
};
using CommandTupleNode = CommandSequenceNode;
using CommandListNode = CommandSequenceNode;

class CommandMemberNode final : public CommandNode {
public:
    CommandMemberNode() noexcept : CommandNode(kCommandNodeMember) {}
    void CollectTokens(std::vector<size_t>& out) const override;
    void Accept(CommandNodeVisitor& visitor) const override;
    size_t key = kNoCommandToken;
    size_t colon = kNoCommandToken;
    std::unique_ptr<CommandNode> value;
};

class CommandStructureNode final : public CommandNode {
public:
    CommandStructureNode() noexcept : CommandNode(kCommandNodeStructure) {}
    void CollectTokens(std::vector<size_t>& out) const override;
    void Accept(CommandNodeVisitor& visitor) const override;
    size_t open = kNoCommandToken;
    size_t close = kNoCommandToken;
    std::vector<std::unique_ptr<CommandMemberNode>> members;
    std::vector<size_t> separators;
};

class CommandCallNode final : public CommandNode {
public:
    CommandCallNode() noexcept : CommandNode(kCommandNodeCall) {}
    void CollectTokens(std::vector<size_t>& out) const override;
    void Accept(CommandNodeVisitor& visitor) const override;
    size_t name = kNoCommandToken;
    std::vector<std::unique_ptr<CommandNode>> arguments;
};

// The parsed line: the source text, every token (synthetic ones appended after the end token) and
// the root call node.
class CommandLine {
public:
    std::string source;
    CommandTokenList tokens;
    std::unique_ptr<CommandCallNode> root;

    const CommandToken& Token(size_t index) const { return tokens[index]; }
    std::string_view TokenText(size_t index) const { return tokens[index].Text(source); }
    // The source from `offset` to the end of the line.
    std::string_view TextFrom(uint32_t offset) const {
        return offset <= source.size() ? std::string_view(source).substr(offset) : std::string_view();
    }
    // The command name ("" when the line has none).
    std::string_view Name() const { return root != nullptr ? TokenText(root->name) : std::string_view(); }
};

// Nesting deeper than this makes the opener a stray token (a syntax error): parsing, checking and
// binding recurse per level.
inline constexpr size_t kCommandMaxDepth = 128;

// Tokenizes and parses; never fails.
CommandLine ParseCommandLine(std::string_view text);

// Walks a parse tree in source order. Every operation does nothing unless overridden.
class CommandNodeVisitor {
public:
    virtual ~CommandNodeVisitor() = default;
    virtual void VisitToken(const CommandLine&, size_t) {}
    virtual void VisitScalar(const CommandLine&, const CommandScalarNode&) {}
    virtual void VisitMissing(const CommandLine&, const CommandMissingNode&) {}
    virtual void VisitTokenRun(const CommandLine&, const CommandTokenRunNode&) {}
    virtual void BeginCall(const CommandCallNode&) {}
    virtual void BeforeArgument(const CommandCallNode&, size_t) {}
    virtual void AfterArgument(const CommandCallNode&, size_t) {}
    virtual void EndCall(const CommandCallNode&) {}
    virtual void BeginSequence(const CommandSequenceNode&) {}
    virtual void BeforeElement(const CommandSequenceNode&, size_t) {}
    virtual void AfterElement(const CommandSequenceNode&, size_t) {}
    virtual void EndSequence(const CommandSequenceNode&) {}
    virtual void BeginStructure(const CommandStructureNode&) {}
    virtual void BeforeMember(const CommandStructureNode&, size_t) {}
    virtual void AfterMember(const CommandStructureNode&, size_t) {}
    virtual void EndStructure(const CommandStructureNode&) {}
    virtual void Finish(const CommandLine&) {}

    // Set by CommandLine-aware traversal: the line being walked.
    const CommandLine* line = nullptr;
};

// Marks `result` failed with the first syntax error of the line; leaves it alone when there is none
// (or when it has failed already).
class CommandSyntaxChecker final : public CommandNodeVisitor {
public:
    explicit CommandSyntaxChecker(BindingResult& result) noexcept : result(result) {}
    void VisitToken(const CommandLine& line, size_t token) override;
    void VisitScalar(const CommandLine& line, const CommandScalarNode& node) override;
    void VisitMissing(const CommandLine& line, const CommandMissingNode& node) override;
    void VisitTokenRun(const CommandLine& line, const CommandTokenRunNode& node) override;

private:
    BindingResult& result;
};

// Runs the checker over a parsed line.
void CheckCommandSyntax(const CommandLine& line, BindingResult& result);

}  // namespace Vesk
