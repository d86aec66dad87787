#include "remoting/transports/http2_stream_ids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace Vesk {
namespace {

// Every odd identifier up to the largest inserted (and a little beyond) is asked of both sets.
void ExpectSameAs(const Http2StreamIdSet& set, const std::set<uint32_t>& reference, uint32_t upTo) {
    for (uint32_t id = 0; id <= upTo + 4; ++id) {
        ASSERT_EQ(set.Contains(id), reference.count(id) != 0) << "identifier " << id;
    }
}

TEST(Http2StreamIdSetTest, InsertionOrdersAgreeWithAPlainSet) {
    struct Row {
        const char* name;
        std::vector<uint32_t> inserts;
        size_t ranges;
    };
    const std::vector<Row> rows = {
        {"empty", {}, 0},
        {"in order", {1, 3, 5, 7, 9}, 1},
        {"in order from 1 with a gap", {1, 3, 7, 9}, 2},
        {"gap filled, joining two ranges", {1, 3, 7, 9, 5}, 1},
        {"before the first range", {5, 7, 3}, 1},
        {"before the first range with a gap", {7, 9, 3}, 2},
        {"identifier 1 after later ones", {3, 5, 1}, 1},
        {"identifier 1 alone before later ones", {5, 7, 1}, 2},
        {"between two ranges, touching the second", {1, 9, 11, 7}, 2},
        {"between two ranges, touching the first", {1, 9, 11, 3}, 2},
        {"between two ranges, touching neither", {1, 11, 5}, 3},
        {"repeats", {1, 1, 3, 1, 3, 3}, 1},
        {"even identifiers ignored", {2, 4, 1, 6, 3}, 1},
        {"the largest identifiers", {0x7FFFFFFDu, 0x7FFFFFFFu, 0xFFFFFFFFu, 1}, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Http2StreamIdSet set;
        std::set<uint32_t> reference;
        uint32_t largest = 0;
        for (uint32_t id : row.inserts) {
            set.Insert(id);
            if ((id & 1u) != 0) {
                reference.insert(id);
            }
            if (id < 64) {
                largest = std::max(largest, id);
            }
        }
        EXPECT_EQ(set.RangeCount(), row.ranges);
        ExpectSameAs(set, reference, largest);
        for (uint32_t id : reference) {
            EXPECT_TRUE(set.Contains(id)) << id;
        }
        EXPECT_FALSE(set.Contains(0xFFFFFFFDu));
    }
}

TEST(Http2StreamIdSetTest, RandomOrdersAgreeWithAPlainSet) {
    std::mt19937 random(18);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Http2StreamIdSet set;
        std::set<uint32_t> reference;
        const int count = static_cast<int>(random() % 60);
        for (int i = 0; i < count; ++i) {
            const uint32_t id = static_cast<uint32_t>(random() % 80);
            set.Insert(id);
            if ((id & 1u) != 0) {
                reference.insert(id);
            }
        }
        ExpectSameAs(set, reference, 80);
        // Ranges are as few as the identifiers allow: one per run of consecutive odd ones.
        size_t runs = 0;
        for (uint32_t id : reference) {
            runs += reference.count(id - 2) == 0 || id < 2 ? 1 : 0;
        }
        EXPECT_EQ(set.RangeCount(), runs);
    }
}

TEST(Http2StreamIdSetTest, AConnectionsHistoryInOrderStaysOneRange) {
    Http2StreamIdSet set;
    for (uint32_t id = 1; id < 2000001; id += 2) {
        set.Insert(id);
    }
    EXPECT_EQ(set.RangeCount(), 1u);
    EXPECT_TRUE(set.Contains(1));
    EXPECT_TRUE(set.Contains(1999999));
    EXPECT_FALSE(set.Contains(2000001));
    set.Clear();
    EXPECT_FALSE(set.Contains(1));
}

}  // namespace
}  // namespace Vesk
