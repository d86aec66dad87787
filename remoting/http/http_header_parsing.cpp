// Header lines, header-value tokens and media-type lists.
#include "remoting/http/http_header_parsing.h"

#include <algorithm>
#include <cstdlib>

#include "foundation/system/string_utils.h"

namespace Vesk {
namespace {

bool IsBlank(char c) noexcept {
    return c == ' ' || c == '\t';
}

bool IsDelimiter(std::string_view token) noexcept {
    return token.size() == 1 && (token[0] == ',' || token[0] == ';' || token[0] == '=');
}

char LowerAscii(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && StartsWithNoCase(a, b);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) noexcept {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (LowerAscii(text[i]) != LowerAscii(prefix[i])) {
            return false;
        }
    }
    return true;
}

bool ParseHeaderLines(RemotingStringMap& map, const std::vector<std::string>& lines, size_t firstLine) {
    map.clear();
    std::string name;
    std::string value;
    bool pending = false;
    auto flush = [&]() {
        if (!pending) {
            return;
        }
        auto [position, inserted] = map.try_emplace(name, value);
        if (!inserted) {
            position->second.append(", ").append(value);
        }
        pending = false;
    };
    for (size_t index = firstLine; index < lines.size(); ++index) {
        const std::string& line = lines[index];
        if (pending && !line.empty() && IsBlank(line[0])) {
            size_t start = 0;
            while (start < line.size() && IsBlank(line[start])) {
                ++start;
            }
            value.append(" ").append(line, start, std::string::npos);
            continue;
        }
        flush();
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            return false;
        }
        name = ToLowerCopy(std::string_view(line).substr(0, colon));
        size_t start = colon + 1;
        while (start < line.size() && IsBlank(line[start])) {
            ++start;
        }
        value.assign(line, start, std::string::npos);
        pending = true;
    }
    flush();
    return true;
}

std::vector<std::string> TokenizeHeaderValue(std::string_view value) {
    std::vector<std::string> tokens;
    size_t position = 0;
    while (position < value.size()) {
        while (position < value.size() && IsBlank(value[position])) {
            ++position;
        }
        if (position >= value.size()) {
            break;
        }
        const char c = value[position];
        if (c == ',' || c == ';' || c == '=') {
            tokens.emplace_back(1, c);
            ++position;
            continue;
        }
        size_t end = position;
        while (end < value.size() && value[end] != ',' && value[end] != ';' && value[end] != '=') {
            ++end;
        }
        size_t last = end;
        while (last > position && IsBlank(value[last - 1])) {
            --last;
        }
        if (last > position) {
            tokens.emplace_back(value.substr(position, last - position));
        }
        position = end;
    }
    return tokens;
}

const std::string* HttpMediaType::Parameter(std::string_view name) const {
    for (const auto& [key, text] : parameters) {
        if (key == name) {
            return &text;
        }
    }
    return nullptr;
}

std::vector<HttpMediaType> ParseMediaTypeList(std::string_view value) {
    const std::vector<std::string> tokens = TokenizeHeaderValue(value);
    std::vector<HttpMediaType> list;
    size_t index = 0;
    while (index < tokens.size()) {
        if (IsDelimiter(tokens[index])) {
            ++index;  // a stray delimiter where a type belongs
            continue;
        }
        HttpMediaType media;
        media.type = ToLowerCopy(tokens[index++]);
        while (index < tokens.size() && tokens[index] == ";") {
            ++index;
            if (index >= tokens.size() || IsDelimiter(tokens[index])) {
                continue;
            }
            std::string name = ToLowerCopy(tokens[index++]);
            std::string parameterValue;
            if (index < tokens.size() && tokens[index] == "=") {
                ++index;
                if (index < tokens.size() && !IsDelimiter(tokens[index])) {
                    parameterValue = tokens[index++];
                }
            }
            if (name == "q") {
                media.quality = std::strtod(parameterValue.c_str(), nullptr);
            }
            media.parameters.emplace_back(std::move(name), std::move(parameterValue));
        }
        if (index < tokens.size() && tokens[index] == ",") {
            ++index;
        }
        list.push_back(std::move(media));
    }
    return list;
}

std::vector<HttpMediaType> ParseAcceptHeader(std::string_view value) {
    std::vector<HttpMediaType> list = ParseMediaTypeList(value);
    std::stable_sort(list.begin(), list.end(), [](const HttpMediaType& a, const HttpMediaType& b) {
        if (a.quality != b.quality) {
            return a.quality > b.quality;
        }
        const bool aWildStart = !a.type.empty() && a.type.front() == '*';
        const bool bWildStart = !b.type.empty() && b.type.front() == '*';
        if (aWildStart != bWildStart) {
            return !aWildStart;
        }
        const bool aWildEnd = !a.type.empty() && a.type.back() == '*';
        const bool bWildEnd = !b.type.empty() && b.type.back() == '*';
        if (aWildEnd != bWildEnd) {
            return !aWildEnd;
        }
        return a.type < b.type;
    });
    return list;
}

}  // namespace Vesk
