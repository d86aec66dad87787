// HTTP method and serialized-format texts, and function names derived from routes.
#include "remoting/bindings/remoting_names.h"

#include <array>

namespace Vesk {

namespace {

constexpr std::array<const char*, 8> kMethodNames = {"", "DELETE", "GET", "HEAD", "OPTIONS", "PATCH", "POST", "PUT"};

char UpperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string NameFromVerbAndPath(std::string_view verb, std::string_view path) {
    std::string text;
    text.reserve(verb.size() + path.size() + 8);
    if (!verb.empty()) {
        text.push_back(verb.front());
        for (size_t i = 1; i < verb.size(); ++i) {
            text.push_back(LowerAscii(verb[i]));
        }
        text.push_back('/');
    }
    text.append(path);

    std::string name;
    name.reserve(text.size() + 8);
    bool capitalise = true;
    for (char c : text) {
        switch (c) {
            case '{':
                name.append("By");
                capitalise = true;
                break;
            case '!':
            case '+':
            case '-':
            case '.':
            case '/':
            case '_':
                capitalise = true;
                break;
            case '}':
                break;
            default:
                name.push_back(capitalise ? UpperAscii(c) : c);
                capitalise = false;
                break;
        }
    }
    return name;
}

}  // namespace

int32_t HttpMethodFromName(std::string_view verb) {
    for (size_t method = 1; method < kMethodNames.size(); ++method) {
        std::string_view candidate = kMethodNames[method];
        if (candidate.size() != verb.size()) {
            continue;
        }
        bool same = true;
        for (size_t i = 0; i < verb.size(); ++i) {
            if (UpperAscii(verb[i]) != candidate[i]) {
                same = false;
                break;
            }
        }
        if (same) {
            return static_cast<int32_t>(method);
        }
    }
    return kHttpMethodNone;
}

const char* HttpMethodName(int32_t method) noexcept {
    return method >= kHttpMethodDelete && method <= kHttpMethodPut ? kMethodNames[static_cast<size_t>(method)] : "";
}

int32_t HttpMethodFromInt(int32_t value) noexcept {
    return value >= kHttpMethodDelete && value <= kHttpMethodOther ? value : kHttpMethodNone;
}

RemotingSerializedFormat::Type SerializedFormatFromName(std::string_view name) noexcept {
    if (name == "json") {
        return RemotingSerializedFormat::Json;
    }
    if (name == "yaml") {
        return RemotingSerializedFormat::Yaml;
    }
    if (name == "msgpack") {
        return RemotingSerializedFormat::MsgPack;
    }
    return RemotingSerializedFormat::None;
}

const char* SerializedFormatName(int32_t format) noexcept {
    switch (format) {
        case RemotingSerializedFormat::Json:
            return "json";
        case RemotingSerializedFormat::Yaml:
            return "yaml";
        case RemotingSerializedFormat::MsgPack:
            return "msgpack";
        default:
            return "";
    }
}

std::string RemotingFunctionNameFromRoute(int32_t method, std::string_view path) {
    return NameFromVerbAndPath(HttpMethodName(method), path);
}

std::string RemotingFunctionNameFromRoute(std::string_view verb, std::string_view path) {
    return NameFromVerbAndPath(verb, path);
}

}  // namespace Vesk
