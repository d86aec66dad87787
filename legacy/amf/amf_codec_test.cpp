// Byte-level expectations of the AMF0 and AMF3 reader and writer: one table of read vectors, one of
// write vectors, and the cases that need more than one row can show.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>

#include "legacy/amf/amf_reader.h"
#include "legacy/amf/amf_writer.h"
#include "legacy/amf/testing/amf_test_util.h"

namespace Vesk::AMF {
namespace {

using Testing::Describe;
using Testing::Hex;
using Testing::ToHex;

enum class Form { Amf0, Amf3 };

struct ReadRow {
    const char* name;
    Form form;
    const char* input;
    const char* expected;  // the values read until the input ends, joined by " | "
    int position;          // where the reader stands afterwards; -1: at the end
};

// The values read until the input ends (or the given count), joined by " | "; a failed read ends
// the text with "! " and the reader's error.
std::string ReadAll(Form form, int values, AmfReader& reader)
{
    std::string text;
    for (int i = 0; values < 0 ? !reader.AtEnd() : i < values; ++i) {
        if (i > 0)
            text += " | ";
        const std::string value = form == Form::Amf0 ? Describe(reader.ReadAmf0()) : Describe(reader.ReadAmf3());
        if (reader.Failed())
            return text + "! " + reader.Error();
        text += value;
    }
    return text;
}

TEST(AmfReadVectors, TableOfPublishedAndEdgeForms)
{
    const ReadRow rows[] = {
        // U29 forms, read as AMF3 integers.
        {"u29 one byte", Form::Amf3, "04 7F", "i127", -1},
        {"u29 two bytes", Form::Amf3, "04 81 00", "i128", -1},
        {"u29 three bytes", Form::Amf3, "04 80 C0 00", "i8192", -1},
        {"u29 four bytes", Form::Amf3, "04 BF FF FF FE", "i268435454", -1},
        {"u29 fourth byte takes 8 bits", Form::Amf3, "04 80 80 80 FF", "i255", -1},
        {"u29 sign extension", Form::Amf3, "04 FF FF FF FF", "i-1", -1},
        {"u29 cut short", Form::Amf3, "04 81", "! The input ends inside a value at byte 2 of 2.", -1},
        // AMF3 strings and the string table.
        {"strings and references", Form::Amf3, "06 07 61 62 63 06 01 06 07 78 79 7A 06 02",
         "'abc' | '' | 'xyz' | 'xyz'", -1},
        {"string reference out of range", Form::Amf3, "06 04", "undefined", -1},
        // Objects, class table, dynamic members.
        {"two objects of one class", Form::Amf3, "0A 23 03 43 03 61 03 62 04 01 04 02 0A 01 04 03 04 04",
         "C{a:i1,b:i2} | C{a:i3,b:i4}", -1},
        {"dynamic anonymous object", Form::Amf3, "0A 0B 01 03 78 04 01 00 04 02 01", "{+x:i2}", -1},
        {"class reference out of range gives anonymous dynamic", Form::Amf3, "0A 05 03 79 04 01 01",
         "{+y:i1}", -1},
        {"externalizable of an unknown class", Form::Amf3, "0A 07 03 45 04 09",
         "! The externalizable class 'E' cannot be read: its form is not known.", -1},
        {"object reference beyond table", Form::Amf3, "0A 02", "undefined", -1},
        // Arrays, vectors, byte arrays, dates, dictionaries.
        {"array dense and associative", Form::Amf3, "09 05 03 6B 04 07 01 04 01 04 02", "[i1,i2;k:i7]", -1},
        {"vector of int", Form::Amf3, "0D 05 00 FF FF FF FE 00 00 00 01", "vi[-2,1]", -1},
        {"vector of uint", Form::Amf3, "0E 03 01 FF FF FF FF", "vu[4294967295]", -1},
        {"vector of double", Form::Amf3, "0F 03 00 3F F8 00 00 00 00 00 00", "vd[1.5]", -1},
        {"vector of object", Form::Amf3, "10 05 00 03 2A 04 01 06 03 61", "vo[i1,'a']", -1},
        {"byte array", Form::Amf3, "0C 07 01 02 03", "bytes(01 02 03)", -1},
        {"byte array longer than the input", Form::Amf3, "0C 09 01 02", "! The input ends inside a value at byte 2 of 4.",
         -1},
        {"date and date reference", Form::Amf3, "08 01 40 8F 40 00 00 00 00 00 08 00",
         "date(1000) | date(1000)", -1},
        {"negative date wraps", Form::Amf3, "08 01 C0 8F 40 00 00 00 00 00", "date(18446744073709550616)", -1},
        {"dictionary", Form::Amf3, "11 05 00 04 01 06 03 78 04 00 03", "dict{i0:true,i1:'x'}", -1},
        {"xml and xml document read as text", Form::Amf3, "0B 09 3C 61 2F 3E 04 01 0B 00 07 01 07 02",
         "'<a/>' | i1 | '<a/>' | '' | ''", -1},
        {"unknown type consumes itself", Form::Amf3, "14 04 01", "undefined | i1", -1},
        {"empty input is undefined", Form::Amf3, "", "", -1},
        // AMF0.
        {"amf0 string", Form::Amf0, "02 00 03 61 62 63", "'abc'", -1},
        {"amf0 string too short", Form::Amf0, "02 00 05 61 62 63", "! The input ends inside a value at byte 3 of 6.", -1},
        {"amf0 boolean", Form::Amf0, "01 07", "true", -1},
        {"amf0 number cut short", Form::Amf0, "00 40", "! The input ends inside a value at byte 1 of 2.", -1},
        {"amf0 typed object", Form::Amf0, "10 00 01 54 00 01 61 00 3F F0 00 00 00 00 00 00 00 00 09", "T{a:1}", -1},
        {"amf0 ecma array", Form::Amf0, "08 00 00 00 02 00 01 78 01 01 00 01 79 05 00 00 09",
         "ecma{x:true,y:null}", -1},
        {"amf0 strict array", Form::Amf0, "0A 00 00 00 02 00 3F F0 00 00 00 00 00 00 02 00 01 61", "[1,'a']", -1},
        {"amf0 date", Form::Amf0, "0B 40 8F 40 00 00 00 00 00 00 00", "date(1000)", -1},
        {"amf0 long string", Form::Amf0, "0C 00 00 00 02 68 69", "'hi'", -1},
        {"amf0 switch to amf3", Form::Amf0, "11 04 05", "amf3 i5", -1},
        {"amf0 member keeps amf3 kind", Form::Amf0, "03 00 01 61 11 04 05 00 00 09", "{a:amf3 i5}", -1},
        {"amf0 reference out of range", Form::Amf0, "07 00 03", "undefined", -1},
        {"amf0 unknown marker", Form::Amf0, "12", "undefined", -1},
        {"amf0 object cut before its end marker", Form::Amf0, "03 00 01 61 01 01",
         "! The input ends inside a value at byte 6 of 6.", -1},
        {"amf0 member cut after its name", Form::Amf0, "03 00 01 61", "! The input ends inside a value at byte 4 of 4.",
         -1},
        {"amf0 date needs its time zone", Form::Amf0, "0B 40 8F 40 00 00 00 00 00 00",
         "! The input ends inside a value at byte 9 of 10.", -1},
        {"amf0 xml document read as text", Form::Amf0, "0F 00 00 00 04 3C 61 2F 3E 00 3F F0 00 00 00 00 00 00",
         "'<a/>' | 1", -1},
        {"amf0 ecma array with count 0 and entries", Form::Amf0, "08 00 00 00 00 00 01 61 01 01 00 00 09 05",
         "ecma{a:true} | null", -1},
        {"amf0 ecma array with a count beyond its entries", Form::Amf0, "08 00 00 00 07 00 01 61 01 01 00 00 09 05",
         "ecma{a:true} | null", -1},
        {"amf0 ecma array without its end marker", Form::Amf0, "08 00 00 00 01 00 01 61 01 01",
         "! The input ends inside a value at byte 10 of 10.", -1},
        {"utf-8 repair of a bad continuation", Form::Amf0, "02 00 02 C3 28", "'?('", -1},
        {"utf-8 repair of a cut sequence", Form::Amf0, "02 00 03 61 E2 82", "'a?" "?'", -1},
        {"utf-8 surrogate refused", Form::Amf0, "02 00 03 ED A0 80", "'?" "?" "?'", -1},
        {"utf-8 overlong refused", Form::Amf0, "02 00 02 C0 AF", "'?" "?'", -1},
        {"utf-8 valid kept", Form::Amf0, "02 00 04 F0 9F 98 80", "'\xF0\x9F\x98\x80'", -1},
    };
    Testing::LogCapture capture;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto bytes = Hex(row.input);
        AmfReader reader(bytes.data(), bytes.size());
        const int values = row.position < 0 ? -1 : 1;
        EXPECT_EQ(ReadAll(row.form, values, reader), row.expected);
        EXPECT_EQ(reader.Position(), row.position < 0 ? bytes.size() : size_t(row.position));
    }
    EXPECT_TRUE(capture.Contains("AMF: Invalid UTF-8 string received in AMF string: "));
}

// Hex bytes with 'quoted' ASCII runs, as the vectors published with a public AMF library are
// written.
std::vector<uint8_t> Bytes(const std::string& text)
{
    std::vector<uint8_t> bytes;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '\'') {
            const size_t end = text.find('\'', i + 1);
            bytes.insert(bytes.end(), text.begin() + static_cast<long>(i + 1), text.begin() + static_cast<long>(end));
            i = end + 1;
        } else if (std::isxdigit(static_cast<unsigned char>(text[i]))) {
            const auto pair = Hex(text.substr(i, 2));
            bytes.insert(bytes.end(), pair.begin(), pair.end());
            i += 2;
        } else {
            ++i;
        }
    }
    return bytes;
}

TEST(AmfReadVectors, VectorsPublishedWithAPublicAmf3Library)
{
    struct Row {
        const char* input;
        const char* expected;
    };
    const Row rows[] = {
        {"05 3F C9 99 99 99 99 99 9A", "d0.20000000000000001"},
        {"05 C0 5E C0 00 00 00 00 00", "d-123"},
        {"05 3F F3 C0 CA 42 83 DE 1B", "d1.2345678899999999"},
        {"05 FF F8 00 00 00 00 00 00", "dnan"},
        {"05 FF F0 00 00 00 00 00 00", "d-inf"},
        {"05 7F F0 00 00 00 00 00 00", "dinf"},
        {"04 35", "i53"},
        {"04 81 54", "i212"},
        {"04 86 CA 3F", "i107839"},
        {"04 FF FF FF D6", "i-42"},
        {"04 BF FF FF FF", "i268435455"},
        {"04 C0 80 80 00", "i-268435456"},
        {"06 0B 'hello' 06 00 06 00", "'hello' | 'hello' | 'hello'"},
        {"09 01 01", "[]"},
        {"09 0B 01 06 0B 'Hello' 04 02 04 03 04 04 04 05", "['Hello',i2,i3,i4,i5]"},
        {"09 09 01 04 00 04 01 04 02 04 03 09 00 09 07 01 04 00 04 01 04 02 09 02",
         "[i0,i1,i2,i3] | [i0,i1,i2,i3] | [i0,i1,i2] | [i0,i1,i2]"},
        {"09 03 07 'foo' 06 07 'bar' 01 06 0B 'hello'", "['hello';foo:'bar']"},
        {"09 09 03 62 06 00 03 64 06 02 03 61 06 04 03 63 06 06 01 04 00 04 01 04 02 04 03",
         "[i0,i1,i2,i3;a:'a';b:'b';c:'c';d:'d']"},
        {"0A 0B 01 03 62 04 02 03 61 04 01 01", "{+a:i1,+b:i2}"},
        {"0A 0B 01 03 61 06 00 03 63 06 02 03 62 06 04 03 64 06 06 01", "{+a:'a',+b:'b',+c:'c',+d:'d'}"},
        {"0A 0B 01 09 'spam' 06 09 'eggs' 01", "{+spam:'eggs'}"},
        {"0A 2B 01 17 'family_name' 15 'given_name' 06 07 'Doe' 06 09 'Jane' 01",
         "{family_name:'Doe',given_name:'Jane'}"},
        {"0A 2B 21 'spam.eggs.Person' 17 'family_name' 15 'given_name' 06 07 'Doe' 06 09 'Jane' 01",
         "spam.eggs.Person{family_name:'Doe',given_name:'Jane'}"},
        {"0A 0B 1D 'org.pyamf.spam' 07 'baz' 06 0B 'hello' 01", "org.pyamf.spam{+baz:'hello'}"},
        {"0C 0B 'hello'", "bytes(68 65 6C 6C 6F)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        const auto bytes = Bytes(row.input);
        AmfReader reader(bytes.data(), bytes.size());
        std::string text;
        for (int i = 0; !reader.AtEnd() && i < 8; ++i)
            text += (i ? " | " : "") + Describe(reader.ReadAmf3());
        EXPECT_EQ(text, row.expected);
    }
}

TEST(AmfWriteVectors, VectorsPublishedWithAPublicAmf3Library)
{
    AmfWriter writer;
    Amf3Item object = MakeAmf3Object();
    object.AsObject()->dynamicMembers["b"] = Amf3Item::Integer(5);
    object.AsObject()->dynamicMembers["a"] = MakeAmf3String(std::string("spam"));
    writer.WriteAmf3(object);
    EXPECT_EQ(ToHex(writer.Output()), ToHex(Bytes("0A 0B 01 03 'a' 06 09 'spam' 03 'b' 04 05 01")));

    AmfWriter mixed;
    Amf3Item array = MakeAmf3Array(1);
    array.AsArray()->dense[0] = MakeAmf3String(std::string("hello"));
    array.AsArray()->associative["spam"] = MakeAmf3String(std::string("eggs"));
    mixed.WriteAmf3(array);
    EXPECT_EQ(ToHex(mixed.Output()), ToHex(Bytes("09 03 09 'spam' 06 09 'eggs' 01 06 0B 'hello'")));

    AmfWriter references;
    Amf3Item list = MakeAmf3Array(4);
    for (int i = 0; i < 4; ++i)
        list.AsArray()->dense[static_cast<size_t>(i)] = Amf3Item::Integer(i);
    for (int i = 0; i < 3; ++i)
        references.WriteAmf3(list);
    EXPECT_EQ(ToHex(references.Output()), ToHex(Hex("09 09 01 04 00 04 01 04 02 04 03 09 00 09 00")));

    AmfWriter bytes;
    Amf3Item hello = MakeAmf3ByteArray(5);
    std::memcpy(hello.AsByteArray()->data(), "hello", 5);
    bytes.WriteAmf3(hello);
    EXPECT_EQ(ToHex(bytes.Output()), ToHex(Bytes("0C 0B 'hello'")));
}

TEST(AmfReadVectors, ReadU29AsHeaderAndInteger)
{
    const auto bytes = Hex("FF FF FF FF 7F");
    AmfReader reader(bytes.data(), bytes.size());
    EXPECT_EQ(reader.ReadU29(), -1);
    EXPECT_EQ(reader.ReadU29(), 127);
}

TEST(AmfReadVectors, AnObjectReferringToItselfGetsItselfAndIsFreed)
{
    std::weak_ptr<Amf0Object> watched;
    {
        const auto bytes = Hex("03 00 01 61 07 00 00 00 00 09");
        AmfReader reader(bytes.data(), bytes.size());
        const AmfValue value = reader.ReadAmf0();
        const auto object = value.amf0.AsObject();
        ASSERT_TRUE(object);
        EXPECT_EQ(object->FindMember("a").amf0.AsObject(), object);
        watched = object;
    }
    EXPECT_TRUE(watched.expired());
}

TEST(AmfReadVectors, Amf3SelfReferenceIsFreedWithTheMessage)
{
    std::weak_ptr<Amf3Object> watched;
    {
        // A dynamic anonymous object whose member "s" is the object itself, inside an array that
        // also refers to it from outside.
        const auto bytes = Hex("09 05 01 0A 0B 01 03 73 0A 02 01 0A 02");
        AmfReader reader(bytes.data(), bytes.size());
        const Amf3Item array = reader.ReadAmf3();
        const auto elements = array.AsArray();
        ASSERT_TRUE(elements);
        ASSERT_EQ(elements->dense.size(), 2u);
        const auto object = elements->dense[0].AsObject();
        ASSERT_TRUE(object);
        EXPECT_EQ(object->dynamicMembers.at("s").AsObject(), object);
        EXPECT_EQ(elements->dense[1].AsObject(), object);
        watched = object;
    }
    EXPECT_TRUE(watched.expired());
}

// An object with an inline class definition: the class name, the sealed names, then the bytes of
// the values as hex.
std::vector<uint8_t> InlineObject(const std::string& className, std::vector<std::string> names,
                                  const std::string& values)
{
    std::vector<uint8_t> bytes = {0x0A, static_cast<uint8_t>((names.size() << 4) | 0x03),
                                  static_cast<uint8_t>((className.size() << 1) | 1)};
    bytes.insert(bytes.end(), className.begin(), className.end());
    for (const auto& name : names) {
        bytes.push_back(static_cast<uint8_t>((name.size() << 1) | 1));
        bytes.insert(bytes.end(), name.begin(), name.end());
    }
    for (uint8_t b : Hex(values))
        bytes.push_back(b);
    return bytes;
}

TEST(AmfReadVectors, RegisteredClassIsReadByTheMemberNamesOnTheWire)
{
    auto traits = std::make_shared<Amf3Traits>();
    traits->className = "test.codec.Registered";
    for (const char* name : {"a", "b", "c"})
        traits->AddSealed(name);
    const SharedTraits registered = RegisterClass(traits);
    ASSERT_EQ(FindClass("test.codec.Registered"), registered);

    struct Row {
        const char* name;
        std::vector<std::string> wireNames;
        const char* values;
        const char* expected;  // the object, then the value after it
        bool registeredInstance;
    };
    const Row rows[] = {
        {"the class's own order", {"a", "b", "c"}, "04 01 04 02 04 03 04 09", "{a:i1,b:i2,c:i3} | i9", true},
        {"another writer's order", {"c", "a", "b"}, "04 03 04 01 04 02 04 09", "{a:i1,b:i2,c:i3} | i9", true},
        {"fewer names than the class", {"b", "a"}, "04 02 04 01 04 09", "{a:i1,b:i2,c:undefined} | i9", true},
        {"a name the class lacks, in a copy", {"d", "b", "a", "c"}, "04 04 04 02 04 01 04 03 04 09",
         "{a:i1,b:i2,c:i3,d:i4} | i9", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto bytes = InlineObject("test.codec.Registered", row.wireNames, row.values);
        AmfReader reader(bytes.data(), bytes.size());
        const Amf3Item item = reader.ReadAmf3();
        EXPECT_EQ(Describe(item) + " | " + Describe(reader.ReadAmf3()), std::string("test.codec.Registered") + row.expected);
        EXPECT_EQ(static_cast<bool>(item.AsObject(registered)), row.registeredInstance);
        EXPECT_TRUE(reader.AtEnd());
        EXPECT_FALSE(reader.Failed()) << reader.Error();
    }
    EXPECT_EQ(registered->sealedNames, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(FindClass("test.codec.Registered"), registered);
}

TEST(AmfReadVectors, EveryInlineDefinitionTakesAClassIndex)
{
    auto traits = std::make_shared<Amf3Traits>();
    traits->className = "test.codec.Repeated";
    for (const char* name : {"a", "b"})
        traits->AddSealed(name);
    RegisterClass(traits);
    // The registered class defined inline twice (with other names each time), a class X, then
    // objects by class reference: 2 is X, 1 the second definition of the registered class.
    std::vector<uint8_t> bytes = Hex("09 0B 01");
    for (const auto& part : {InlineObject("test.codec.Repeated", {"a"}, "04 01"),
                             InlineObject("test.codec.Repeated", {"b"}, "04 02"), InlineObject("X", {"x"}, "04 03"),
                             Hex("0A 09 04 04 0A 05 04 05")})
        bytes.insert(bytes.end(), part.begin(), part.end());
    AmfReader reader(bytes.data(), bytes.size());
    EXPECT_EQ(Describe(reader.ReadAmf3()),
              "[test.codec.Repeated{a:i1,b:undefined},test.codec.Repeated{a:undefined,b:i2},X{x:i3},X{x:i4},"
              "test.codec.Repeated{a:undefined,b:i5}]");
    EXPECT_TRUE(reader.AtEnd());
    EXPECT_FALSE(reader.Failed()) << reader.Error();
}

TEST(AmfReadVectors, StandardExternalizableForms)
{
    const std::string ack = "flex.messaging.messages.AcknowledgeMessage";
    const std::string async = "flex.messaging.messages.AsyncMessage";
    struct Row {
        const char* name;
        const char* input;
        std::string expected;
    };
    const Row rows[] = {
        {"array collection", "0A 07 43 'flex.messaging.io.ArrayCollection' 09 05 01 04 01 04 02 04 03",
         "flex.messaging.io.ArrayCollection{source:[i1,i2]} | i3"},
        {"object proxy stands for the object it wraps",
         "0A 07 3B 'flex.messaging.io.ObjectProxy' 0A 0B 01 03 'a' 04 01 01 0A 00 04 03", "{+a:i1} | {+a:i1} | i3"},
        {"compact acknowledge with every abstract field and UUID bytes, then one by class reference",
         "0A 07 07 'DSK' AD 03 06 03 'b' 06 03 'd' 0A 0B 01 09 'DSId' 06 03 'x' 01 05 40 8F 40 00 00 00 00 00 "
         "0C 21 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 0C 21 F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF "
         "01 06 03 'c' 00 0A 01 00 00 00",
         ack + "{body:'b',clientId:'00010203-0405-0607-0809-0A0B0C0D0E0F',destination:'d',headers:{+DSId:'x'},"
               "messageId:'F0F1F2F3-F4F5-F6F7-F8F9-FAFBFCFDFEFF',timestamp:d1000,timeToLive:undefined,"
               "correlationId:'c'} | " +
             ack + "{body:null,clientId:undefined,destination:undefined,headers:undefined,messageId:undefined,"
                   "timestamp:undefined,timeToLive:undefined,correlationId:undefined}"},
        {"compact async with flags of later versions: their values are read and dropped",
         "0A 07 07 'DSA' 82 44 06 03 'x' 04 07 81 05 06 03 'c' 04 01 04 02 04 09",
         async + "{body:null,clientId:'x',destination:undefined,headers:undefined,messageId:undefined,"
                 "timestamp:undefined,timeToLive:undefined,correlationId:'c'} | i9"},
        {"compact command", "0A 07 07 'DSC' 10 06 03 'm' 00 01 04 02",
         "flex.messaging.messages.CommandMessage{body:null,clientId:undefined,destination:undefined,"
         "headers:undefined,messageId:'m',timestamp:undefined,timeToLive:undefined,correlationId:undefined,"
         "operation:i2}"},
        {"UUID bytes too short give null", "0A 07 07 'DSA' 80 01 0C 05 01 02 00",
         async + "{body:null,clientId:null,destination:undefined,headers:undefined,messageId:undefined,"
                 "timestamp:undefined,timeToLive:undefined,correlationId:undefined}"},
        {"the full class name in externalizable form", "0A 07 49 'flex.messaging.messages.AsyncMessage' 01 06 03 'b' 00",
         async + "{body:'b',clientId:undefined,destination:undefined,headers:undefined,messageId:undefined,"
                 "timestamp:undefined,timeToLive:undefined,correlationId:undefined}"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto bytes = Bytes(row.input);
        AmfReader reader(bytes.data(), bytes.size());
        std::string text;
        for (int i = 0; !reader.AtEnd() && i < 8; ++i)
            text += (i ? " | " : "") + Describe(reader.ReadAmf3());
        EXPECT_FALSE(reader.Failed()) << reader.Error();
        EXPECT_EQ(text, row.expected);
    }
}

TEST(AmfReadVectors, WireClassesAreNotRegistered)
{
    const size_t before = RegisteredClassCount();
    const auto bytes = Hex("0A 13 07 57 69 72 03 61 04 01");
    AmfReader reader(bytes.data(), bytes.size());
    EXPECT_EQ(Describe(reader.ReadAmf3()), "Wir{a:i1}");
    EXPECT_EQ(RegisteredClassCount(), before);
    EXPECT_FALSE(FindClass("Wir"));
}

struct WriteRow {
    const char* name;
    std::function<void(AmfWriter&)> write;
    const char* expected;
};

Amf3Item ObjectOf(const SharedTraits& traits, std::initializer_list<std::pair<const char*, Amf3Item>> members)
{
    Amf3Item item = MakeAmf3Object(traits);
    for (const auto& [name, value] : members)
        item.AsObject()->SetMember(name, value);
    return item;
}

TEST(AmfWriteVectors, TableOfPublishedAndEdgeForms)
{
    auto classC = std::make_shared<Amf3Traits>();
    classC->className = "C";
    classC->AddSealed("a");

    const WriteRow rows[] = {
        {"u29 127", [](AmfWriter& w) { w.WriteU29(127); }, "7F"},
        {"u29 128", [](AmfWriter& w) { w.WriteU29(128); }, "81 00"},
        {"u29 16383", [](AmfWriter& w) { w.WriteU29(16383); }, "FF 7F"},
        {"u29 16384", [](AmfWriter& w) { w.WriteU29(16384); }, "81 80 00"},
        {"u29 2097151", [](AmfWriter& w) { w.WriteU29(2097151); }, "FF FF 7F"},
        {"u29 2097152", [](AmfWriter& w) { w.WriteU29(2097152); }, "80 C0 80 00"},
        {"u29 -1", [](AmfWriter& w) { w.WriteU29(-1); }, "FF FF FF FF"},
        {"string then its copy",
         [](AmfWriter& w) {
             Amf3Item s = MakeAmf3String(std::string("abc"));
             Amf3Item copy = s;
             w.WriteAmf3(s);
             w.WriteAmf3(copy);
         },
         "06 07 61 62 63 06 00"},
        {"equal strings made apart",
         [](AmfWriter& w) {
             w.WriteAmf3(MakeAmf3String(std::string("abc")));
             w.WriteAmf3(MakeAmf3String(std::string("abc")));
         },
         "06 07 61 62 63 06 07 61 62 63"},
        {"empty string takes no index",
         [](AmfWriter& w) {
             Amf3Item x = MakeAmf3String(std::string("x"));
             w.WriteAmf3(MakeAmf3String(std::string()));
             w.WriteAmf3(x);
             w.WriteAmf3(x);
         },
         "06 01 06 03 78 06 00"},
        {"same object twice",
         [](AmfWriter& w) {
             Amf3Item object = MakeAmf3Object();
             w.WriteAmf3(object);
             w.WriteAmf3(object);
         },
         "0A 0B 01 01 0A 00"},
        {"class written once",
         [&](AmfWriter& w) {
             w.WriteAmf3(ObjectOf(classC, {{"a", Amf3Item::Integer(1)}}));
             w.WriteAmf3(ObjectOf(classC, {{"a", Amf3Item::Integer(2)}}));
         },
         "0A 13 03 43 03 61 04 01 0A 01 04 02"},
        {"class and member names take string indices",
         [&](AmfWriter& w) {
             Amf3Item s = MakeAmf3String(std::string("v"));
             w.WriteAmf3(ObjectOf(classC, {{"a", s}}));
             w.WriteAmf3(s);
         },
         "0A 13 03 43 03 61 06 03 76 06 04"},
        {"dynamic members in name order",
         [](AmfWriter& w) {
             Amf3Item object = MakeAmf3Object();
             object.AsObject()->dynamicMembers["b"] = Amf3Item::Integer(1);
             object.AsObject()->dynamicMembers["a"] = Amf3Item(Amf3Type::True);
             w.WriteAmf3(object);
         },
         "0A 0B 01 03 61 03 03 62 04 01 01"},
        {"vectors of objects share the element type name",
         [](AmfWriter& w) {
             for (int i = 0; i < 2; ++i)
                 w.WriteAmf3(Amf3Item::FromPayload(Amf3Type::VectorObject,
                                                   PayloadRef(std::make_shared<std::vector<Amf3Item>>())));
         },
         "10 01 01 03 2A 10 01 01 00"},
        {"dictionary",
         [](AmfWriter& w) {
             auto dictionary = std::make_shared<Amf3Dictionary>();
             dictionary->weakKeys = true;
             dictionary->entries[Amf3Item::Integer(1)] = MakeAmf3String(std::string("x"));
             w.WriteAmf3(Amf3Item::FromPayload(Amf3Type::Dictionary, PayloadRef(dictionary)));
         },
         "11 03 00 04 01 06 03 78"},
        {"array with dense and associative parts",
         [](AmfWriter& w) {
             Amf3Item array = MakeAmf3Array(1);
             array.AsArray()->dense[0] = Amf3Item(Amf3Type::True);
             array.AsArray()->associative["k"] = Amf3Item(Amf3Type::Null);
             w.WriteAmf3(array);
         },
         "09 03 03 6B 01 01 03"},
        {"equal dates go out as a reference",
         [](AmfWriter& w) {
             w.WriteAmf3(Amf3Item::Date(1000));
             w.WriteAmf3(Amf3Item::Date(1000));
         },
         "08 01 40 8F 40 00 00 00 00 00 08 00"},
        {"vector of int and byte array",
         [](AmfWriter& w) {
             auto ints = std::make_shared<std::vector<int32_t>>(std::vector<int32_t>{-2, 1});
             w.WriteAmf3(Amf3Item::FromPayload(Amf3Type::VectorInt, PayloadRef(ints)));
             Amf3Item bytes = MakeAmf3ByteArray(2);
             (*bytes.AsByteArray())[1] = 0xFF;
             w.WriteAmf3(bytes);
         },
         "0D 05 01 FF FF FF FE 00 00 00 01 0C 05 00 FF"},
        {"unknown amf3 type writes nothing", [](AmfWriter& w) { w.WriteAmf3(Amf3Item(0x14)); }, ""},
        // AMF0.
        {"amf0 typed object",
         [](AmfWriter& w) {
             Amf0Item object = MakeAmf0Object();
             object.AsObject()->className = "T";
             object.AsObject()->SetMember("a", Amf0Item::Number(1.0));
             w.WriteAmf0(object);
         },
         "10 00 01 54 00 01 61 00 3F F0 00 00 00 00 00 00 00 00 09"},
        {"amf0 ecma array",
         [](AmfWriter& w) {
             Amf0Item array = MakeAmf0EcmaArray();
             (*array.AsEcmaArray())["y"] = Amf0Item(Amf0Marker::Null);
             (*array.AsEcmaArray())["x"] = Amf0Item::Boolean(true);
             w.WriteAmf0(array);
         },
         "08 00 00 00 02 00 01 78 01 01 00 01 79 05 00 00 09"},
        {"amf0 same object twice",
         [](AmfWriter& w) {
             Amf0Item object = MakeAmf0Object();
             w.WriteAmf0(object);
             w.WriteAmf0(object);
         },
         "03 00 00 09 07 00 00"},
        {"amf0 date", [](AmfWriter& w) { w.WriteAmf0(Amf0Item::Date(1000)); }, "0B 40 8F 40 00 00 00 00 00 00 00"},
        {"amf0 strict array",
         [](AmfWriter& w) {
             Amf0Item array = MakeAmf0StrictArray(2);
             (*array.AsStrictArray())[0] = Amf0Item::Boolean(false);
             w.WriteAmf0(array);
         },
         "0A 00 00 00 02 01 00 06"},
        {"amf0 member of amf3 kind",
         [](AmfWriter& w) {
             Amf0Item object = MakeAmf0Object();
             object.AsObject()->SetMember("a", AmfValue(Amf3Item::Integer(5)));
             w.WriteAmf0(object);
         },
         "03 00 01 61 11 04 05 00 00 09"},
        {"amf0 markers without a form write nothing",
         [](AmfWriter& w) {
             w.WriteAmf0(Amf0Item(Amf0Marker::MovieClip));
             w.WriteAmf0(Amf0Item(Amf0Marker::Reference));
             w.WriteAmf0(Amf0Item(Amf0Marker::XmlDocument));
             w.WriteAmf0(Amf0Item(0x30));
         },
         ""},
        {"u24 out of range", [](AmfWriter& w) { w.WriteU24(16777216); }, "00 00 00"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        AmfWriter writer;
        row.write(writer);
        EXPECT_EQ(ToHex(writer.Output()), ToHex(Hex(row.expected)));
        EXPECT_FALSE(writer.Failed());
    }
}

TEST(AmfWriteVectors, U24OutOfRangeIsLogged)
{
    Testing::LogCapture capture;
    AmfWriter writer;
    writer.WriteU24(16777216);
    EXPECT_TRUE(capture.Contains("AMF: Value is out of range for UInt24: 16777216"));
}

TEST(AmfWriteVectors, LongTextsUseTheLongFormOrFailTheWriter)
{
    Testing::LogCapture capture;
    const std::string longText(70000, 'x');
    {
        AmfWriter writer;
        writer.WriteAmf0(MakeAmf0String(longText));
        EXPECT_FALSE(writer.Failed());
        const auto& out = writer.Output();
        ASSERT_EQ(out.size(), 5 + longText.size());
        EXPECT_EQ(ToHex({out.begin(), out.begin() + 5}), "0C 00 01 11 70");
        AmfReader reader(out.data(), out.size());
        EXPECT_EQ(reader.ReadAmf0().AsString(), longText);
    }
    {
        // A member name cannot take the long form: the writer fails instead of misaligning.
        AmfWriter writer;
        Amf0Item object = MakeAmf0Object();
        object.AsObject()->SetMember(longText, Amf0Item::Boolean(true));
        writer.WriteAmf0(object);
        EXPECT_TRUE(writer.Failed());
        EXPECT_TRUE(capture.Contains("AMF: String is larger than maximum encodable value."));
    }
}

TEST(AmfWriteVectors, NegativeDatesRoundTripThroughSignedMilliseconds)
{
    for (int64_t ms : {int64_t{-1000}, int64_t{-62135596800000}, int64_t{0}, int64_t{1700000000000}}) {
        SCOPED_TRACE(ms);
        const auto wrapped = static_cast<uint64_t>(ms);
        AmfWriter writer;
        writer.WriteAmf0(Amf0Item::Date(wrapped));
        writer.WriteAmf3(Amf3Item::Date(wrapped));
        const auto& out = writer.Output();
        AmfReader reader(out.data(), out.size());
        EXPECT_EQ(reader.ReadAmf0().amf0.GetDate(), wrapped);
        EXPECT_EQ(reader.ReadAmf3().GetDate(), wrapped);
    }
    EXPECT_EQ(DateFromDouble(std::nan("")), 0u);
    EXPECT_EQ(DateFromDouble(1e300), 0u);
    EXPECT_EQ(DateFromDouble(-2.9), static_cast<uint64_t>(-2));
}

TEST(AmfRoundTrip, WrittenTreesReadBackTheSame)
{
    auto classP = std::make_shared<Amf3Traits>();
    classP->className = "app.Point";
    classP->AddSealed("x");
    classP->AddSealed("y");
    classP->dynamic = true;

    Amf3Item root = MakeAmf3Array(3);
    auto array = root.AsArray();
    Amf3Item shared = MakeAmf3String(std::string("shared"));
    for (int i = 0; i < 2; ++i) {
        Amf3Item point = MakeAmf3Object(classP);
        point.AsObject()->SetMember("x", Amf3Item::Integer(i));
        point.AsObject()->SetMember("y", Amf3Item::Double(i + 0.5));
        point.AsObject()->dynamicMembers["label"] = shared;
        array->dense[static_cast<size_t>(i)] = point;
    }
    array->dense[2] = array->dense[0];
    array->associative["when"] = Amf3Item::Date(123456789);
    array->associative["max"] = Amf3Item::Integer(kAmf3IntegerMax);
    array->associative["min"] = Amf3Item::Integer(kAmf3IntegerMin);

    AmfWriter writer;
    writer.WriteAmf0(AmfValue(root));
    const auto bytes = writer.TakeOutput();
    AmfReader reader(bytes.data(), bytes.size());
    const AmfValue back = reader.ReadAmf0();
    EXPECT_TRUE(reader.AtEnd());
    ASSERT_EQ(back.kind, 1);
    EXPECT_EQ(Describe(back.amf3), Describe(root));
    // Shared payloads stay shared.
    const auto readArray = back.amf3.AsArray();
    EXPECT_EQ(readArray->dense[0].AsObject(), readArray->dense[2].AsObject());
}

}  // namespace
}  // namespace Vesk::AMF
