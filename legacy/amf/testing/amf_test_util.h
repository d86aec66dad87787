// Helpers shared by the AMF and RTMP tests: hex conversion, a compact text form of AMF values to
// compare against, and a capture of log lines.
#pragma once

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/log_message.h"
#include "legacy/amf/amf_values.h"

namespace Vesk::AMF::Testing {

inline std::vector<uint8_t> Hex(const std::string& text)
{
    std::vector<uint8_t> bytes;
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(static_cast<uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return bytes;
}

inline std::string ToHex(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            text.push_back(' ');
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 15]);
    }
    return text;
}

// AMF3 arrays nested levels deep, each holding the level below twice (inline, then by reference):
// a few bytes a level, 2^(levels + 1) - 1 items when every reference is followed. The outermost
// array takes the object table entry base (the count of complex values read before it in the
// message); up to 62 levels.
inline std::vector<uint8_t> DoublingGraph(int levels, int base = 0)
{
    std::vector<uint8_t> bytes;
    for (int i = 0; i < levels; ++i)
        bytes.insert(bytes.end(), {0x09, 0x05, 0x01});
    bytes.insert(bytes.end(), {0x09, 0x01, 0x01});
    for (int i = levels - 1; i >= 0; --i)
        bytes.insert(bytes.end(), {0x09, static_cast<uint8_t>((base + i + 1) << 1)});
    return bytes;
}

inline std::string Number(double value)
{
    if (std::isnan(value))
        return "nan";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

std::string Describe(const Amf3Item& item, int depth = 0);

inline std::string Describe(const Amf0Item& item, int depth = 0)
{
    if (depth > 8)
        return "...";
    switch (item.GetMarker()) {
    case Amf0Marker::Number:
        return Number(item.GetNumber());
    case Amf0Marker::Boolean:
        return item.GetBoolean() ? "true" : "false";
    case Amf0Marker::String:
        return "'" + *item.AsString() + "'";
    case Amf0Marker::Null:
        return "null";
    case Amf0Marker::Undefined:
        return "undefined";
    case Amf0Marker::Date:
        return "date(" + std::to_string(item.GetDate()) + ")";
    case Amf0Marker::Object: {
        auto object = item.AsObject();
        if (!object)
            return "object(gone)";
        std::string text = object->className.empty() ? "{" : object->className + "{";
        bool first = true;
        for (const auto& [name, value] : object->members) {
            text += (first ? "" : ",") + name + ":";
            text += value.kind == 1 ? "amf3 " + Describe(value.amf3, depth + 1) : Describe(value.amf0, depth + 1);
            first = false;
        }
        return text + "}";
    }
    case Amf0Marker::EcmaArray: {
        std::string text = "ecma{";
        bool first = true;
        for (const auto& [name, value] : *item.AsEcmaArray()) {
            text += (first ? "" : ",") + name + ":" + Describe(value, depth + 1);
            first = false;
        }
        return text + "}";
    }
    case Amf0Marker::StrictArray: {
        std::string text = "[";
        bool first = true;
        for (const auto& value : *item.AsStrictArray()) {
            text += (first ? "" : ",") + Describe(value, depth + 1);
            first = false;
        }
        return text + "]";
    }
    default:
        return "marker" + std::to_string(item.GetMarker());
    }
}

inline std::string Describe(const AmfValue& value)
{
    return value.kind == 1 ? "amf3 " + Describe(value.amf3) : Describe(value.amf0);
}

inline std::string Describe(const Amf3Item& item, int depth)
{
    if (depth > 8)
        return "...";
    auto list = [&](const auto& values, auto&& one) {
        std::string text;
        bool first = true;
        for (const auto& value : values) {
            text += (first ? "" : ",") + one(value);
            first = false;
        }
        return text;
    };
    switch (item.GetType()) {
    case Amf3Type::Undefined:
        return "undefined";
    case Amf3Type::Null:
        return "null";
    case Amf3Type::False:
        return "false";
    case Amf3Type::True:
        return "true";
    case Amf3Type::Integer:
        return "i" + std::to_string(item.GetInteger());
    case Amf3Type::Double:
        return "d" + Number(item.GetDouble());
    case Amf3Type::String:
        return "'" + *item.AsString() + "'";
    case Amf3Type::Date:
        return "date(" + std::to_string(item.GetDate()) + ")";
    case Amf3Type::Array: {
        auto array = item.AsArray();
        if (!array)
            return "array(gone)";
        std::string text = "[" + list(array->dense, [&](const Amf3Item& v) { return Describe(v, depth + 1); });
        for (const auto& [name, value] : array->associative)
            text += ";" + name + ":" + Describe(value, depth + 1);
        return text + "]";
    }
    case Amf3Type::Object: {
        auto object = item.AsObject();
        if (!object)
            return "object(gone)";
        const auto& traits = *object->GetClass();
        std::string text = traits.className + "{";
        bool first = true;
        for (size_t i = 0; i < traits.sealedNames.size() && i < object->sealed.size(); ++i) {
            text += (first ? "" : ",") + traits.sealedNames[i] + ":" + Describe(object->sealed[i], depth + 1);
            first = false;
        }
        for (const auto& [name, value] : object->dynamicMembers) {
            text += (first ? "" : ",") + std::string("+") + name + ":" + Describe(value, depth + 1);
            first = false;
        }
        return text + "}";
    }
    case Amf3Type::ByteArray: {
        auto bytes = item.AsByteArray();
        return "bytes(" + (bytes ? ToHex(*bytes) : std::string()) + ")";
    }
    case Amf3Type::VectorInt:
        return "vi[" + list(*item.AsVectorInt(), [](int32_t v) { return std::to_string(v); }) + "]";
    case Amf3Type::VectorUInt:
        return "vu[" + list(*item.AsVectorUInt(), [](uint32_t v) { return std::to_string(v); }) + "]";
    case Amf3Type::VectorDouble:
        return "vd[" + list(*item.AsVectorDouble(), [](double v) { return Number(v); }) + "]";
    case Amf3Type::VectorObject:
        return "vo[" + list(*item.AsVectorObject(), [&](const Amf3Item& v) { return Describe(v, depth + 1); }) + "]";
    case Amf3Type::Dictionary: {
        auto dictionary = item.AsDictionary();
        std::string text = "dict{";
        bool first = true;
        for (const auto& [key, value] : dictionary->entries) {
            text += (first ? "" : ",") + Describe(key, depth + 1) + ":" + Describe(value, depth + 1);
            first = false;
        }
        return text + "}";
    }
    default:
        return "type" + std::to_string(item.GetType());
    }
}

// Collects every log line while it lives (one capture at a time).
class LogCapture {
public:
    LogCapture()
    {
        std::lock_guard guard(Lock());
        Lines().clear();
        SetLogWriter(&LogCapture::Write);
    }
    ~LogCapture() { SetLogWriter(nullptr); }

    std::vector<std::string> Take()
    {
        std::lock_guard guard(Lock());
        auto lines = std::move(Lines());
        Lines().clear();
        return lines;
    }
    // True when a whole line equals the text.
    bool HasLine(const std::string& text)
    {
        std::lock_guard guard(Lock());
        for (const auto& line : Lines())
            if (line == text)
                return true;
        return false;
    }
    bool Contains(const std::string& fragment)
    {
        std::lock_guard guard(Lock());
        for (const auto& line : Lines())
            if (line.find(fragment) != std::string::npos)
                return true;
        return false;
    }

private:
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static std::vector<std::string>& Lines()
    {
        static std::vector<std::string> lines;
        return lines;
    }
    static void Write(uint32_t, uint64_t, const char* format, va_list args)
    {
        char buffer[4096];
        std::vsnprintf(buffer, sizeof buffer, format, args);
        std::lock_guard guard(Lock());
        Lines().emplace_back(buffer);
    }
};

}  // namespace Vesk::AMF::Testing
