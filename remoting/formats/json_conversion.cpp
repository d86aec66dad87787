// JSON reading and writing of BindingProperty values over RapidJSON's reader and writers, and the
// coloured console rendering.
#include "remoting/formats/json_conversion.h"

#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <vector>

#include "foundation/binding/binding_manager.h"
#include "foundation/encodings.h"
#include "foundation/files/file_system.h"
#include "foundation/files/streams.h"
#include "foundation/json_escape.h"
#include "foundation/logging/format.h"
#include "foundation/values/binding_property.h"
#include "foundation/values/binding_property_visitor.h"
#include "foundation/values/json_value_reader.h"

namespace Vesk {

namespace {

// ---- Reading ------------------------------------------------------------------------------------

bool IsJsonWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// ---- Writing ------------------------------------------------------------------------------------

// Feeds RapidJSON's compact or pretty writer from the value walk.
template <typename Writer>
class BindingJsonVisitor final : public BindingPropertyVisitor {
public:
    BindingJsonVisitor(Writer& writer, const BindingManager* scope) : writer(writer), scope(scope) {}

    void OnEmpty() override { writer.Null(); }
    void OnBool(bool value) override { writer.Bool(value); }
    void OnSigned(int64_t value) override { writer.Int64(value); }
    void OnUnsigned(uint64_t value) override { writer.Uint64(value); }
    // RapidJSON refuses NaN and infinities after writing the separator, which would leave invalid
    // JSON; they are written as null.
    void OnFloat(double value) override {
        if (std::isfinite(value))
            writer.Double(value);
        else
            writer.Null();
    }
    void OnString(const std::string& text) override {
        writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    }
    void OnBlob(const std::vector<uint8_t>& bytes) override {
        const std::string text = Base64Encode(bytes);
        writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    }
    void OnEnum(const TypedEnumValue& value) override {
        if (const char* name = GetEnumValueName(value.type, value.value, scope))
            writer.String(name);
        else
            writer.Int64(value.value);
    }
    void OnBeginCollection(uint64_t) override { writer.StartArray(); }
    void OnBeginElement(uint64_t) override {}
    void OnEndElement(uint64_t) override {}
    void OnEndCollection(uint64_t) override { writer.EndArray(); }
    void OnBeginStructure(uint64_t) override { writer.StartObject(); }
    void OnMemberName(const std::string& name) override {
        writer.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
    }
    void OnEndMember(const std::string&) override {}
    void OnEndStructure() override { writer.EndObject(); }

private:
    Writer& writer;
    const BindingManager* scope;
};

// A RapidJSON output stream that appends to a string, so that the compact text is written where
// it is returned, with no buffer of its own to allocate and copy from.
class StringOutput {
public:
    using Ch = char;
    explicit StringOutput(std::string& text) : text(text) {}
    void Put(char c) { text.push_back(c); }
    void Flush() {}
    void Reserve(size_t count) {
        if (text.capacity() - text.size() < count) text.reserve(std::max(text.size() + count, 2 * text.capacity()));
    }

private:
    std::string& text;
};

// Found by argument-dependent lookup in place of RapidJSON's generic forms, which reserve nothing.
[[maybe_unused]] void PutReserve(StringOutput& output, size_t count) { output.Reserve(count); }
[[maybe_unused]] void PutUnsafe(StringOutput& output, char c) { output.Put(c); }

using BindingJsonWriter = BindingJsonVisitor<rapidjson::Writer<StringOutput>>;
using BindingJsonPrettyWriter = BindingJsonVisitor<rapidjson::PrettyWriter<rapidjson::StringBuffer>>;

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty() || from == to) return;
    std::string result;
    result.reserve(text.size() + text.size() / 8);
    size_t start = 0;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
        result.append(text, start, at - start);
        result += to;
        start = at + from.size();
    }
    result.append(text, start, std::string::npos);
    text.swap(result);
}

// ---- Colour rendering ---------------------------------------------------------------------------

constexpr const char* kColourPunctuation = "\033[38;5;245m";
constexpr const char* kColourKeyword = "\033[38;5;31m";
constexpr const char* kColourNumber = "\033[38;5;158m";
constexpr const char* kColourString = "\033[38;5;223m";
constexpr const char* kColourBlob = "\033[38;5;183m";
constexpr const char* kColourError = "\033[38;5;124m";
constexpr const char* kColourReset = "\033[0m";

// Integers beyond 2^53 are quoted: a JavaScript console would round them.
constexpr int64_t kSafeIntegerLow = -9007199254740992LL;
constexpr int64_t kSafeIntegerHigh = 9007199254740991LL;

void AppendQuotedEscaped(std::string& out, const std::string& text) {
    out += '"';
    AppendJsonEscaped(out, text);
    out += '"';
}

class JsonStreamWriter final : public BindingPropertyVisitor {
public:
    JsonStreamWriter(const char* lineEnd, const BindingManager* scope)
        : lineEnd(lineEnd != nullptr ? lineEnd : ""), scope(scope) {
        floatStream.precision(20);
    }

    void OnEmpty() override { Scalar(kColourKeyword, "null"); }
    void OnBool(bool value) override { Scalar(kColourKeyword, value ? "true" : "false"); }
    void OnSigned(int64_t value) override {
        if (value >= kSafeIntegerLow && value <= kSafeIntegerHigh)
            Scalar(kColourNumber, std::to_string(value));
        else
            QuotedScalar(kColourString, std::to_string(value));
    }
    void OnUnsigned(uint64_t value) override {
        if (value <= static_cast<uint64_t>(kSafeIntegerHigh))
            Scalar(kColourNumber, std::to_string(value));
        else
            QuotedScalar(kColourString, std::to_string(value));
    }
    void OnFloat(double value) override {
        if (!std::isfinite(value)) {
            Scalar(kColourKeyword, "null");
            return;
        }
        floatStream.str(std::string());
        floatStream << value;
        Scalar(kColourNumber, floatStream.str());
    }
    void OnString(const std::string& text) override {
        std::string quoted;
        AppendQuotedEscaped(quoted, text);
        Scalar(kColourString, quoted);
    }
    void OnBlob(const std::vector<uint8_t>& bytes) override {
        QuotedScalar(kColourBlob, Base64Encode(bytes));
    }
    void OnEnum(const TypedEnumValue& value) override {
        if (const char* name = GetEnumValueName(value.type, value.value, scope))
            OnString(name);
        else
            OnSigned(value.value);
    }
    void OnBeginCollection(uint64_t count) override { BeginContainer(count, "[", "[]"); }
    void OnBeginElement(uint64_t) override { Indent(); }
    void OnEndElement(uint64_t) override { EndEntry(); }
    void OnEndCollection(uint64_t) override { EndContainer("]"); }
    void OnBeginStructure(uint64_t count) override { BeginContainer(count, "{", "{}"); }
    void OnMemberName(const std::string& name) override {
        Indent();
        out += kColourPunctuation;
        out += '"';
        out += name;
        out += '"';
        out += kColourPunctuation;
        out += " : ";
    }
    void OnEndMember(const std::string&) override { EndEntry(); }
    void OnEndStructure() override { EndContainer("}"); }

    std::string TakeText() {
        out += lineEnd;
        return std::move(out);
    }

private:
    struct OpenContainer {
        uint64_t size;
        uint64_t index;
    };

    void Scalar(const char* colour, const std::string& text) {
        out += colour;
        out += text;
        out += kColourPunctuation;
    }
    void QuotedScalar(const char* colour, const std::string& text) {
        out += colour;
        out += '"';
        out += text;
        out += '"';
        out += kColourPunctuation;
    }
    void Indent() { out.append(static_cast<size_t>(depth) * 4, ' '); }
    void BeginContainer(uint64_t count, const char* open, const char* empty) {
        open_.push_back({count, 0});
        if (count == 0) {
            out += empty;
            return;
        }
        out += open;
        out += lineEnd;
        ++depth;
    }
    void EndEntry() {
        OpenContainer& container = open_.back();
        if (++container.index < container.size) out += ',';
        out += lineEnd;
    }
    void EndContainer(const char* close) {
        const uint64_t size = open_.back().size;
        open_.pop_back();
        if (size == 0) return;
        --depth;
        Indent();
        out += close;
    }

    std::string lineEnd;
    std::ostringstream floatStream;
    const BindingManager* scope;
    std::vector<OpenContainer> open_;
    uint64_t depth = 0;
    std::string out;
};

}  // namespace

BindingResult ParseJsonToBindingProperty(const char* text) {
    BindingResult result;
    if (text == nullptr) return result;
    const char* cursor = text;
    while (IsJsonWhiteSpace(*cursor)) ++cursor;
    if (*cursor == '\0') return result;

    BindingProperty value;
    const JsonReadOutcome read = ReadJsonValue(text, value, kJsonMaxNestingDepth);
    if (!read.ok) {
        const std::string reason = read.tooDeep ? FormatStdString("Nesting deeper than %1 levels.",
                                                                  static_cast<uint64_t>(kJsonMaxNestingDepth))
                                                : std::string(read.message);
        result.Fail(FormatStdString("Error: %s at offset %u.", reason, static_cast<uint64_t>(read.offset)));
        return result;
    }
    result.value = std::move(value);
    return result;
}

BindingResult ParseJsonToBindingProperty(const std::string& text) { return ParseJsonToBindingProperty(text.c_str()); }

BindingResult ReadJsonFileToBindingProperty(const std::string& path) {
    LocalFileSystem fileSystem;
    auto content = fileSystem.ReadWholeFile(path);
    if (content.IsFailed()) return BindingResult::Failed(FormatStdString("Couldn't read file: %1", path));
    return ParseJsonToBindingProperty(*content);
}

std::string BindingPropertyToJson(const BindingProperty& value, const BindingManager* scope, const char* lineEnd) {
    if (value.IsEmpty()) return std::string();
    if (lineEnd == nullptr || *lineEnd == '\0') {
        std::string text;
        StringOutput output(text);
        // The writer's nesting stack allocates through this one, not through one it makes itself.
        rapidjson::CrtAllocator allocator;
        rapidjson::Writer<StringOutput> writer(output, &allocator);
        BindingJsonWriter visitor(writer, scope);
        value.Accept(visitor);
        return text;
    }
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent('\t', 1);
    BindingJsonPrettyWriter visitor(writer, scope);
    value.Accept(visitor);
    std::string text(buffer.GetString(), buffer.GetSize());
    if (std::string(lineEnd) != "\n") ReplaceAll(text, "\n", lineEnd);
    return text;
}

MaybeType<Failure, void> WriteBindingPropertyToJsonFile(const std::string& path, const BindingProperty& value,
                                                        const BindingManager* scope, const char* lineEnd) {
    const std::string text = BindingPropertyToJson(value, scope, lineEnd);
    if (text.empty()) return Failure("Failed to serialize BindingProperty.");
    FILE* file = OpenFileUtf8(path.c_str(), "wb");
    if (file == nullptr) return Failure("Couldn't open file: {filename}", path);
    uint64_t written = std::fwrite(text.data(), 1, text.size(), file);
    // Buffered bytes that fail to reach the file at close count as not written.
    if (std::fclose(file) != 0) written = 0;
    if (written != text.size())
        return Failure("Unable to write {total} bytes to {filename}. Wrote {written} bytes.",
                       static_cast<uint64_t>(text.size()), path, written);
    return {};
}

std::string BindingPropertyToColoredJson(const BindingProperty& value, const BindingManager* scope,
                                         const char* lineEnd) {
    if (value.IsEmpty()) return std::string();
    JsonStreamWriter writer(lineEnd, scope);
    value.Accept(writer);
    return writer.TakeText();
}

std::string BindingResultToColoredJson(const BindingResult& result, const BindingManager* scope,
                                       const char* lineEnd) {
    if (result.IsOk()) return BindingPropertyToColoredJson(result.value, scope, lineEnd);
    return kColourError + BindingPropertyToJson(result.value, scope, lineEnd) + kColourReset;
}

}  // namespace Vesk
