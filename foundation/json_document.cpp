// ParseJsonDocument: RapidJSON's reader with numbers as text, feeding the document's own handler.
#include "foundation/json_document.h"

#include <string>

#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "foundation/json_number.h"

namespace Vesk {
namespace {

using rapidjson::SizeType;

constexpr unsigned kReadFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;

// Passes every event to the document; numbers, which come as text, become the value that the
// document would have made of RapidJSON's own number events.
class ExactNumberFeeder {
public:
    explicit ExactNumberFeeder(rapidjson::Document& document) : document(document) {}

    bool Null() { return document.Null(); }
    bool Bool(bool value) { return document.Bool(value); }
    bool Int(int value) { return document.Int(value); }
    bool Uint(unsigned value) { return document.Uint(value); }
    bool Int64(int64_t value) { return document.Int64(value); }
    bool Uint64(uint64_t value) { return document.Uint64(value); }
    bool Double(double value) { return document.Double(value); }
    bool RawNumber(const char* text, SizeType length, bool)
    {
        const JsonNumber number = ReadJsonNumberText({text, length});
        switch (number.kind) {
        case JsonNumber::Kind::Unsigned: return document.Uint64(number.unsignedValue);
        case JsonNumber::Kind::Signed: return document.Int64(number.signedValue);
        case JsonNumber::Kind::Float: return document.Double(number.floatValue);
        case JsonNumber::Kind::TooBig: tooBig = true; return false;
        case JsonNumber::Kind::Invalid: return false;
        }
        return false;
    }
    bool String(const char* text, SizeType length, bool copy) { return document.String(text, length, copy); }
    bool StartObject() { return document.StartObject(); }
    bool Key(const char* text, SizeType length, bool copy) { return document.Key(text, length, copy); }
    bool EndObject(SizeType members) { return document.EndObject(members); }
    bool StartArray() { return document.StartArray(); }
    bool EndArray(SizeType elements) { return document.EndArray(elements); }

    bool tooBig = false;

private:
    rapidjson::Document& document;
};

// The generator that Document::Populate runs with the document as its handler.
struct ExactParse {
    const char* text;
    size_t length;
    rapidjson::ParseResult result{};
    bool tooBig = false;

    bool operator()(rapidjson::Document& document)
    {
        rapidjson::MemoryStream stream(text, length);
        ExactNumberFeeder feeder(document);
        rapidjson::Reader reader;
        result = reader.Parse<kReadFlags>(stream, feeder);
        tooBig = feeder.tooBig;
        return !result.IsError();
    }
};

// The document's own parse, which records its result.
void RecordError(rapidjson::Document& document, const char* text, size_t length)
{
    rapidjson::MemoryStream stream(text, length);
    document.ParseStream<kReadFlags>(stream);
}

}  // namespace

void ParseJsonDocument(rapidjson::Document& document, const char* text, size_t length)
{
    ExactParse parse{text, length};
    document.Populate(parse);
    if (!parse.result.IsError()) {
        if (document.HasParseError()) {
            // The error of an earlier parse is cleared by a parse of "0"; the value is kept.
            rapidjson::Value value;
            value.Swap(document);
            document.Parse<kReadFlags>("0");
            static_cast<rapidjson::Value&>(document).Swap(value);
        }
        return;
    }
    // Populate records no error. The document's own parse of the same text meets the same error
    // at the same place, since numbers taken as text are never converted. A number too big for a
    // double is refused by the handler; in its place "1e400" makes RapidJSON's scan refuse it
    // with the code it gives 1e309, at the same offset.
    if (!parse.tooBig) {
        RecordError(document, text, length);
        return;
    }
    std::string refused(text, parse.result.Offset());
    refused += "1e400";
    RecordError(document, refused.data(), refused.size());
}

}  // namespace Vesk
