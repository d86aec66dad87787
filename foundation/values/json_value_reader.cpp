// JSON text to BindingProperty over RapidJSON's event reader.
#include "foundation/values/json_value_reader.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <utility>
#include <vector>

#include "foundation/json_number.h"

namespace Vesk {
namespace {

// The RapidJSON event handler that builds the value. Every value event first appends an element
// when the innermost open container is a collection; otherwise it writes into the current target
// (the root, or the member named by the last key).
class JsonValueBuilder {
public:
    bool Null() {
        PlaceTarget();
        return true;
    }
    bool Bool(bool value) {
        PlaceTarget().SetBool(value);
        return true;
    }
    bool Int(int value) {
        PlaceTarget().SetSigned(value);
        return true;
    }
    bool Uint(unsigned value) {
        PlaceTarget().SetUnsigned(value);
        return true;
    }
    bool Int64(int64_t value) {
        PlaceTarget().SetSigned(value);
        return true;
    }
    bool Uint64(uint64_t value) {
        PlaceTarget().SetUnsigned(value);
        return true;
    }
    bool Double(double value) {
        PlaceTarget().SetFloat(value);
        return true;
    }
    // Numbers come as text and are read exactly; one beyond the largest double is refused.
    bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
        const JsonNumber number = ReadJsonNumberText({text, length});
        switch (number.kind) {
        case JsonNumber::Kind::Unsigned: PlaceTarget().SetUnsigned(number.unsignedValue); return true;
        case JsonNumber::Kind::Signed: PlaceTarget().SetSigned(number.signedValue); return true;
        case JsonNumber::Kind::Float: PlaceTarget().SetFloat(number.floatValue); return true;
        case JsonNumber::Kind::TooBig: tooBig = true; return false;
        case JsonNumber::Kind::Invalid: return false;
        }
        return false;
    }
    // Texts end at an escaped NUL: the value layer pools and copies texts as C texts, and a text
    // with an inner NUL would be confused with its prefix (another member's name, say).
    bool String(const char* text, rapidjson::SizeType, bool) {
        PlaceTarget().SetString(text);
        return true;
    }
    bool StartObject() {
        BindingProperty& target = PlaceTarget();
        if (openContainers.size() >= maxDepth) {
            tooDeep = true;
            return false;
        }
        target.MakeStructure();
        openContainers.push_back(&target);
        return true;
    }
    // Member names end at an escaped NUL: names are compared as C texts.
    bool Key(const char* text, rapidjson::SizeType, bool) {
        current = &(*openContainers.back())[text];
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        openContainers.pop_back();
        return true;
    }
    bool StartArray() {
        BindingProperty& target = PlaceTarget();
        if (openContainers.size() >= maxDepth) {
            tooDeep = true;
            return false;
        }
        target.MakeCollection();
        openContainers.push_back(&target);
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        openContainers.pop_back();
        return true;
    }

    explicit JsonValueBuilder(size_t maxDepth) : maxDepth(maxDepth) {}

    BindingProperty root;
    bool tooDeep = false;
    bool tooBig = false;  // a number beyond the largest double

private:
    BindingProperty& PlaceTarget() {
        if (!openContainers.empty() && openContainers.back()->IsCollection())
            current = &openContainers.back()->AppendElement();
        return *current;
    }

    size_t maxDepth;
    BindingProperty* current = &root;
    // Innermost last. A container's own parent never grows while it is open, so these stay valid.
    std::vector<BindingProperty*> openContainers;
};

}  // namespace

JsonReadOutcome ReadJsonValue(const char* text, BindingProperty& value, size_t maxDepth) {
    JsonReadOutcome outcome;
    JsonValueBuilder builder(maxDepth);
    rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>> reader;
    rapidjson::StringStream stream(text);
    // Numbers as text, read exactly (json_number.h): a number reads as the double nearest to its
    // text, so written values read back to the same bits.
    const rapidjson::ParseResult parsed =
        reader.Parse<rapidjson::kParseDefaultFlags | rapidjson::kParseIterativeFlag |
                     rapidjson::kParseNumbersAsStringsFlag>(stream, builder);
    if (parsed.IsError()) {
        outcome.tooDeep = builder.tooDeep;
        outcome.message =
            rapidjson::GetParseError_En(builder.tooBig ? rapidjson::kParseErrorNumberTooBig : parsed.Code());
        outcome.offset = parsed.Offset();
        return outcome;
    }
    value = std::move(builder.root);
    outcome.ok = true;
    return outcome;
}

}  // namespace Vesk
