// Failure values: template filling, codes, context and the text and JSON forms.
#include "foundation/failures/failure.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/system_info.h"

namespace Vesk {

namespace {

constexpr size_t kSystemErrorTextSize = 256;

// The working state of one placeholder or printf conversion.
struct FailurePlaceholder {
    std::string name;
    std::string alternative;
    std::string format;
    std::string conversion;
    bool suffix = false;
    bool silent = false;
    bool hasAlternative = false;
    bool hasFormat = false;
    bool printfConversion = false;
    bool hasConversion = false;
};

bool HasKnownSuffix(const std::string& name)
{
    static const char* const kSuffixes[] = {"_bool", "_int",  "_long", "_float",
                                            "_str",  "_time", "_ip"};
    const size_t underscore = name.rfind('_');
    if (underscore == std::string::npos)
        return false;
    const char* tail = name.c_str() + underscore;
    for (const char* suffix : kSuffixes) {
        if (std::strcmp(tail, suffix) == 0)
            return true;
    }
    return false;
}

const char* KindSuffix(FailureDetailKind kind)
{
    switch (kind) {
    case FailureDetailKind::Bool:
        return "_bool";
    case FailureDetailKind::Signed:
    case FailureDetailKind::Unsigned:
        return "_int";
    case FailureDetailKind::Double:
        return "_float";
    case FailureDetailKind::String:
        return "_str";
    default:
        return "";
    }
}

// The explicit conversion of an argument's kind, for a placeholder that must carry its position
// in the "%N$" form.
const char* KindConversion(FailureDetailKind kind)
{
    switch (kind) {
    case FailureDetailKind::Signed:
        return "lld";
    case FailureDetailKind::Unsigned:
        return "llu";
    case FailureDetailKind::Double:
        return "g";
    default:
        return "s";
    }
}

void ApplyConversion(FailurePlaceholder& placeholder, FailureDetail& argument)
{
    char text[64];
    if (placeholder.conversion == "str") {
        switch (argument.kind) {
        case FailureDetailKind::Bool:
            argument.text = argument.boolValue ? "true" : "false";
            break;
        case FailureDetailKind::Signed:
            std::snprintf(text, sizeof(text), "%lld", static_cast<long long>(argument.signedValue));
            argument.text = text;
            break;
        case FailureDetailKind::Unsigned:
            std::snprintf(text, sizeof(text), "%llu",
                          static_cast<unsigned long long>(argument.unsignedValue));
            argument.text = text;
            break;
        case FailureDetailKind::Double:
            std::snprintf(text, sizeof(text), "%f", argument.doubleValue);
            argument.text = text;
            break;
        default:
            break;
        }
        argument.kind = FailureDetailKind::String;
    } else if (placeholder.conversion == "hex") {
        if (argument.kind == FailureDetailKind::Signed ||
            argument.kind == FailureDetailKind::Unsigned) {
            std::snprintf(text, sizeof(text), "%016llX",
                          static_cast<unsigned long long>(argument.unsignedValue));
            argument.text = text;
            argument.kind = FailureDetailKind::String;
            placeholder.format = "016llX";
            placeholder.hasFormat = true;
        }
    }
}

void TrimTrailingSpace(std::string& output)
{
    while (!output.empty() &&
           (output.back() == ' ' || output.back() == '\t' || output.back() == '\n' ||
            output.back() == '\r' || output.back() == '\v' || output.back() == '\f'))
        output.pop_back();
}

// Handles one placeholder (number counts from 1). Returns the output position just after a bare
// "%N" it appended, or npos.
size_t FormatFailurePlaceholder(FailurePlaceholder& placeholder, FailureDetail* arguments,
                                size_t number, size_t argumentCount, std::string& output,
                                FailureDetailMap& detailMap)
{
    if (number == 0 || number > argumentCount)
        return std::string::npos;
    FailureDetail& argument = arguments[number - 1];

    if (placeholder.hasConversion)
        ApplyConversion(placeholder, argument);
    if (placeholder.suffix && !HasKnownSuffix(placeholder.name))
        placeholder.name += KindSuffix(argument.kind);
    if (placeholder.hasAlternative && argument.IsEmpty()) {
        output += placeholder.alternative;
        return std::string::npos;
    }
    // The argument is copied, not moved: the message is formatted from the same arguments.
    if (!placeholder.name.empty())
        detailMap[placeholder.name] = argument;
    if (placeholder.silent) {
        TrimTrailingSpace(output);
        return std::string::npos;
    }
    if (placeholder.printfConversion) {
        output += placeholder.format;
        return std::string::npos;
    }
    output += '%';
    output += std::to_string(number);
    if (placeholder.hasFormat) {
        output += '$';
        output += placeholder.format;
        return std::string::npos;
    }
    return output.size();
}

// Parses "{...}" starting after the '{'. Returns false when the template ends inside it.
bool ParsePlaceholder(const char*& p, FailurePlaceholder& placeholder)
{
    if (*p == '#') {
        placeholder.suffix = true;
        ++p;
    }
    while (*p != '\0') {
        char c = *p++;
        switch (c) {
        case '}':
            return true;
        case '!':
            placeholder.silent = true;
            continue;
        case '?':
            placeholder.hasAlternative = true;
            continue;
        case ':':
            placeholder.hasFormat = true;
            continue;
        case '@':
            placeholder.hasConversion = true;
            continue;
        case '{':
            continue;
        case '\\':
            if (*p == '\0')
                return false;
            c = *p++;
            break;
        default:
            break;
        }
        if (placeholder.hasFormat) {
            if (c != '%')
                placeholder.format += c;
        } else if (placeholder.hasConversion) {
            placeholder.conversion += c;
        } else if (placeholder.hasAlternative) {
            placeholder.alternative += c;
        } else {
            placeholder.name += c;
        }
    }
    return false;
}

}  // namespace

bool FailureDetail::IsEmpty() const
{
    switch (kind) {
    case FailureDetailKind::Bool:
        return !boolValue;
    case FailureDetailKind::Signed:
        return signedValue == 0;
    case FailureDetailKind::Unsigned:
        return unsignedValue == 0;
    case FailureDetailKind::Double:
        return doubleValue == 0.0;
    case FailureDetailKind::String:
        return text.empty();
    default:
        return true;
    }
}

void FormatFailureTemplate(const char* templateText, FailureDetail* arguments,
                           size_t argumentCount, std::string& output, FailureDetailMap& detailMap)
{
    if (templateText == nullptr)
        return;
    detailMap.reserve(detailMap.size() + argumentCount);
    size_t nextNumber = 1;
    // A bare "%N" followed by a digit or '$' would read as another number: such a placeholder is
    // rewritten into the "%N$<conversion>" form before the character is appended.
    size_t barePlaceholderEnd = std::string::npos;
    size_t bareNumber = 0;
    auto appendLiteral = [&](char c) {
        if (barePlaceholderEnd == output.size() && ((c >= '0' && c <= '9') || c == '$')) {
            output += '$';
            output += KindConversion(arguments[bareNumber - 1].kind);
        }
        barePlaceholderEnd = std::string::npos;
        output += c;
    };

    const char* p = templateText;
    while (*p != '\0') {
        const char c = *p;
        if (c == '{') {
            if (p[1] == '{') {
                appendLiteral('{');
                p += 2;
                continue;
            }
            ++p;
            FailurePlaceholder placeholder;
            if (!ParsePlaceholder(p, placeholder))
                break;
            const size_t number = nextNumber++;
            barePlaceholderEnd = FormatFailurePlaceholder(placeholder, arguments, number,
                                                          argumentCount, output, detailMap);
            bareNumber = number;
            continue;
        }
        if (c == '}') {
            appendLiteral('}');
            p += p[1] == '}' ? 2 : 1;
            continue;
        }
        if (c == '%') {
            if (p[1] == '%') {
                barePlaceholderEnd = std::string::npos;
                output += "%%";
                p += 2;
                continue;
            }
            const char* cursor = p + 1;
            char spec[64];
            size_t specLength = 0;
            size_t widthArgument = 0;
            size_t precisionArgument = 0;
            size_t argument = 0;
            size_t sequential = nextNumber;
            const bool parsed =
                ParsePrintfSpec(&cursor, spec, &specLength, &widthArgument, &precisionArgument,
                                &argument, &sequential, argumentCount);
            FailurePlaceholder placeholder;
            placeholder.printfConversion = true;
            if (parsed && widthArgument == 0 && precisionArgument == 0) {
                // The conversion is written with its position, so that it keeps its argument
                // among the positional placeholders around it.
                placeholder.format += '%';
                placeholder.format += std::to_string(argument);
                placeholder.format += '$';
                placeholder.format.append(spec + 1, specLength - 1);
            } else {
                placeholder.format.assign(p, static_cast<size_t>(cursor - p));
            }
            p = cursor;
            barePlaceholderEnd = FormatFailurePlaceholder(placeholder, arguments, argument,
                                                          argumentCount, output, detailMap);
            nextNumber = (argument != 0 ? argument : nextNumber) + 1;
            if (sequential > nextNumber)
                nextNumber = sequential;
            continue;
        }
        appendLiteral(c);
        ++p;
    }
}

std::string FormatFailureMessage(const char* templateText, FailureDetail* arguments,
                                 size_t argumentCount, FailureDetailMap& detailMap)
{
    std::string format;
    FormatFailureTemplate(templateText, arguments, argumentCount, format, detailMap);

    static const char* const kBoolTexts[2] = {"false", "true"};
    static const char* const kNoText = "";
    std::vector<const FormatArgumentType*> types(argumentCount);
    std::vector<const void*> pointers(argumentCount);
    for (size_t i = 0; i < argumentCount; ++i) {
        const FailureDetail& argument = arguments[i];
        switch (argument.kind) {
        case FailureDetailKind::Bool:
            types[i] = &kFormatCString;
            pointers[i] = &kBoolTexts[argument.boolValue ? 1 : 0];
            break;
        case FailureDetailKind::Signed:
            types[i] = &kFormatLongLong;
            pointers[i] = &argument.signedValue;
            break;
        case FailureDetailKind::Unsigned:
            types[i] = &kFormatUnsignedLongLong;
            pointers[i] = &argument.unsignedValue;
            break;
        case FailureDetailKind::Double:
            types[i] = &kFormatDouble;
            pointers[i] = &argument.doubleValue;
            break;
        case FailureDetailKind::String:
            types[i] = &kFormatStdString;
            pointers[i] = &argument.text;
            break;
        default:
            types[i] = &kFormatCString;
            pointers[i] = &kNoText;
            break;
        }
    }
    return FormatStdStringArray(format.c_str(), types.data(), pointers.data(), argumentCount);
}

Failure::Failure(std::string message) : ownedMessage(std::move(message)), borrowed(false) {}

Failure::Failure(int32_t code, std::string message)
    : ownedMessage(std::move(message)), borrowed(false)
{
    SetCode(code);
}

Failure::Failure(const Failure& other)
    : code(other.code),
      borrowedMessage(other.borrowedMessage),
      ownedMessage(other.ownedMessage),
      borrowed(other.borrowed),
      details(other.details != nullptr ? new FailureDetailMap(*other.details) : nullptr)
{
}

Failure::Failure(Failure&& other) noexcept
    : code(other.code),
      borrowedMessage(other.borrowedMessage),
      ownedMessage(std::move(other.ownedMessage)),
      borrowed(other.borrowed),
      details(other.details)
{
    other.code = 0;
    other.borrowedMessage = nullptr;
    other.ownedMessage.clear();
    other.borrowed = true;
    other.details = nullptr;
}

Failure& Failure::operator=(const Failure& other)
{
    if (this != &other) {
        Failure copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Failure& Failure::operator=(Failure&& other) noexcept
{
    if (this != &other) {
        delete details;
        code = other.code;
        borrowedMessage = other.borrowedMessage;
        ownedMessage = std::move(other.ownedMessage);
        borrowed = other.borrowed;
        details = other.details;
        other.code = 0;
        other.borrowedMessage = nullptr;
        other.ownedMessage.clear();
        other.borrowed = true;
        other.details = nullptr;
    }
    return *this;
}

void Failure::DestroyDetails()
{
    delete details;
    details = nullptr;
}

void Failure::SetOwnedMessage(std::string text)
{
    ownedMessage = std::move(text);
    borrowedMessage = nullptr;
    borrowed = false;
}

void Failure::FillTemplate(const char* templateText, FailureDetail* arguments,
                           size_t argumentCount)
{
    SetOwnedMessage(FormatFailureMessage(templateText, arguments, argumentCount, GetDetailMap()));
}

Failure Failure::FromPlatformError(int32_t errorCode, const std::string& context)
{
    char text[kSystemErrorTextSize];
    FormatSystemError(static_cast<uint32_t>(errorCode), text, sizeof(text));
    Failure failure(context.empty() ? std::string(text) : context + ": " + text);
    failure.SetCode(errorCode);
    failure.SetDetail("platformErrorCode_int", errorCode);
    return failure;
}

Failure Failure::FromLastError(const std::string& context)
{
    const int errorCode = errno;
    return FromPlatformError(errorCode, context);
}

void Failure::SetCode(int32_t newCode)
{
    code = newCode;
    FailureDetailMap& map = GetDetailMap();
    if (newCode != 0)
        map["failureCode_int"] = FailureDetail(static_cast<int64_t>(newCode));
    else
        map.erase("failureCode_int");
}

Failure& Failure::AddContext(const std::string& context)
{
    if (!HasMessage())
        SetOwnedMessage(context);
    else
        SetOwnedMessage(FormatStdString("%1: %2", context, std::string(GetMessage())));
    return *this;
}

Failure& Failure::AddContextTemplate(const char* templateText, FailureDetail* arguments,
                                     size_t argumentCount)
{
    return AddContext(FormatFailureMessage(templateText, arguments, argumentCount, GetDetailMap()));
}

void Failure::SetDetail(const char* name, int64_t value)
{
    GetDetailMap()[name] = FailureDetail(value);
}

FailureDetailMap& Failure::GetDetailMap()
{
    if (details == nullptr) {
        details = new FailureDetailMap(8);
        details->max_load_factor(1.0f);
    }
    return *details;
}

const FailureDetailMap& Failure::GetDetails() const
{
    static const FailureDetailMap kEmpty;
    return details != nullptr ? *details : kEmpty;
}

void Failure::AddDetails(FailureDetailMap&& entries)
{
    FailureDetailMap& map = GetDetailMap();
    for (auto& [name, detail] : entries)
        map[name] = std::move(detail);
    entries.clear();
}

std::string Failure::ToString() const
{
    if (!HasMessage())
        return std::string();
    const FailureDetailMap& map = GetDetails();
    if (map.empty() || (map.size() == 1 && map.begin()->first == "errorFields_int")) {
        if (code == 0)
            return GetMessage();
        char suffix[32];
        std::snprintf(suffix, sizeof(suffix), " (%i)", code);
        return std::string(GetMessage()) + suffix;
    }

    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("message");
    writer.String(GetMessage());
    for (const auto& [name, detail] : map) {
        writer.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
        switch (detail.kind) {
        case FailureDetailKind::Bool:
            writer.Bool(detail.boolValue);
            break;
        case FailureDetailKind::Signed:
            writer.Int64(detail.signedValue);
            break;
        case FailureDetailKind::Unsigned:
            writer.Uint64(detail.unsignedValue);
            break;
        case FailureDetailKind::Double:
            // JSON has no infinities or NaN: those are written as null.
            if (std::isfinite(detail.doubleValue))
                writer.Double(detail.doubleValue);
            else
                writer.Null();
            break;
        case FailureDetailKind::String:
            writer.String(detail.text.data(), static_cast<rapidjson::SizeType>(detail.text.size()));
            break;
        default:
            writer.Null();
            break;
        }
    }
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

namespace {

int32_t FormatFailureValue(FormatArgumentContext& context)
{
    const std::string text = static_cast<const Failure*>(context.argument)->ToString();
    return FormatPrintfText(context, text.c_str());
}

int32_t FailureNotAnInt(const void*) { return 0; }

}  // namespace

const FormatArgumentType kFormatFailure{&FormatFailureValue, &FailureNotAnInt, false};

}  // namespace Vesk
