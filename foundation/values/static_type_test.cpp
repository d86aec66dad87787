#include "foundation/values/static_type.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Vesk {
namespace {

struct LocalRecord {};
enum class LocalEnum { A };
struct Outer {
    struct LocalRecord {};
};

TEST(StaticTypeTest, RecordTextIsHashSignAndEightUpperCaseDigits) {
    struct Case {
        uint32_t id;
        const char* text;
    };
    const Case cases[] = {
        {0x02B76EC3u, "#02B76EC3"},
        {0x00000000u, "#00000000"},
        {0xFFFFFFFFu, "#FFFFFFFF"},
        {0x1BE7EF8Eu, "#1BE7EF8E"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        StaticType record(c.id);
        EXPECT_STREQ(record.text, c.text);
        EXPECT_EQ(record.name, record.text);
        EXPECT_EQ(std::strlen(record.text), 9u);
        for (size_t i = 10; i < sizeof(record.text); ++i) EXPECT_EQ(record.text[i], '\0');
    }
}

TEST(StaticTypeTest, IdRecordNamesItsOwnText) {
    const StaticType* type = StaticType::Id<bool>();
    EXPECT_EQ(type->name, type->text);
    char expected[16];
    std::snprintf(expected, sizeof(expected), "#%08X", type->hash);
    EXPECT_STREQ(type->text, expected);
    EXPECT_EQ(type->hash, StaticType::HashOf<bool>());
    // Types without a fixed id take the hash of their signature text.
    struct Unfixed {};
    EXPECT_EQ(StaticType::Id<Unfixed>()->hash, StaticType::Fnv1a32(StaticType::Name<Unfixed>()));
}

TEST(StaticTypeTest, SameTypeSameRecordFromManyThreads) {
    std::vector<const StaticType*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = StaticType::Id<std::vector<LocalRecord>>(); });
    }
    for (std::thread& t : threads) t.join();
    for (const StaticType* record : seen) EXPECT_EQ(record, StaticType::Id<std::vector<LocalRecord>>());
}

TEST(StaticTypeTest, DistinctTypesGetDistinctIds) {
    // The foundation's own declared types and a few easily confused ones.
    const std::vector<const StaticType*> types = {
        StaticType::Id<bool>(),          StaticType::Id<int32_t>(),
        StaticType::Id<uint32_t>(),      StaticType::Id<int64_t>(),
        StaticType::Id<uint64_t>(),      StaticType::Id<double>(),
        StaticType::Id<float>(),         StaticType::Id<std::string>(),
        StaticType::Id<std::vector<std::string>>(),
        StaticType::Id<void>(),          StaticType::Id<LocalRecord>(),
        StaticType::Id<Outer::LocalRecord>(),
        StaticType::Id<std::vector<LocalRecord>>(),
        StaticType::Id<LocalEnum>(),     StaticType::Id<const char*>(),
    };
    std::set<uint32_t> ids;
    for (const StaticType* type : types) {
        SCOPED_TRACE(type->text);
        EXPECT_TRUE(ids.insert(type->hash).second);
    }
}

TEST(StaticTypeTest, IdentityIsTheHashNotTheAddress) {
    const StaticType* id = StaticType::Id<int32_t>();
    // The readable form used by error messages: same id, readable name, zeroed text.
    StaticType readable(id->hash, StaticType::Name<int32_t>());
    EXPECT_TRUE(readable == *id);
    EXPECT_TRUE(SameStaticType(&readable, id));
    EXPECT_STREQ(readable.text, "");
    EXPECT_NE(std::string(readable.name).find("int"), std::string::npos);
    EXPECT_FALSE(SameStaticType(id, StaticType::Id<uint32_t>()));
    EXPECT_FALSE(SameStaticType(id, nullptr));
    EXPECT_TRUE(SameStaticType(nullptr, nullptr));
}

TEST(StaticTypeTest, VoidHasAnIdLikeAnyOther) {
    const StaticType* type = StaticType::Id<void>();
    EXPECT_NE(type->hash, 0u);
    EXPECT_EQ(type->text[0], '#');
}

}  // namespace
}  // namespace Vesk
