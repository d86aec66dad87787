// Console text syntax: tokenizer, error-tolerant recursive-descent parser, tree walks and the
// syntax check.
#include "remoting/bindings/command_syntax.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/logging/format.h"
#include "foundation/values/binding_result.h"

namespace Vesk {

namespace {

bool IsDelimiter(const std::string_view text, size_t position) {
    return position >= text.size() || std::strchr(" ()[]{},:", text[position]) != nullptr ||
           text[position] == '\0';
}

bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsIdentifierCharacter(char c) {
    return IsLetter(c) || IsDigit(c) || c == '_' || c == '-';
}

bool MatchesWordNoCase(std::string_view text, size_t position, std::string_view word) {
    if (text.size() - position < word.size()) {
        return false;
    }
    for (size_t i = 0; i < word.size(); ++i) {
        char c = text[position + i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != word[i]) {
            return false;
        }
    }
    return true;
}

size_t NextDelimiter(std::string_view text, size_t position) {
    while (!IsDelimiter(text, position)) {
        ++position;
    }
    return position;
}

// How far strtoll (base 0) reads from `text` (which must be NUL-terminated); 0 when no digit.
size_t IntegerLength(const char* text) {
    char* end = nullptr;
    errno = 0;
    (void)std::strtoll(text, &end, 0);
    return end != nullptr ? static_cast<size_t>(end - text) : 0;
}

size_t FloatLength(const char* text) {
    char* end = nullptr;
    (void)std::strtod(text, &end);
    return end != nullptr ? static_cast<size_t>(end - text) : 0;
}

class Tokenizer {
public:
    explicit Tokenizer(std::string_view text) : text(text), owned(text) { tokens.reserve(128); }

    CommandTokenList Run() {
        size_t position = 0;
        while (position < text.size() && text[position] == ' ') {
            ++position;
        }
        const uint32_t leadingSpaces = static_cast<uint32_t>(position);
        while (position < text.size()) {
            const char c = text[position];
            if (c == ' ') {
                ++position;
                continue;
            }
            if (c == '"' || c == '\'') {
                size_t end = position + 1;
                while (end < text.size() && text[end] != c) {
                    if (c == '"' && text[end] == '\\' && end + 1 < text.size()) {
                        ++end;
                    }
                    ++end;
                }
                end = end < text.size() ? end + 1 : text.size();
                Add(c == '"' ? kCommandTokenString : kCommandTokenBlob, position, end);
                position = end;
                continue;
            }
            if (const int32_t kind = PunctuationKind(c); kind != kCommandTokenNone) {
                Add(kind, position, position + 1);
                ++position;
                continue;
            }
            if (c == '+' || c == '-' || IsDigit(c)) {
                const char* start = owned.c_str() + position;
                const size_t sign = (c == '+' || c == '-') ? 1 : 0;
                const size_t integer = IntegerLength(start);
                const char after = position + integer < text.size() ? text[position + integer] : '\0';
                if (integer > sign && after != '.' && after != 'e' && after != 'E' && after != 'p' && after != 'P') {
                    const size_t end = NextDelimiter(text, position);
                    Add(kCommandTokenInteger, position, end);
                    position = end;
                    continue;
                }
                if (FloatLength(start) > sign) {
                    const size_t end = NextDelimiter(text, position);
                    Add(kCommandTokenFloat, position, end);
                    position = end;
                    continue;
                }
                Unrecognised(position);
                ++position;
                continue;
            }
            if (c == 'T' || c == 't' || c == 'F' || c == 'f') {
                const std::string_view word = (c == 'T' || c == 't') ? "true" : "false";
                if (MatchesWordNoCase(text, position, word) && IsDelimiter(text, position + word.size())) {
                    Add(kCommandTokenBoolean, position, position + word.size());
                    position += word.size();
                    continue;
                }
            }
            if (IsLetter(c)) {
                size_t end = position + 1;
                while (end < text.size() && IsIdentifierCharacter(text[end])) {
                    ++end;
                }
                Add(kCommandTokenIdentifier, position, end);
                position = end;
                continue;
            }
            if (c == '\x16') {
                size_t end = position + 1;
                if (end < text.size() && IsLetter(text[end])) {
                    ++end;
                    while (end < text.size() && IsIdentifierCharacter(text[end])) {
                        ++end;
                    }
                }
                if (!tokens.empty()) {
                    tokens.back().trailing = CommandTrivia{2, static_cast<uint32_t>(position), static_cast<uint32_t>(end)};
                }
                CommandToken marker;
                marker.kind = kCommandTokenUnrecognised;
                marker.start = marker.end = static_cast<uint32_t>(end);
                marker.synthetic = true;
                tokens.push_back(marker);
                position = end;
                continue;
            }
            Unrecognised(position);
            ++position;
        }
        Add(kCommandTokenEnd, text.size(), text.size());
        tokens.front().leading = CommandTrivia{1, 0, leadingSpaces};
        return std::move(tokens);
    }

private:
    static int32_t PunctuationKind(char c) {
        switch (c) {
            case '(':
                return kCommandTokenOpenParen;
            case ')':
                return kCommandTokenCloseParen;
            case '[':
                return kCommandTokenOpenBracket;
            case ']':
                return kCommandTokenCloseBracket;
            case '{':
                return kCommandTokenOpenBrace;
            case '}':
                return kCommandTokenCloseBrace;
            case ':':
                return kCommandTokenColon;
            case ',':
                return kCommandTokenComma;
            case '_':
                return kCommandTokenUnderscore;
            default:
                return kCommandTokenNone;
        }
    }

    void Unrecognised(size_t position) {
        if (!tokens.empty() && tokens.back().kind == kCommandTokenUnrecognised) {
            return;
        }
        Add(kCommandTokenUnrecognised, position, position, true);
    }

    void Add(int32_t kind, size_t start, size_t end, bool synthetic = false) {
        if (!tokens.empty() && tokens.back().end < start && tokens.back().trailing.kind != 2) {
            tokens.back().trailing = CommandTrivia{1, tokens.back().end, static_cast<uint32_t>(start)};
        }
        CommandToken token;
        token.kind = kind;
        token.start = static_cast<uint32_t>(start);
        token.end = static_cast<uint32_t>(end);
        token.synthetic = synthetic;
        tokens.push_back(token);
    }

    std::string_view text;
    std::string owned;  // NUL-terminated copy for the C number readers
    CommandTokenList tokens;
};

class Parser {
public:
    explicit Parser(CommandLine& line) : line(line) {}

    std::unique_ptr<CommandCallNode> ParseCommand() {
        auto call = std::make_unique<CommandCallNode>();
        if (Current().kind == kCommandTokenIdentifier) {
            call->name = Consume(call.get());
        } else {
            call->name = Synthetic(kCommandTokenIdentifier, Current().start, call.get());
        }
        while (Current().kind != kCommandTokenEnd) {
            std::unique_ptr<CommandNode> value = ParseCommandValue({}, call.get(), 0);
            call->arguments.push_back(std::move(value));
        }
        auto run = std::make_unique<CommandTokenRunNode>();
        while (position < endIndex + 1) {
            run->tokens.push_back(Consume(run.get()));
        }
        run->parent = call.get();
        call->trailing = std::move(run);
        return call;
    }

private:
    struct Terminators {
        int32_t first = kCommandTokenNone;
        int32_t second = kCommandTokenNone;
        bool Contains(int32_t kind) const { return kind != kCommandTokenNone && (kind == first || kind == second); }
    };

    const CommandToken& Current() const { return line.tokens[position]; }

    size_t Consume(CommandNode* owner) {
        line.tokens[position].owner = owner;
        return position++;
    }

    size_t Synthetic(int32_t kind, uint32_t at, CommandNode* owner) {
        CommandToken token;
        token.kind = kind;
        token.start = token.end = at;
        token.synthetic = true;
        token.owner = owner;
        line.tokens.push_back(token);
        return line.tokens.size() - 1;
    }

    std::unique_ptr<CommandNode> ParseCommandValue(Terminators terminators, CommandNode* parent, size_t depth) {
        std::unique_ptr<CommandTokenRunNode> skipped;
        std::unique_ptr<CommandNode> node;
        for (;;) {
            const int32_t kind = Current().kind;
            if (kind == kCommandTokenEnd || terminators.Contains(kind)) {
                node = std::make_unique<CommandMissingNode>();
                break;
            }
            if (kind >= kCommandTokenIdentifier && kind <= kCommandTokenUnderscore) {
                auto scalar = std::make_unique<CommandScalarNode>();
                scalar->token = Consume(scalar.get());
                node = std::move(scalar);
                break;
            }
            const bool opener =
                kind == kCommandTokenOpenParen || kind == kCommandTokenOpenBracket || kind == kCommandTokenOpenBrace;
            if (opener && depth < kCommandMaxDepth) {
                if (kind == kCommandTokenOpenBrace) {
                    node = ParseCommandStructure(depth + 1);
                } else {
                    node = ParseCommandSequence(kind, depth + 1);
                }
                break;
            }
            if (skipped == nullptr) {
                skipped = std::make_unique<CommandTokenRunNode>();
            }
            skipped->tokens.push_back(Consume(skipped.get()));
        }
        node->parent = parent;
        if (skipped != nullptr) {
            skipped->parent = node.get();
            node->skipped = std::move(skipped);
        }
        return node;
    }

    // End of the last token of the sequence read so far (its last element or separator), else of
    // the opener.
    uint32_t EndOfSoFar(const CommandNode& node, size_t opener) const {
        std::vector<size_t> tokens;
        node.CollectTokens(tokens);
        uint32_t end = line.tokens[opener].end;
        for (size_t index : tokens) {
            if (index != kNoCommandToken && line.tokens[index].end > end) {
                end = line.tokens[index].end;
            }
        }
        return end;
    }

    std::unique_ptr<CommandNode> ParseCommandSequence(int32_t openKind, size_t depth) {
        const int32_t closeKind = openKind == kCommandTokenOpenParen ? kCommandTokenCloseParen : kCommandTokenCloseBracket;
        auto sequence = std::make_unique<CommandSequenceNode>(
            openKind == kCommandTokenOpenParen ? kCommandNodeTuple : kCommandNodeList);
        sequence->open = Consume(sequence.get());
        bool elementSinceSeparator = false;
        bool lastWasSeparator = false;
        while (Current().kind != kCommandTokenEnd) {
            const int32_t kind = Current().kind;
            if (kind == closeKind) {
                sequence->close = Consume(sequence.get());
                break;
            }
            if (kind == kCommandTokenComma) {
                if (!elementSinceSeparator) {
                    AddElement(*sequence, std::make_unique<CommandMissingNode>());
                }
                sequence->separators.back() = Consume(sequence.get());
                elementSinceSeparator = false;
                lastWasSeparator = true;
                continue;
            }
            if (elementSinceSeparator) {
                sequence->separators.back() = Synthetic(kCommandTokenComma, Current().start, sequence.get());
            }
            AddElement(*sequence, ParseCommandValue({kCommandTokenComma, closeKind}, sequence.get(), depth));
            elementSinceSeparator = true;
            lastWasSeparator = false;
        }
        if (sequence->close == kNoCommandToken) {
            if (lastWasSeparator) {
                AddElement(*sequence, std::make_unique<CommandMissingNode>());
            }
            sequence->close = Synthetic(closeKind, EndOfSoFar(*sequence, sequence->open), sequence.get());
        } else if (lastWasSeparator) {
            // A trailing separator before the closer: a missing last element.
            AddElement(*sequence, std::make_unique<CommandMissingNode>());
        }
        return sequence;
    }

    static void AddElement(CommandSequenceNode& sequence, std::unique_ptr<CommandNode> element) {
        element->parent = &sequence;
        sequence.elements.push_back(std::move(element));
        sequence.separators.push_back(kNoCommandToken);
    }

    std::unique_ptr<CommandMemberNode> MakeMissingCommandMember(uint32_t at, CommandStructureNode* parent) {
        auto member = std::make_unique<CommandMemberNode>();
        member->key = Synthetic(kCommandTokenIdentifier, at, member.get());
        member->colon = Synthetic(kCommandTokenColon, at, member.get());
        member->value = std::make_unique<CommandMissingNode>();
        member->value->parent = member.get();
        member->parent = parent;
        return member;
    }

    void AddMember(CommandStructureNode& structure, std::unique_ptr<CommandMemberNode> member) {
        member->parent = &structure;
        structure.members.push_back(std::move(member));
        structure.separators.push_back(kNoCommandToken);
    }

    std::unique_ptr<CommandNode> ParseCommandStructure(size_t depth) {
        auto structure = std::make_unique<CommandStructureNode>();
        structure->open = Consume(structure.get());
        bool memberSinceSeparator = false;
        bool lastWasSeparator = false;
        uint32_t lastSeparatorEnd = line.tokens[structure->open].end;
        while (Current().kind != kCommandTokenEnd) {
            const int32_t kind = Current().kind;
            if (kind == kCommandTokenCloseBrace) {
                structure->close = Consume(structure.get());
                break;
            }
            if (kind == kCommandTokenComma) {
                if (!memberSinceSeparator) {
                    AddMember(*structure, MakeMissingCommandMember(lastSeparatorEnd, structure.get()));
                }
                structure->separators.back() = Consume(structure.get());
                lastSeparatorEnd = line.tokens[structure->separators.back()].end;
                memberSinceSeparator = false;
                lastWasSeparator = true;
                continue;
            }
            if (memberSinceSeparator) {
                structure->separators.back() = Synthetic(kCommandTokenComma, Current().start, structure.get());
            }
            auto member = std::make_unique<CommandMemberNode>();
            if (kind == kCommandTokenIdentifier || kind == kCommandTokenString) {
                member->key = Consume(member.get());
            } else {
                member->key = Synthetic(kCommandTokenString, Current().start, member.get());
            }
            if (Current().kind == kCommandTokenColon) {
                member->colon = Consume(member.get());
            } else {
                member->colon = Synthetic(kCommandTokenColon, Current().start, member.get());
            }
            member->value = ParseCommandValue({kCommandTokenComma, kCommandTokenCloseBrace}, member.get(), depth);
            AddMember(*structure, std::move(member));
            memberSinceSeparator = true;
            lastWasSeparator = false;
        }
        if (lastWasSeparator) {
            AddMember(*structure, MakeMissingCommandMember(lastSeparatorEnd, structure.get()));
        }
        if (structure->close == kNoCommandToken) {
            structure->close =
                Synthetic(kCommandTokenCloseBrace, EndOfSoFar(*structure, structure->open), structure.get());
        }
        return structure;
    }

    CommandLine& line;
    size_t position = 0;

public:
    size_t endIndex = 0;
};

void AppendRun(const CommandTokenRunNode* run, std::vector<size_t>& out) {
    if (run != nullptr) {
        out.insert(out.end(), run->tokens.begin(), run->tokens.end());
    }
}

void Push(std::vector<size_t>& out, size_t token) {
    if (token != kNoCommandToken) {
        out.push_back(token);
    }
}

}  // namespace

const char* CommandTokenKindName(int32_t kind) noexcept {
    static const char* const kNames[] = {"token", "identifier", "string", "integer", "float", "boolean",
                                         "blob",  "_",          "(",      ")",       "[",     "]",
                                         "{",     "}",          ":",      ",",       "token", "token"};
    return kind >= 0 && kind <= kCommandTokenEnd ? kNames[kind] : "token";
}

bool CommandToken::IsValidString(std::string_view source) const {
    const std::string_view text = Text(source);
    if (text.empty()) {
        return true;
    }
    if (text.front() == '"' || text.back() == '"') {
        return text.size() >= 2 && text.back() == text.front();
    }
    return true;
}

bool CommandToken::IsValidInteger(std::string_view source) const {
    const std::string text(Text(source));
    return !text.empty() && IntegerLength(text.c_str()) == text.size();
}

bool CommandToken::IsValidFloat(std::string_view source) const {
    const std::string text(Text(source));
    return !text.empty() && FloatLength(text.c_str()) == text.size();
}

bool CommandToken::IsValidBlob(std::string_view source) const {
    const std::string_view text = Text(source);
    if (text.size() < 2 || text.front() != '\'' || text.back() != '\'') {
        return false;
    }
    for (char c : text.substr(1, text.size() - 2)) {
        if (!(IsLetter(c) || IsDigit(c) || c == '+' || c == '/' || c == '=')) {
            return false;
        }
    }
    return true;
}

CommandTokenList TokenizeCommandLine(std::string_view text) {
    return Tokenizer(text).Run();
}

// ---- Nodes

CommandNode::~CommandNode() = default;

std::pair<uint32_t, uint32_t> CommandNode::TextRange(const CommandLine& line) const {
    std::vector<size_t> tokens;
    CollectTokens(tokens);
    if (tokens.empty()) {
        return {0, 0};
    }
    uint32_t start = line.tokens[tokens.front()].start;
    uint32_t end = line.tokens[tokens.front()].end;
    for (size_t index : tokens) {
        start = std::min(start, line.tokens[index].start);
        end = std::max(end, line.tokens[index].end);
    }
    return {start, end};
}

void CommandNode::CollectRuns(std::vector<size_t>& out, bool before) const {
    AppendRun(before ? skipped.get() : trailing.get(), out);
}

void CommandNode::AcceptRun(CommandNodeVisitor& visitor, bool before) const {
    const CommandTokenRunNode* run = before ? skipped.get() : trailing.get();
    if (run != nullptr) {
        run->Accept(visitor);
    }
}

void CommandTokenRunNode::CollectTokens(std::vector<size_t>& out) const {
    out.insert(out.end(), tokens.begin(), tokens.end());
}

void CommandTokenRunNode::Accept(CommandNodeVisitor& visitor) const {
    visitor.VisitTokenRun(*visitor.line, *this);
    for (size_t token : tokens) {
        visitor.VisitToken(*visitor.line, token);
    }
}

void CommandScalarNode::CollectTokens(std::vector<size_t>& out) const {
    CollectRuns(out, true);
    Push(out, token);
    CollectRuns(out, false);
}

void CommandScalarNode::Accept(CommandNodeVisitor& visitor) const {
    visitor.VisitScalar(*visitor.line, *this);
    AcceptRun(visitor, true);
    visitor.VisitToken(*visitor.line, token);
    AcceptRun(visitor, false);
}

void CommandMissingNode::CollectTokens(std::vector<size_t>& out) const {
    CollectRuns(out, true);
    CollectRuns(out, false);
}

void CommandMissingNode::Accept(CommandNodeVisitor& visitor) const {
    visitor.VisitMissing(*visitor.line, *this);
    AcceptRun(visitor, true);
    AcceptRun(visitor, false);
}

void CommandSequenceNode::CollectTokens(std::vector<size_t>& out) const {
    CollectRuns(out, true);
    Push(out, open);
    for (size_t i = 0; i < elements.size(); ++i) {
        elements[i]->CollectTokens(out);
        Push(out, separators[i]);
    }
    Push(out, close);
    CollectRuns(out, false);
}

void CommandSequenceNode::Accept(CommandNodeVisitor& visitor) const {
    visitor.BeginSequence(*this);
    AcceptRun(visitor, true);
    visitor.VisitToken(*visitor.line, open);
    for (size_t i = 0; i < elements.size(); ++i) {
        visitor.BeforeElement(*this, i);
        elements[i]->Accept(visitor);
        visitor.AfterElement(*this, i);
        if (separators[i] != kNoCommandToken) {
            visitor.VisitToken(*visitor.line, separators[i]);
        }
    }
    visitor.VisitToken(*visitor.line, close);
    AcceptRun(visitor, false);
    visitor.EndSequence(*this);
}

void CommandMemberNode::CollectTokens(std::vector<size_t>& out) const {
    CollectRuns(out, true);
    Push(out, key);
    Push(out, colon);
    if (value != nullptr) {
        value->CollectTokens(out);
    }
    CollectRuns(out, false);
}

void CommandMemberNode::Accept(CommandNodeVisitor& visitor) const {
    AcceptRun(visitor, true);
    visitor.VisitToken(*visitor.line, key);
    visitor.VisitToken(*visitor.line, colon);
    if (value != nullptr) {
        value->Accept(visitor);
    }
    AcceptRun(visitor, false);
}

void CommandStructureNode::CollectTokens(std::vector<size_t>& out) const {
    CollectRuns(out, true);
    Push(out, open);
    for (size_t i = 0; i < members.size(); ++i) {
        members[i]->CollectTokens(out);
        Push(out, separators[i]);
    }
    Push(out, close);
    CollectRuns(out, false);
}

void CommandStructureNode::Accept(CommandNodeVisitor& visitor) const {
    visitor.BeginStructure(*this);
    AcceptRun(visitor, true);
    visitor.VisitToken(*visitor.line, open);
    for (size_t i = 0; i < members.size(); ++i) {
        visitor.BeforeMember(*this, i);
        members[i]->Accept(visitor);
        visitor.AfterMember(*this, i);
        if (separators[i] != kNoCommandToken) {
            visitor.VisitToken(*visitor.line, separators[i]);
        }
    }
    visitor.VisitToken(*visitor.line, close);
    AcceptRun(visitor, false);
    visitor.EndStructure(*this);
}

void CommandCallNode::CollectTokens(std::vector<size_t>& out) const {
    CollectRuns(out, true);
    Push(out, name);
    for (const auto& argument : arguments) {
        argument->CollectTokens(out);
    }
    CollectRuns(out, false);
}

void CommandCallNode::Accept(CommandNodeVisitor& visitor) const {
    visitor.BeginCall(*this);
    AcceptRun(visitor, true);
    visitor.VisitToken(*visitor.line, name);
    for (size_t i = 0; i < arguments.size(); ++i) {
        visitor.BeforeArgument(*this, i);
        arguments[i]->Accept(visitor);
        visitor.AfterArgument(*this, i);
    }
    AcceptRun(visitor, false);
    visitor.EndCall(*this);
}

CommandLine ParseCommandLine(std::string_view text) {
    CommandLine line;
    line.source = text;
    line.tokens = TokenizeCommandLine(line.source);
    line.tokens.reserve(line.tokens.size() + 16);
    Parser parser(line);
    parser.endIndex = line.tokens.size() - 1;
    line.root = parser.ParseCommand();
    return line;
}

// ---- Syntax check

void CommandSyntaxChecker::VisitToken(const CommandLine& line, size_t token) {
    if (!result.ok || token == kNoCommandToken) {
        return;
    }
    const CommandToken& record = line.Token(token);
    if (record.synthetic) {
        result.Fail(FormatStdString("Expected %1 near: %2", CommandTokenKindName(record.kind),
                                    std::string(line.TextFrom(record.start))));
    }
}

void CommandSyntaxChecker::VisitScalar(const CommandLine& line, const CommandScalarNode& node) {
    if (!result.ok) {
        return;
    }
    const CommandToken& token = line.Token(node.token);
    const std::string text(token.Text(line.source));
    const char* message = nullptr;
    switch (token.kind) {
        case kCommandTokenIdentifier: {
            const uint32_t start = token.leading.kind != 0 ? token.leading.start : token.start;
            const uint32_t end = token.trailing.kind != 0 ? token.trailing.end : token.end;
            if (start == end) {
                message = "Invalid identifier value: %1";
            }
            break;
        }
        case kCommandTokenString:
            message = token.IsValidString(line.source) ? nullptr : "Invalid string value: %1";
            break;
        case kCommandTokenInteger:
            message = token.IsValidInteger(line.source) ? nullptr : "Invalid integer value: %1";
            break;
        case kCommandTokenFloat:
            message = token.IsValidFloat(line.source) ? nullptr : "Invalid float value: %1";
            break;
        case kCommandTokenBlob:
            message = token.IsValidBlob(line.source) ? nullptr : "Invalid blob value: %1";
            break;
        default:
            break;
    }
    if (message != nullptr) {
        result.Fail(FormatStdString(message, text));
    }
}

void CommandSyntaxChecker::VisitMissing(const CommandLine& line, const CommandMissingNode& node) {
    if (!result.ok) {
        return;
    }
    uint32_t start = 0;
    if (node.parent != nullptr) {
        start = node.parent->TextRange(line).first;
    }
    result.Fail(FormatStdString("Missing value near: %1", std::string(line.TextFrom(start))));
}

void CommandSyntaxChecker::VisitTokenRun(const CommandLine& line, const CommandTokenRunNode& node) {
    if (!result.ok) {
        return;
    }
    if (node.tokens.size() == 1 && line.Token(node.tokens.front()).kind == kCommandTokenEnd) {
        return;
    }
    const uint32_t start = node.tokens.empty() ? 0 : line.Token(node.tokens.front()).start;
    result.Fail(FormatStdString("Syntax error near: %1", std::string(line.TextFrom(start))));
}

void CheckCommandSyntax(const CommandLine& line, BindingResult& result) {
    if (line.root == nullptr) {
        return;
    }
    CommandSyntaxChecker checker(result);
    checker.line = &line;
    line.root->Accept(checker);
    checker.Finish(line);
}

}  // namespace Vesk
