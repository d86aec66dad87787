// Round trips through AMF codecs nobody here wrote (npm packages installed by scripts/setup.sh):
// bytes we write are decoded by them, and bytes they write are read by us, compared as JSON.
// Skipped when node or the packages are missing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <rapidjson/document.h>

#include "test-support/source_root.h"
#include "legacy/amf/amf_reader.h"
#include "legacy/amf/testing/amf_test_util.h"
#include "legacy/amf/amf_writer.h"
#include "test-support/temp_dir.h"

namespace Vesk::AMF {
namespace {

using Testing::Hex;
using Testing::ToHex;

// Numbers as JavaScript prints them (shortest text that reads back the same).
std::string JsNumber(double value)
{
    if (value == 0)
        return "0";
    if (std::isnan(value) || std::isinf(value))
        return "null";
    char buffer[64];
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
        if (std::strtod(buffer, nullptr) == value)
            break;
    }
    std::string text = buffer;
    const auto e = text.find('e');
    if (e != std::string::npos) {
        // %g writes e+21 / e-07; JavaScript writes e+21 / e-7 and uses plain digits below 1e21.
        const int exponent = std::atoi(text.c_str() + e + 1);
        if (exponent < 21 && exponent >= -6) {
            char plain[64];
            std::snprintf(plain, sizeof plain, "%.0f", value);
            return plain;
        }
        text = text.substr(0, e) + (exponent < 0 ? "e-" : "e+") + std::to_string(std::abs(exponent));
    }
    return text;
}

std::string JsString(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string ToJson(const Amf3Item& item, int depth = 0);

std::string Members(std::map<std::string, std::string> members)
{
    std::string text = "{";
    bool first = true;
    for (const auto& [name, value] : members) {
        if (!first)
            text += ',';
        text += JsString(name);
        text += ':';
        text += value;
        first = false;
    }
    return text + "}";
}

std::string ToJson(const Amf0Item& item, int depth = 0)
{
    if (depth > 32)
        return "\"...\"";
    switch (item.GetMarker()) {
    case Amf0Marker::Number:
        return JsNumber(item.GetNumber());
    case Amf0Marker::Boolean:
        return item.GetBoolean() ? "true" : "false";
    case Amf0Marker::String:
        return JsString(*item.AsString());
    case Amf0Marker::Null:
        return "null";
    case Amf0Marker::Object: {
        std::map<std::string, std::string> members;
        for (const auto& [name, value] : item.AsObject()->members)
            members[name] = value.kind == 1 ? ToJson(value.amf3, depth + 1) : ToJson(value.amf0, depth + 1);
        return Members(members);
    }
    case Amf0Marker::EcmaArray: {
        std::map<std::string, std::string> members;
        for (const auto& [name, value] : *item.AsEcmaArray())
            members[name] = ToJson(value, depth + 1);
        return Members(members);
    }
    case Amf0Marker::StrictArray: {
        std::string text = "[";
        for (size_t i = 0; i < item.AsStrictArray()->size(); ++i)
            text += (i ? "," : "") + ToJson((*item.AsStrictArray())[i], depth + 1);
        return text + "]";
    }
    default:
        return "undefined";
    }
}

std::string ToJson(const Amf3Item& item, int depth)
{
    if (depth > 32)
        return "\"...\"";
    switch (item.GetType()) {
    case Amf3Type::Null:
        return "null";
    case Amf3Type::False:
        return "false";
    case Amf3Type::True:
        return "true";
    case Amf3Type::Integer:
        return std::to_string(item.GetInteger());
    case Amf3Type::Double:
        return JsNumber(item.GetDouble());
    case Amf3Type::String:
        return JsString(*item.AsString());
    case Amf3Type::Array: {
        const auto array = item.AsArray();
        if (!array->associative.empty()) {
            std::map<std::string, std::string> members;
            for (size_t i = 0; i < array->dense.size(); ++i)
                members[std::to_string(i)] = ToJson(array->dense[i], depth + 1);
            for (const auto& [name, value] : array->associative)
                members[name] = ToJson(value, depth + 1);
            return Members(members);
        }
        std::string text = "[";
        for (size_t i = 0; i < array->dense.size(); ++i)
            text += (i ? "," : "") + ToJson(array->dense[i], depth + 1);
        return text + "]";
    }
    case Amf3Type::Object: {
        const auto object = item.AsObject();
        std::map<std::string, std::string> members;
        const auto& traits = *object->GetClass();
        for (size_t i = 0; i < traits.sealedNames.size() && i < object->sealed.size(); ++i)
            members[traits.sealedNames[i]] = ToJson(object->sealed[i], depth + 1);
        for (const auto& [name, value] : object->dynamicMembers)
            members[name] = ToJson(value, depth + 1);
        return Members(members);
    }
    case Amf3Type::VectorInt: {
        std::string text = "[";
        for (size_t i = 0; i < item.AsVectorInt()->size(); ++i)
            text += (i ? "," : "") + std::to_string((*item.AsVectorInt())[i]);
        return text + "]";
    }
    default:
        return "undefined";
    }
}

struct NodeRun {
    std::map<std::string, std::string> decoded;
    std::map<std::string, std::string> encoded;
};

// Runs the node script on the request; nothing when node or the packages are missing.
std::optional<NodeRun> RunNode(const std::string& request)
{
    const std::string modules = Vesk::Testing::SourceRoot() + "/build/npm/node_modules";
    if (std::system("node --version >/dev/null 2>&1") != 0 ||
        !std::filesystem::exists(modules + "/bytearray-node") ||
        !std::filesystem::exists(modules + "/@astronautlabs/amf"))
        return std::nullopt;
    Vesk::Testing::TempDir directory;
    const std::string input = directory.WriteFile("request.json", request);
    const std::string output = directory / "result.json";
    const std::string script = Vesk::Testing::SourceRoot() + "/legacy/amf/testdata/amf_cross_check.js";
    const std::string command = "node '" + script + "' '" + modules + "' < '" + input +
                                "' > '" + output + "'";
    if (std::system(command.c_str()) != 0)
        return NodeRun{};
    rapidjson::Document document;
    const std::string text = Vesk::Testing::TempDir::ReadFile(output);
    document.Parse(text.c_str());
    NodeRun run;
    if (document.HasParseError() || !document.IsObject())
        return run;
    for (const char* part : {"decoded", "encoded"}) {
        if (!document.HasMember(part))
            continue;
        auto& target = std::string(part) == "decoded" ? run.decoded : run.encoded;
        for (auto it = document[part].MemberBegin(); it != document[part].MemberEnd(); ++it)
            target[it->name.GetString()] = it->value.GetString();
    }
    return run;
}

std::string HexLower(const std::vector<uint8_t>& bytes)
{
    std::string text;
    char pair[3];
    for (uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

struct OursCase {
    std::string id;
    std::string codec;
    int amf;
    std::vector<uint8_t> bytes;
    std::string expected;
};

struct TheirsCase {
    std::string id;
    std::string codec;
    int amf;
    std::string json;      // canonical: sorted keys, JavaScript numbers
    std::string expected = {};  // what we read, when it is not json itself
};

TEST(AmfCrossCheck, RoundTripsThroughNpmCodecs)
{
    std::vector<OursCase> ours;
    {
        // A dynamic anonymous object with nested values and a string written twice (a reference).
        Amf3Item shared = MakeAmf3String(std::string("x"));
        Amf3Item inner = MakeAmf3Object();
        inner.AsObject()->dynamicMembers["e"] = Amf3Item(Amf3Type::Null);
        inner.AsObject()->dynamicMembers["f"] = Amf3Item::Integer(-5);
        inner.AsObject()->dynamicMembers["g"] = Amf3Item::Double(2.5);
        inner.AsObject()->dynamicMembers["h"] = shared;
        Amf3Item list = MakeAmf3Array(3);
        for (int i = 0; i < 3; ++i)
            list.AsArray()->dense[static_cast<size_t>(i)] = Amf3Item::Integer(i + 1);
        Amf3Item root = MakeAmf3Object();
        root.AsObject()->dynamicMembers["a"] = Amf3Item::Integer(kAmf3IntegerMax);
        root.AsObject()->dynamicMembers["m"] = Amf3Item::Integer(kAmf3IntegerMin);
        root.AsObject()->dynamicMembers["b"] = shared;
        root.AsObject()->dynamicMembers["c"] = list;
        root.AsObject()->dynamicMembers["d"] = inner;
        root.AsObject()->dynamicMembers["u"] = MakeAmf3String(std::string("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
        root.AsObject()->dynamicMembers["z"] = MakeAmf3String(std::string());
        root.AsObject()->dynamicMembers["t"] = Amf3Item(Amf3Type::True);
        root.AsObject()->dynamicMembers["big"] = Amf3Item::Double(1e300);
        AmfWriter writer;
        writer.WriteAmf3(root);
        ours.push_back({"amf3 nested", "bytearray", 3, writer.TakeOutput(), ToJson(root)});
    }
    {
        // Many objects of one dynamic class (class references), the same object again (object
        // references) and repeated texts (string references). The codec reads no sealed members,
        // so the members are dynamic.
        auto traits = std::make_shared<Amf3Traits>();
        traits->dynamic = true;
        Amf3Item list = MakeAmf3Array(120);
        Amf3Item repeated;
        Amf3Item label = MakeAmf3String(std::string("label"));
        for (size_t i = 0; i < 120; ++i) {
            Amf3Item object = MakeAmf3Object(traits);
            object.AsObject()->dynamicMembers["id"] = Amf3Item::Integer(static_cast<int32_t>(i * 1000));
            object.AsObject()->dynamicMembers["name"] = MakeAmf3String("item " + std::to_string(i));
            object.AsObject()->dynamicMembers["label"] = label;
            list.AsArray()->dense[i] = i % 10 == 9 ? repeated : object;
            if (i % 10 == 0)
                repeated = object;
        }
        AmfWriter writer;
        writer.WriteAmf3(list);
        ours.push_back({"amf3 shared classes and references", "bytearray", 3, writer.TakeOutput(), ToJson(list)});
    }
    for (const char* codec : {"bytearray", "astronaut"}) {
        const bool bytearray = std::string(codec) == "bytearray";
        Amf0Item nested = MakeAmf0Object();
        nested.AsObject()->SetMember("b", Amf0Item::Boolean(true));
        Amf0Item root = MakeAmf0Object();
        root.AsObject()->SetMember("n", Amf0Item::Number(-1.25));
        root.AsObject()->SetMember("s", MakeAmf0String("x\xC3\xA9"));
        root.AsObject()->SetMember("nested", nested);
        if (bytearray) {
            root.AsObject()->SetMember("again", nested);  // an AMF0 reference; the other codec reads none
            // This codec reads no strict arrays; it reads ECMA arrays and null.
            Amf0Item array = MakeAmf0EcmaArray();
            (*array.AsEcmaArray())["k"] = Amf0Item::Number(1);
            root.AsObject()->SetMember("arr", array);
            root.AsObject()->SetMember("nul", Amf0Item(Amf0Marker::Null));
        } else {
            Amf0Item strict = MakeAmf0StrictArray(2);
            (*strict.AsStrictArray())[0] = Amf0Item::Number(1);
            (*strict.AsStrictArray())[1] = MakeAmf0String("a");
            root.AsObject()->SetMember("arr", strict);
        }
        AmfWriter writer;
        writer.WriteAmf0(root);
        ours.push_back({std::string("amf0 object ") + codec, codec, 0, writer.TakeOutput(), ToJson(root)});
    }

    const std::vector<TheirsCase> theirs = {
        {"amf3 object", "bytearray", 3,
         R"({"a":1,"b":"x","c":[1,2,3],"d":{"e":null,"f":-5,"g":2.5,"h":"x"},"u":"é€😀","z":""})"},
        {"amf3 numbers", "bytearray", 3, R"([268435455,268435456,-268435456,-268435457,0.1,1e+300,-7])"},
        {"amf3 repeated strings", "bytearray", 3, R"(["same","same",{"same":"same"},"","other"])"},
        // JavaScript arrays go out as ECMA arrays, which read as their keyed entries.
        {"amf0 object", "bytearray", 0, R"({"a":1,"b":"x","c":{"0":1,"1":2,"2":3},"d":{"e":null,"f":true}})"},
        {"amf0 object astronaut", "astronaut", 0, R"({"hello":"world","n":[1,"a"],"t":false})"},
        // Sealed members in name order; our class declares them in another order.
        {"amf3 registered class in another member order", "astronautSealed", 3,
         R"({"className":"test.cross.Ordered","members":{"alpha":"a","mid":2.5,"zeta":"z"}})",
         R"({"alpha":"a","mid":2.5,"zeta":"z"})"},
    };
    auto ordered = std::make_shared<Amf3Traits>();
    ordered->className = "test.cross.Ordered";
    for (const char* name : {"zeta", "mid", "alpha"})
        ordered->AddSealed(name);
    const SharedTraits orderedClass = RegisterClass(ordered);

    std::string request = R"({"decode":[)";
    auto append = [&request](std::initializer_list<std::string> texts) {
        for (const auto& text : texts)
            request.append(text);
    };
    for (size_t i = 0; i < ours.size(); ++i)
        append({i ? "," : "", R"({"id":")", ours[i].id, R"(","codec":")", ours[i].codec, R"(","amf":)",
             std::to_string(ours[i].amf), R"(,"hex":")", HexLower(ours[i].bytes), "\"}"});
    request += R"(],"encode":[)";
    for (size_t i = 0; i < theirs.size(); ++i)
        append({i ? "," : "", R"({"id":")", theirs[i].id, R"(","codec":")", theirs[i].codec, R"(","amf":)",
             std::to_string(theirs[i].amf), R"(,"json":)", JsString(theirs[i].json), "}"});
    request += "]}";

    const auto run = RunNode(request);
    if (!run)
        GTEST_SKIP() << "node or the npm AMF codecs are not installed (scripts/setup.sh installs them)";
    for (const auto& row : ours) {
        SCOPED_TRACE("ours decoded by " + row.codec + ": " + row.id);
        ASSERT_TRUE(run->decoded.count(row.id));
        EXPECT_EQ(run->decoded.at(row.id), row.expected);
    }
    for (const auto& row : theirs) {
        SCOPED_TRACE("theirs read by ours: " + row.id);
        ASSERT_TRUE(run->encoded.count(row.id));
        const std::string& hex = run->encoded.at(row.id);
        ASSERT_EQ(hex.rfind("ERROR", 0), std::string::npos) << hex;
        const auto bytes = Hex(hex);
        AmfReader reader(bytes.data(), bytes.size());
        const Amf3Item amf3 = row.amf == 3 ? reader.ReadAmf3() : Amf3Item();
        const std::string json = row.amf == 3 ? ToJson(amf3) : ToJson(reader.ReadAmf0().amf0);
        EXPECT_TRUE(reader.AtEnd());
        EXPECT_FALSE(reader.Failed()) << reader.Error();
        EXPECT_EQ(json, row.expected.empty() ? row.json : row.expected);
        if (row.codec == "astronautSealed") {
            EXPECT_TRUE(amf3.AsObject(orderedClass));
        }
    }
}

}  // namespace
}  // namespace Vesk::AMF
