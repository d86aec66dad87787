// RapidJSON SAX events turned into BindingProperty values, with an explicit stack of open
// containers (no recursion on either side).
#include "foundation/jwt/json_value_reader.h"

#include <cstdint>
#include <vector>

#include <rapidjson/error/error.h>
#include <rapidjson/reader.h>

#include "foundation/values/binding_property.h"

namespace Vesk::JwtDetail {
namespace {

class ValueBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ValueBuilder> {
public:
    explicit ValueBuilder(BindingProperty& root) : root(root) {}

    bool Null() { Target(); return true; }
    bool Bool(bool value) { Target().SetBool(value); return true; }
    bool Int(int value) { Target().SetSigned(value); return true; }
    bool Int64(int64_t value) { Target().SetSigned(value); return true; }
    bool Uint(unsigned value) { Target().SetUnsigned(value); return true; }
    bool Uint64(uint64_t value) { Target().SetUnsigned(value); return true; }
    bool Double(double value) { Target().SetFloat(value); return true; }
    bool String(const char* text, rapidjson::SizeType length, bool)
    {
        Target().SetString(std::string(text, length));
        return true;
    }
    bool Key(const char* text, rapidjson::SizeType length, bool)
    {
        pendingKey.assign(text, length);
        return true;
    }
    bool StartObject()
    {
        BindingProperty& value = Target();
        value.MakeStructure();
        open.push_back(Open{&value, false});
        return true;
    }
    bool EndObject(rapidjson::SizeType)
    {
        open.pop_back();
        return true;
    }
    bool StartArray()
    {
        BindingProperty& value = Target();
        value.MakeCollection();
        open.push_back(Open{&value, true});
        return true;
    }
    bool EndArray(rapidjson::SizeType)
    {
        open.pop_back();
        return true;
    }

private:
    struct Open {
        BindingProperty* value;
        bool isCollection;
    };

    // The value the next event fills: the root, a new element, or the member named by the last
    // key (an existing member is addressed again). Elements of the innermost open collection are
    // only appended while no deeper container is open, so the pointers on the stack stay valid.
    BindingProperty& Target()
    {
        if (open.empty())
            return root;
        const Open& top = open.back();
        if (top.isCollection)
            return top.value->AppendElement();
        return (*top.value)[pendingKey];
    }

    BindingProperty& root;
    std::vector<Open> open;
    std::string pendingKey;
};

}  // namespace

bool ReadJsonValue(const std::string& text, BindingProperty& out)
{
    out.Clear();
    ValueBuilder builder(out);
    rapidjson::Reader reader;
    rapidjson::StringStream stream(text.c_str());
    const rapidjson::ParseResult result = reader.Parse<rapidjson::kParseIterativeFlag>(stream, builder);
    if (result.IsError()) {
        out.Clear();
        // Empty or blank text is an empty value, not an error.
        return result.Code() == rapidjson::kParseErrorDocumentEmpty;
    }
    return true;
}

}  // namespace Vesk::JwtDetail
