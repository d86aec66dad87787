#include "foundation/values/binding_property.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "foundation/astring.h"

namespace Vesk {
namespace {

using Kind = BindingPropertyKind;

const std::string kNoPropertyText;
const BindingProperty::Blob kNoBytes;
const TypedEnumValue kNoEnum;

// Every text of the tree rooted at `value` must be an entry of `document` (or the shared empty one).
void ExpectTextsIn(const BindingProperty& value, const BindingDocument* document) {
    if (value.IsString()) {
        const std::string& text = value.GetStringOr(kNoPropertyText);
        if (!text.empty()) {
            EXPECT_NE(document->FindString(text.c_str()), nullptr) << text;
        }
    }
    for (auto it = value.MembersBegin(); it != value.MembersEnd(); ++it) {
        if (!it.Name().empty()) {
            EXPECT_NE(document->FindString(it.Name().c_str()), nullptr) << it.Name();
        }
        EXPECT_EQ(it.Value().FindDocument(), document);
        ExpectTextsIn(it.Value(), document);
    }
    for (size_t i = 0; i < value.GetSize() && value.IsCollection(); ++i) {
        EXPECT_EQ(value.GetElement(i).FindDocument(), document);
        ExpectTextsIn(value.GetElement(i), document);
    }
}

TEST(BindingDocumentTest, HashIsFnv1a32) {
    struct Case {
        const char* text;
        uint32_t hash;
    };
    const Case cases[] = {{"", 0x811c9dc5u}, {"a", 0xe40c292cu}, {"error", 0x21918751u}, {"buffered", 0x33a50cfau}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(BindingDocument::HashText(c.text, std::strlen(c.text)), c.hash);
    }
}

TEST(BindingDocumentTest, InterningCountsReferencesAndReleasesTheLast) {
    BindingProperty root;
    const PooledString* first = BindingDocument::InternString(root, "k");
    const PooledString* second = BindingDocument::InternString(root, std::string("k"));
    ASSERT_EQ(first, second);
    EXPECT_EQ(first->referenceCount, 2u);
    EXPECT_EQ(first->hash, BindingDocument::HashText("k", 1));
    EXPECT_EQ(BindingDocument::InternString(root, ""), &BindingDocument::EmptyString());
    BindingDocument::ReleaseString(root, first);
    EXPECT_EQ(root.GetDocument()->FindString("k"), first);
    BindingDocument::ReleaseString(root, second);
    EXPECT_EQ(root.GetDocument()->FindString("k"), nullptr);
    EXPECT_EQ(root.GetDocument()->StringCount(), 0u);
}

TEST(BindingDocumentTest, RvalueInternMovesNewTextAndLeavesKnownTextAlone) {
    BindingProperty root;
    std::string fresh = "a fairly long text that does not fit inline";
    const PooledString* entry = BindingDocument::InternString(root, std::move(fresh));
    EXPECT_TRUE(fresh.empty());
    std::string again = "a fairly long text that does not fit inline";
    EXPECT_EQ(BindingDocument::InternString(root, std::move(again)), entry);
    EXPECT_FALSE(again.empty());
    EXPECT_EQ(entry->referenceCount, 2u);
}

TEST(BindingDocumentTest, PoolGrowsPastItsFirstBuckets) {
    BindingProperty root;
    root.MakeCollection();
    for (int i = 0; i < 1000; ++i) root[static_cast<size_t>(i)].SetString("text" + std::to_string(i));
    EXPECT_EQ(root.GetDocument()->StringCount(), 1000u);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(root.GetElement(static_cast<size_t>(i)).GetStringOr(kNoPropertyText), "text" + std::to_string(i));
    }
    root.Clear();
    EXPECT_EQ(root.GetDocument()->StringCount(), 0u);
}

TEST(BindingPropertyTest, DefaultValueIsEmptyWithoutDocument) {
    BindingProperty value;
    EXPECT_EQ(value.GetKind(), Kind::Empty);
    EXPECT_EQ(value.FindDocument(), nullptr);
    EXPECT_TRUE(value.OwnsDocument());
    EXPECT_EQ(&value.GetMember("anything"), &BindingProperty::EmptyValue());
    EXPECT_EQ(&value.GetElement(0), &BindingProperty::EmptyValue());
    EXPECT_EQ(value.FindDocument(), nullptr);
}

TEST(BindingPropertyTest, ScalarsAndEmptyStringsNeedNoDocument) {
    BindingProperty value;
    value.SetBool(true);
    value.SetSigned(-1);
    value.SetUnsigned(2);
    value.SetFloat(1.5);
    value.SetString("");
    value.SetString(std::string());
    EXPECT_TRUE(value.IsString());
    EXPECT_EQ(value.FindDocument(), nullptr);
}

TEST(BindingPropertyTest, SettingEmptyTextReleasesTheOldEntry) {
    BindingProperty value;
    value.SetString("old");
    BindingDocument* document = value.FindDocument();
    ASSERT_NE(document, nullptr);
    value.SetString("");
    EXPECT_EQ(document->FindString("old"), nullptr);
    EXPECT_EQ(value.FindDocument(), document);
    EXPECT_EQ(value.GetStringOr(kNoPropertyText), "");
}

TEST(BindingPropertyTest, SetStringForms) {
    BindingProperty value;
    value.SetString(AString("from astring"));
    EXPECT_EQ(value.GetStringOr(kNoPropertyText), "from astring");
    std::string moved = "moved text";
    value.SetString(std::move(moved));
    EXPECT_EQ(value.GetStringOr(kNoPropertyText), "moved text");
    value.SetString(std::string("copied"));
    EXPECT_EQ(value.GetStringOr(kNoPropertyText), "copied");
    EXPECT_EQ(value.GetDocument()->StringCount(), 1u);
}

TEST(BindingPropertyTest, MemberAccessOnStringMakesStructure) {
    BindingProperty value;
    value.SetString("text");
    BindingProperty& member = value["name"];
    EXPECT_TRUE(value.IsStructure());
    EXPECT_EQ(value.GetSize(), 1u);
    EXPECT_TRUE(member.IsEmpty());
    EXPECT_FALSE(member.OwnsDocument());
    EXPECT_EQ(member.FindDocument(), value.FindDocument());
    EXPECT_EQ(&value["name"], &member);
    EXPECT_EQ(value.GetDocument()->FindString("text"), nullptr);
}

TEST(BindingPropertyTest, MemberAccessByTheValuesOwnText) {
    // The name is the value's own text, which turning into a structure releases.
    BindingProperty value;
    value.SetString("self named");
    const std::string& ownText = value.GetStringOr(kNoPropertyText);
    BindingProperty& member = value[ownText];
    member.SetSigned(1);
    EXPECT_TRUE(value.IsStructure());
    EXPECT_EQ(value.GetMember("self named").GetSignedOr(0), 1);
}

TEST(BindingPropertyTest, MembersAreVisitedInByteOrder) {
    BindingProperty value;
    const char* names[] = {"b", "a", "B", "", "ab", "\xC3\xA9"};
    for (const char* name : names) value[name].SetString(name);
    std::vector<std::string> visited;
    for (auto it = value.MembersBegin(); it != value.MembersEnd(); ++it) {
        visited.push_back((*it).name);
        EXPECT_EQ((*it).value.GetStringOr(kNoPropertyText), (*it).name);
    }
    EXPECT_EQ(visited, (std::vector<std::string>{"", "B", "a", "ab", "b", "\xC3\xA9"}));
}

TEST(BindingPropertyTest, MemberIterationOnNonStructureVisitsNothing) {
    BindingProperty values[3];
    values[1].SetSigned(3);
    values[2].MakeCollection();
    for (const BindingProperty& value : values) {
        EXPECT_TRUE(value.MembersBegin() == value.MembersEnd());
    }
}

TEST(BindingPropertyTest, MembersKeepTheirAddressesWhileOthersAreInserted) {
    BindingProperty value;
    BindingProperty& first = value["m0"];
    first.SetSigned(42);
    for (int i = 1; i < 2000; ++i) value[std::to_string(i) + "m"].SetSigned(i);
    EXPECT_EQ(&value["m0"], &first);
    EXPECT_EQ(first.GetSignedOr(0), 42);
}

TEST(BindingPropertyTest, ElementAccessAppendsUpToTheIndex) {
    BindingProperty value;
    BindingProperty& fourth = value[3];
    EXPECT_TRUE(value.IsCollection());
    EXPECT_EQ(value.GetSize(), 4u);
    EXPECT_TRUE(fourth.IsEmpty());
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(value.GetElement(i).FindDocument(), value.FindDocument());
        EXPECT_FALSE(value.GetElement(i).OwnsDocument());
    }
    EXPECT_EQ(&value.GetElement(4), &BindingProperty::EmptyValue());
}

TEST(BindingPropertyTest, GrowthRelocatesElementsWithoutCopying) {
    BindingProperty value;
    value[0]["name"].SetString("nested");
    value[0]["list"][2].SetUnsigned(7);
    BindingDocument* document = value.FindDocument();
    const PooledString* entry = document->FindString("nested");
    ASSERT_NE(entry, nullptr);
    for (size_t i = 1; i < 1000; ++i) value[i].SetString("nested");
    // Still the one entry: one reference per element string, nothing re-interned elsewhere.
    EXPECT_EQ(document->FindString("nested"), entry);
    EXPECT_EQ(entry->referenceCount, 1000u);
    const BindingProperty& first = value.GetElement(0);
    EXPECT_EQ(first.FindDocument(), document);
    EXPECT_FALSE(first.OwnsDocument());
    EXPECT_EQ(first.GetMember("list").GetElement(2).GetUnsignedOr(0), 7u);
    value.ReserveCollection(5000);
    EXPECT_EQ(value.GetElement(0).GetMember("name").GetStringOr(kNoPropertyText), "nested");
}

TEST(BindingPropertyTest, RemoveMemberReleasesTheName) {
    BindingProperty value;
    value["k"].SetSigned(1);
    value["other"].SetString("k");
    BindingDocument* document = value.FindDocument();
    value.RemoveMember("k");
    EXPECT_FALSE(value.HasMember("k"));
    EXPECT_EQ(value.GetSize(), 1u);
    EXPECT_NE(document->FindString("k"), nullptr);  // still used by the string value
    value["other"].Clear();
    EXPECT_EQ(document->FindString("k"), nullptr);
    value.RemoveMember("absent");
    BindingProperty scalar;
    scalar.SetSigned(3);
    scalar.RemoveMember("k");
    EXPECT_EQ(scalar.GetSignedOr(0), 3);
}

TEST(BindingPropertyTest, CopyFromAnotherTreeInternsInTheTarget) {
    BindingProperty copy;
    {
        BindingProperty source;
        source["name"].SetString("alpha");
        source["list"][0].SetString("beta");
        source["list"][1]["deep"].SetBlob({1, 2, 3});
        source["e"].SetEnum(TypedEnumValue{5, StaticType::Id<int>()});
        copy["old"].SetSigned(1);
        copy.CopyFrom(source);
        EXPECT_TRUE(copy == source);
        EXPECT_NE(copy.FindDocument(), source.FindDocument());
    }
    EXPECT_FALSE(copy.HasMember("old"));
    EXPECT_EQ(copy.GetMember("list").GetElement(0).GetStringOr(kNoPropertyText), "beta");
    ExpectTextsIn(copy, copy.FindDocument());
}

// A copy into a tree whose pool already holds most of the texts, and a copy within one tree: the
// references come out exact (the pool empties when the values go).
TEST(BindingPropertyTest, CopiesCountTheirTextsExactly) {
    BindingProperty source;
    for (int i = 0; i < 200; ++i) {
        BindingProperty& member = source["member" + std::to_string(i)];
        member["name"].SetString("text" + std::to_string(i % 50));
        member["list"][0].SetString("shared");
        member["list"][1]["deep"].SetString("text" + std::to_string(i));
    }
    BindingProperty target;
    target["first"].CopyFrom(source);  // into a new pool
    size_t distinct = target.GetDocument()->StringCount();
    EXPECT_EQ(distinct, source.GetDocument()->StringCount() + 1);  // and "first"
    target["second"].CopyFrom(source);  // every text is in the pool already
    EXPECT_EQ(target.GetDocument()->StringCount(), distinct + 1);
    target["third"] = target.GetMember("first");  // within the same tree
    EXPECT_TRUE(target.GetMember("second") == source);
    EXPECT_TRUE(target.GetMember("third") == source);
    ExpectTextsIn(target, target.FindDocument());
    BindingDocument* document = target.GetDocument();
    target.RemoveMember("first");
    target.RemoveMember("second");
    EXPECT_TRUE(target.GetMember("third") == source);
    target.RemoveMember("third");
    EXPECT_EQ(document->StringCount(), 0u);
}

TEST(BindingPropertyTest, CopyConstructionMakesANewRoot) {
    BindingProperty source;
    source["a"]["b"].SetString("c");
    BindingProperty copy(source.GetMember("a"));
    EXPECT_TRUE(copy.OwnsDocument());
    EXPECT_NE(copy.FindDocument(), source.FindDocument());
    EXPECT_EQ(copy.GetMember("b").GetStringOr(kNoPropertyText), "c");
}

TEST(BindingPropertyTest, MovingARootTransfersItsDocument) {
    BindingProperty source;
    source["name"].SetString("alpha");
    BindingDocument* document = source.FindDocument();
    const PooledString* entry = document->FindString("alpha");
    BindingProperty moved(std::move(source));
    EXPECT_EQ(moved.FindDocument(), document);
    EXPECT_TRUE(moved.OwnsDocument());
    EXPECT_EQ(document->FindString("alpha"), entry);
    EXPECT_TRUE(source.IsEmpty());
    EXPECT_EQ(source.FindDocument(), nullptr);
    EXPECT_TRUE(source.OwnsDocument());
}

TEST(BindingPropertyTest, MovingOutOfAMemberLeavesItPresentAndEmpty) {
    BindingProperty root;
    root["m"]["x"].SetSigned(1);
    BindingProperty moved(std::move(root["m"]));
    EXPECT_TRUE(root.HasMember("m"));
    EXPECT_TRUE(root.GetMember("m").IsEmpty());
    EXPECT_EQ(moved.GetMember("x").GetSignedOr(0), 1);
    EXPECT_NE(moved.FindDocument(), root.FindDocument());
    EXPECT_TRUE(moved.OwnsDocument());
}

TEST(BindingPropertyTest, MoveAssignmentBetweenRootsExchangesDocuments) {
    BindingProperty a;
    a["a"].SetSigned(1);
    BindingProperty b;
    b["b"].SetSigned(2);
    BindingDocument* documentA = a.FindDocument();
    BindingDocument* documentB = b.FindDocument();
    a = std::move(b);
    EXPECT_EQ(a.FindDocument(), documentB);
    EXPECT_EQ(b.FindDocument(), documentA);  // kept until b is destroyed
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(a.GetMember("b").GetSignedOr(0), 2);
}

TEST(BindingPropertyTest, MoveAssignmentIntoAMemberCopiesIntoTheTree) {
    BindingProperty source;
    source["s"].SetString("text");
    BindingProperty root;
    root["target"] = std::move(source);
    EXPECT_TRUE(source.IsEmpty());
    EXPECT_EQ(root.GetMember("target").GetMember("s").GetStringOr(kNoPropertyText), "text");
    ExpectTextsIn(root, root.FindDocument());
}

// Assigning a value from its own member or element, or a string from its own text, must take the
// source before the target's content is released.
TEST(BindingPropertyTest, AssigningFromOwnPartsIsSafe) {
    auto build = [] {
        BindingProperty root;
        root["child"]["leaf"].SetString("leaf text");
        root["child"]["list"][0].SetSigned(5);
        root["other"].SetSigned(1);
        return root;
    };
    {
        SCOPED_TRACE("copy from own member");
        BindingProperty root = build();
        root = root.GetMember("child");
        EXPECT_EQ(root.GetMember("leaf").GetStringOr(kNoPropertyText), "leaf text");
        EXPECT_EQ(root.GetMember("list").GetElement(0).GetSignedOr(0), 5);
        EXPECT_FALSE(root.HasMember("other"));
    }
    {
        SCOPED_TRACE("move from own member");
        BindingProperty root = build();
        root = std::move(root["child"]);
        EXPECT_EQ(root.GetMember("leaf").GetStringOr(kNoPropertyText), "leaf text");
        EXPECT_FALSE(root.HasMember("child"));
    }
    {
        SCOPED_TRACE("copy from own element");
        BindingProperty list;
        list[0][0].SetString("inner");
        list[1].SetSigned(2);
        list.CopyFrom(list.GetElement(0));
        EXPECT_EQ(list.GetSize(), 1u);
        EXPECT_EQ(list.GetElement(0).GetStringOr(kNoPropertyText), "inner");
    }
    {
        SCOPED_TRACE("member copied from its ancestor");
        BindingProperty root = build();
        root["copy"] = root;
        EXPECT_EQ(root.GetMember("copy").GetMember("child").GetMember("leaf").GetStringOr(kNoPropertyText), "leaf text");
        // operator[] inserted the empty member before the copy was taken.
        EXPECT_TRUE(root.GetMember("copy").GetMember("copy").IsEmpty());
        EXPECT_EQ(root.GetMember("copy").GetSize(), 3u);
    }
    {
        SCOPED_TRACE("string from own text");
        BindingProperty value;
        value.SetString("only reference");
        value.SetString(value.GetStringOr(kNoPropertyText));
        EXPECT_EQ(value.GetStringOr(kNoPropertyText), "only reference");
        value.SetString(value.GetStringOr(kNoPropertyText).c_str());
        EXPECT_EQ(value.GetStringOr(kNoPropertyText), "only reference");
        EXPECT_EQ(value.GetDocument()->FindString("only reference")->referenceCount, 1u);
    }
    {
        SCOPED_TRACE("blob and enum from their own content");
        BindingProperty value;
        value.SetBlob({1, 2});
        value.SetBlob(value.GetBlobOr(kNoBytes));
        EXPECT_EQ(value.GetBlobOr(kNoBytes), (BindingProperty::Blob{1, 2}));
        value.SetEnum(TypedEnumValue{3, StaticType::Id<int>()});
        value.SetEnum(value.GetEnumOr(kNoEnum));
        EXPECT_EQ(value.GetEnumOr(kNoEnum).value, 3);
    }
    {
        SCOPED_TRACE("self assignment");
        BindingProperty root = build();
        BindingProperty& alias = root;
        root = alias;
        root = std::move(alias);
        EXPECT_EQ(root.GetMember("other").GetSignedOr(0), 1);
    }
}

TEST(BindingPropertyTest, EqualityTable) {
    BindingProperty s1, s2;
    s1["x"].SetSigned(1);
    s1["y"].SetSigned(2);
    s2["y"].SetSigned(2);
    s2["x"].SetSigned(1);
    BindingProperty blobA, blobB, blobC;
    blobA.SetBlob({1, 2, 3});
    blobB.SetBlob({1, 2, 3});
    blobC.SetBlob({1, 2});
    BindingProperty signedOne, unsignedOne, floatOne, nanA, nanB;
    signedOne.SetSigned(1);
    unsignedOne.SetUnsigned(1);
    floatOne.SetFloat(1.0);
    nanA.SetFloat(std::nan(""));
    nanB.SetFloat(std::nan(""));
    BindingProperty strA, strB, strC;
    strA.SetString("same");
    strB.SetString("same");
    strC.SetString("other");
    BindingProperty enumA, enumB, enumC;
    enumA.SetEnum({1, StaticType::Id<int>()});
    enumB.SetEnum({1, StaticType::Id<int>()});
    enumC.SetEnum({1, StaticType::Id<unsigned>()});
    BindingProperty listA, listB;
    listA[0].SetSigned(1);
    listA[1]["k"].SetString("v");
    listB[0].SetSigned(1);
    listB[1]["k"].SetString("v");
    BindingProperty structDifferentName;
    structDifferentName["x"].SetSigned(1);
    structDifferentName["z"].SetSigned(2);
    BindingProperty empty1, empty2;

    struct Case {
        const char* name;
        const BindingProperty& a;
        const BindingProperty& b;
        bool equal;
    };
    const Case cases[] = {
        {"structures built in either order", s1, s2, true},
        {"same blobs", blobA, blobB, true},
        {"different blob length", blobA, blobC, false},
        {"signed 1 vs unsigned 1", signedOne, unsignedOne, false},
        {"signed 1 vs float 1", signedOne, floatOne, false},
        {"NaN vs NaN", nanA, nanB, true},
        {"NaN vs number", nanA, floatOne, false},
        {"same strings of two trees", strA, strB, true},
        {"different strings", strA, strC, false},
        {"same enum", enumA, enumB, true},
        {"enum of another type", enumA, enumC, false},
        {"nested collections", listA, listB, true},
        {"different member name", s1, structDifferentName, false},
        {"empties", empty1, empty2, true},
        {"empty vs structure", empty1, s1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.b == c.a, c.equal);
    }
}

TEST(BindingPropertyTest, LastUsesOfATextLeaveThePool) {
    BindingProperty root;
    root["k"].SetSigned(1);
    root["s"].SetString("k");
    BindingDocument* document = root.FindDocument();
    root.RemoveMember("k");
    EXPECT_NE(document->FindString("k"), nullptr);
    root["s"].Clear();
    EXPECT_EQ(document->FindString("k"), nullptr);
}

TEST(BindingPropertyTest, NewStructureAndCollection) {
    BindingProperty structure = BindingProperty::NewStructure();
    BindingProperty collection = BindingProperty::NewCollection();
    EXPECT_TRUE(structure.IsStructure());
    EXPECT_EQ(structure.GetSize(), 0u);
    EXPECT_TRUE(collection.IsCollection());
    EXPECT_TRUE(structure.OwnsDocument());
    structure.MakeStructure();
    structure["kept"].SetBool(true);
    structure.MakeStructure();
    EXPECT_TRUE(structure.HasMember("kept"));
}

// Values nested far deeper than any thread stack allows recursion for: copy, compare and destroy
// walk them with an explicit stack.
TEST(BindingPropertyTest, DeeplyNestedValuesAreCopiedComparedAndDestroyedWithoutRecursion) {
    constexpr int kDepth = 100000;
    BindingProperty root;
    BindingProperty* cursor = &root;
    for (int i = 0; i < kDepth; ++i) cursor = (i % 2 == 0) ? &(*cursor)[0] : &(*cursor)["n"];
    cursor->SetString("bottom");

    BindingProperty copy(root);
    EXPECT_TRUE(copy == root);
    BindingProperty sameTree(root.FindDocument());
    sameTree.CopyFrom(root);
    EXPECT_TRUE(sameTree == root);
    sameTree.Clear();

    BindingProperty* tail = &copy;
    for (int i = 0; i < kDepth; ++i) {
        tail = (i % 2 == 0) ? &(*tail)[0] : &(*tail)["n"];
    }
    tail->SetString("changed");
    EXPECT_FALSE(copy == root);
    copy.ResetValue();
    EXPECT_TRUE(copy.IsCollection());
    EXPECT_EQ(copy.GetSize(), 0u);
}

// A root that owns its document releases the whole tree with the document: blobs, long texts,
// large element arrays and texts still referenced all go at once. The sanitizer build checks
// that nothing leaks or is freed twice, also for blocks that were freed and reused before.
TEST(BindingPropertyTest, OwningRootReleasesItsWholeTreeAtOnce) {
    auto buildAndDrop = [] {
        constexpr int kDepth = 100000;
        BindingProperty root;
        BindingProperty* cursor = &root;
        const std::string longText(100, 'x');
        for (int i = 0; i < kDepth; ++i) {
            BindingProperty& level = *cursor;
            level["blob"].SetBlob(BindingProperty::Blob(40, static_cast<uint8_t>(i)));
            level["text"].SetString(longText + std::to_string(i % 50));
            if (i % 1000 == 0) {
                BindingProperty& wide = level["wide"];
                for (int k = 0; k < 40; ++k) wide[static_cast<size_t>(k)].SetEnum(TypedEnumValue{k, nullptr});
                level["gone"].SetBlob(BindingProperty::Blob(3, 1));
                level.RemoveMember("gone");
                level["blob"].SetSigned(i);  // its blob is freed before the tree goes
            }
            cursor = &level["next"][0];
        }
        cursor->SetString("bottom");
        BindingProperty copy(root);
        EXPECT_TRUE(copy == root);
        BindingProperty moved(std::move(copy));
        EXPECT_TRUE(moved == root);
        root["next"].Clear();  // the walk of Clear and the release of the document both see this tree
    };
    buildAndDrop();
    // Documents destroyed on another thread keep their chunks there until it exits.
    std::thread worker(buildAndDrop);
    worker.join();
}

// Texts with a NUL inside keep all their bytes, through copies into other documents, and never
// leak their tail into a member name or text that equals only their part before the NUL.
TEST(BindingPropertyTest, TextsWithAnInnerNulKeepTheirBytesAndStayApart) {
    using namespace std::string_literals;
    BindingProperty root;
    root["a"].SetString("x\0y"s);
    root["x"].SetString("x");
    BindingProperty& leading = root["b"];
    leading.SetString("\0z"s);
    BindingProperty& copiedIn = root["c"];
    copiedIn.SetString(std::string("x\0y"s));

    EXPECT_EQ(root.GetMember("a").GetStringOr(kNoPropertyText), "x\0y"s);
    EXPECT_EQ(root.GetMember("x").GetStringOr(kNoPropertyText), "x");
    EXPECT_EQ(root.GetMember("b").GetStringOr(kNoPropertyText), "\0z"s);
    EXPECT_EQ(root.GetMember("c").GetStringOr(kNoPropertyText), "x\0y"s);
    for (auto it = root.MembersBegin(); it != root.MembersEnd(); ++it)
        EXPECT_EQ(it.Name().find('\0'), std::string::npos) << it.Name();

    BindingProperty copy(root);
    EXPECT_EQ(copy.GetMember("a").GetStringOr(kNoPropertyText), "x\0y"s);
    EXPECT_EQ(copy.GetMember("b").GetStringOr(kNoPropertyText), "\0z"s);
    EXPECT_EQ(copy.GetMember("x").GetStringOr(kNoPropertyText), "x");
    EXPECT_TRUE(copy == root);

    BindingProperty list;
    list[0] = root.GetMember("a");
    EXPECT_EQ(list.GetElement(0).GetStringOr(kNoPropertyText), "x\0y"s);
}

}  // namespace
}  // namespace Vesk
