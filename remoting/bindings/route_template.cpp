// Route templates: the regular-expression text, compilation, the matcher and URL coding.
//
// The matcher backtracks over template items with an explicit stack (never recursing per
// character) and remembers which (item, position) states failed, so each state is explored once.
// Its captures follow the regular expression's greedy rules: a variable takes the longest text that
// still lets the rest match.
#include "remoting/bindings/route_template.h"

#include "foundation/encodings.h"

namespace Vesk {

namespace {

bool IsRegexSpecial(char c) {
    switch (c) {
        case '^':
        case '$':
        case '.':
        case '*':
        case '+':
        case '?':
        case '(':
        case ')':
        case '[':
        case ']':
        case '|':
        case '\\':
            return true;
        default:
            return false;
    }
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return 16;
}

// What "." of the equivalent expression does not match.
bool IsLineTerminator(char c) {
    return c == '\n' || c == '\r';
}

bool HasDotDotSegment(std::string_view value) {
    size_t start = 0;
    while (start <= value.size()) {
        size_t end = value.find('/', start);
        if (end == std::string_view::npos) {
            end = value.size();
        }
        if (value.substr(start, end - start) == "..") {
            return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

std::string RouteTemplateParser(std::string_view routeTemplate, std::vector<RouteVariable>& variables) {
    std::string expression;
    expression.reserve(routeTemplate.size() + 16);
    bool inVariable = false;
    RouteVariable current;
    for (char c : routeTemplate) {
        if (!inVariable) {
            if (c == '{') {
                inVariable = true;
                current = RouteVariable{};
            } else {
                if (IsRegexSpecial(c)) {
                    expression.push_back('\\');
                }
                expression.push_back(c);
            }
            continue;
        }
        if (c == '}') {
            switch (current.kind) {
                case kRouteVariableRest:
                    expression.append("(.*)");
                    break;
                case kRouteVariableFragment:
                    expression.append("#(.*)");
                    break;
                default:
                    expression.append("([^/]*)");
                    break;
            }
            variables.push_back(std::move(current));
            current = RouteVariable{};
            inVariable = false;
        } else if (current.name.empty() && current.kind == kRouteVariableSegment && c == '+') {
            current.kind = kRouteVariableRest;
        } else if (current.name.empty() && current.kind == kRouteVariableSegment && c == '#') {
            current.kind = kRouteVariableFragment;
        } else {
            current.name.push_back(c);
        }
    }
    return expression;
}

std::string UrlDecode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            decoded.push_back(' ');
        } else if (c == '%') {
            if (text.size() - i > 2) {
                const int high = HexValue(text[i + 1]);
                const int low = HexValue(text[i + 2]);
                decoded.push_back(static_cast<char>(((high << 4) | low) & 0xFF));
                i += 2;
            }
            // A "%" near the end is dropped; what follows is decoded as usual.
        } else {
            decoded.push_back(c);
        }
    }
    return decoded;
}

std::string UrlEncode(std::string_view text, bool encodeSlash) {
    return PercentEncode(text, !encodeSlash);
}

bool RouteTemplate::Compile(std::string_view routeTemplate) {
    valid = false;
    text = routeTemplate;
    prefix.clear();
    items.clear();
    variables.clear();

    const size_t open = routeTemplate.find('{');
    prefix = routeTemplate.substr(0, open == std::string_view::npos ? routeTemplate.size() : open);
    if (open == std::string_view::npos) {
        valid = prefix.find('}') == std::string::npos;
        return valid;
    }
    if (prefix.find('}') != std::string::npos) {
        return false;
    }
    std::string_view rest = routeTemplate.substr(open);
    size_t i = 0;
    while (i < rest.size()) {
        if (rest[i] == '}') {
            return false;
        }
        if (rest[i] != '{') {
            size_t end = rest.find_first_of("{}", i);
            if (end == std::string_view::npos) {
                end = rest.size();
            }
            Item literal;
            literal.literal = rest.substr(i, end - i);
            items.push_back(std::move(literal));
            i = end;
            continue;
        }
        const size_t close = rest.find('}', i + 1);
        if (close == std::string_view::npos) {
            return false;
        }
        std::string_view body = rest.substr(i + 1, close - i - 1);
        if (body.find('{') != std::string_view::npos) {
            return false;
        }
        RouteVariable variable;
        if (!body.empty() && (body.front() == '+' || body.front() == '#')) {
            variable.kind = body.front() == '+' ? kRouteVariableRest : kRouteVariableFragment;
            body.remove_prefix(1);
        }
        variable.name = body;
        Item item;
        item.isVariable = true;
        item.kind = variable.kind;
        item.variable = variables.size();
        items.push_back(std::move(item));
        variables.push_back(std::move(variable));
        i = close + 1;
    }
    valid = true;
    return true;
}

RouteTemplate::MatchOutcome RouteTemplate::Match(std::string_view path,
                                                 std::unordered_map<std::string, std::string>& parameters,
                                                 std::string* error) const {
    if (!valid) {
        return MatchOutcome::NoMatch;
    }
    if (variables.empty()) {
        return path == text ? MatchOutcome::Matched : MatchOutcome::NoMatch;
    }
    if (path.substr(0, prefix.size()) != prefix) {
        return MatchOutcome::NoMatch;
    }
    const std::string_view subject = path.substr(prefix.size());
    const size_t n = subject.size();
    const size_t k = items.size();

    // One frame per item on the current match attempt. For a variable, `length` is the length it
    // takes now; backtracking shortens it.
    struct Frame {
        size_t item;
        size_t start;      // where the item begins in the subject
        size_t valueFrom;  // where the captured value begins (after "#" for fragments)
        size_t length;
    };
    std::vector<Frame> stack;
    stack.reserve(k);
    std::vector<bool> failed((k + 1) * (n + 1), false);
    auto failedAt = [&](size_t item, size_t position) { return failed[item * (n + 1) + position]; };
    auto markFailed = [&](size_t item, size_t position) { failed[item * (n + 1) + position] = true; };

    size_t item = 0;
    size_t position = 0;
    bool matched = false;
    bool advance = true;  // false: the last step failed, backtrack
    for (;;) {
        if (advance) {
            if (item == k) {
                if (position == n) {
                    matched = true;
                    break;
                }
                advance = false;
            } else if (failedAt(item, position)) {
                advance = false;
            } else if (!items[item].isVariable) {
                const std::string& literal = items[item].literal;
                if (subject.substr(position, literal.size()) == literal) {
                    stack.push_back(Frame{item, position, position, literal.size()});
                    position += literal.size();
                    ++item;
                } else {
                    markFailed(item, position);
                    advance = false;
                }
            } else {
                size_t valueFrom = position;
                if (items[item].kind == kRouteVariableFragment) {
                    if (position >= n || subject[position] != '#') {
                        markFailed(item, position);
                        advance = false;
                        continue;
                    }
                    ++valueFrom;
                }
                size_t end = valueFrom;
                if (items[item].kind == kRouteVariableSegment) {
                    while (end < n && subject[end] != '/') {
                        ++end;
                    }
                } else {
                    while (end < n && !IsLineTerminator(subject[end])) {
                        ++end;
                    }
                }
                stack.push_back(Frame{item, position, valueFrom, end - valueFrom});
                position = end;
                ++item;
            }
            continue;
        }
        // Backtrack: shorten the innermost variable that can still give, failing exhausted states.
        if (stack.empty()) {
            break;
        }
        Frame& top = stack.back();
        if (items[top.item].isVariable && top.length > 0) {
            --top.length;
            item = top.item + 1;
            position = top.valueFrom + top.length;
            advance = true;
        } else {
            markFailed(top.item, top.start);
            stack.pop_back();
        }
    }
    if (!matched) {
        return MatchOutcome::NoMatch;
    }

    std::vector<std::pair<size_t, std::string>> decoded;
    decoded.reserve(variables.size());
    for (const Frame& frame : stack) {
        if (!items[frame.item].isVariable) {
            continue;
        }
        const size_t index = items[frame.item].variable;
        std::string value = UrlDecode(subject.substr(frame.valueFrom, frame.length));
        if (value.find('\0') != std::string::npos) {
            if (error != nullptr) {
                *error = "Path parameter '" + variables[index].name + "' contains a NUL byte.";
            }
            return MatchOutcome::Refused;
        }
        if (HasDotDotSegment(value)) {
            if (error != nullptr) {
                *error = "Path parameter '" + variables[index].name + "' contains a '..' segment.";
            }
            return MatchOutcome::Refused;
        }
        decoded.emplace_back(index, std::move(value));
    }
    for (auto& [index, value] : decoded) {
        parameters[variables[index].name] = std::move(value);
    }
    return MatchOutcome::Matched;
}

}  // namespace Vesk
