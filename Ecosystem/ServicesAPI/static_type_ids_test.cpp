#include "Ecosystem/ServicesAPI/static_type_ids.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/astring.h"
#include "foundation/values/binding_property.h"

namespace Vesk::ServicesAPI {
namespace {

TEST(ServicesTypeIdTest, TableIdsAreDistinctAndNoneIsVoids)
{
    std::set<uint32_t> seen;
    for (const FixedTypeId& entry : kServicesTypeIds) {
        SCOPED_TRACE(std::string(entry.name));
        EXPECT_NE(entry.hash, 0u);
        EXPECT_NE(entry.hash, StaticType::Id<void>()->hash);
        EXPECT_TRUE(seen.insert(entry.hash).second);
    }
    // The two records of the same short name in two services are two types.
    EXPECT_EQ(ServicesTypeHash("ServicesAPI::MucJwtDto"), 0x332ba273u);
    EXPECT_EQ(ServicesTypeHash("ServicesAPI::TeambuilderEdge::MucJwtDto"), 0xe4474becu);
    EXPECT_EQ(ServicesTypeHash("ServicesAPI::NoSuchRecord"), 0u);
}

TEST(ServicesTypeIdTest, RecordsNameTheirIdsWithLeadingZeros)
{
    struct Row {
        const StaticType* type;
        uint32_t hash;
        const char* text;
    };
    const Row rows[] = {
        {StaticType::Id<AString>(), 0xbead3804u, "#BEAD3804"},
        {StaticType::Id<int64_t>(), 0x7b2b1131u, "#7B2B1131"},
        {StaticType::Id<int32_t>(), 0x1c4de261u, "#1C4DE261"},
        {StaticType::Id<double>(), 0xbdcd4e3bu, "#BDCD4E3B"},
        {StaticType::Id<bool>(), 0x6ab1187cu, "#6AB1187C"},
        {StaticType::Id<BindingProperty>(), 0xe7eef09eu, "#E7EEF09E"},
        {StaticType::Id<Array<AString>>(), 0x08962c41u, "#08962C41"},
        {StaticType::Id<Optional<int64_t>>(), 0xef6d2ef1u, "#EF6D2EF1"},
        {StaticType::Id<VectorMap<AString, AString>>(), 0x1d07a07du, "#1D07A07D"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(row.type->hash, row.hash);
        EXPECT_STREQ(row.type->name, row.text);
    }
    // Another thread sees the same record.
    const StaticType* fromThread = nullptr;
    std::thread([&] { fromThread = StaticType::Id<AString>(); }).join();
    EXPECT_EQ(fromThread, StaticType::Id<AString>());
}

}  // namespace
}  // namespace Vesk::ServicesAPI
