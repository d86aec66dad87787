#include "foundation/system/array.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace Vesk {
namespace {

// Counts live instances so that tests see every element destroyed exactly once.
struct Counted {
    static inline int live = 0;
    std::string text;
    explicit Counted(std::string t) : text(std::move(t)) { ++live; }
    Counted(Counted&& other) noexcept : text(std::move(other.text)) { ++live; }
    Counted(const Counted& other) : text(other.text) { ++live; }
    ~Counted() { --live; }
};

TEST(ArrayTest, GrowsByHalfPlusOne)
{
    Array<int> array;
    std::vector<uint32_t> capacities;
    for (int i = 0; i < 20; ++i) {
        array.PushBack(i);
        if (capacities.empty() || capacities.back() != array.Capacity())
            capacities.push_back(array.Capacity());
    }
    EXPECT_EQ(capacities, (std::vector<uint32_t>{1, 2, 4, 7, 11, 17, 26}));
    ASSERT_EQ(array.size(), 20u);
    for (uint32_t i = 0; i < array.size(); ++i)
        EXPECT_EQ(array[i], static_cast<int>(i));
    EXPECT_TRUE(array.OwnsStorage());
}

TEST(ArrayTest, DestroysTextElementsOnce)
{
    {
        Array<Counted> single;
        Array<std::pair<Counted, Counted>> pairs;
        for (int i = 0; i < 10; ++i) {
            single.PushBack(Counted("value " + std::to_string(i)));
            pairs.PushBack({Counted("key"), Counted("a text long enough to live on the heap " + std::to_string(i))});
        }
        EXPECT_EQ(Counted::live, 30);
        EXPECT_EQ(pairs[9].second.text, "a text long enough to live on the heap 9");
        single.clear();
        EXPECT_EQ(Counted::live, 20);
        EXPECT_EQ(single.size(), 0u);
        EXPECT_GT(single.Capacity(), 0u);  // clear keeps the storage
    }
    EXPECT_EQ(Counted::live, 0);
}

TEST(ArrayTest, BorrowedStorageIsNeverFreed)
{
    // The storage sits on the stack: freeing it would be caught by the sanitizer build.
    alignas(std::string) unsigned char storage[3 * sizeof(std::string)];
    {
        Array<std::string> array(reinterpret_cast<std::string*>(storage), 3);
        EXPECT_FALSE(array.OwnsStorage());
        EXPECT_LT(array.capacity, 0);
        EXPECT_EQ(array.Capacity(), 3u);
        array.PushBack("one");
        array.PushBack("two");
        array.PushBack("three");
        EXPECT_EQ(static_cast<void*>(array.data), static_cast<void*>(storage));

        // The fourth element moves everything to owned storage of 3 + 1 + 1 elements.
        array.PushBack("four, long enough to be allocated on the heap");
        EXPECT_TRUE(array.OwnsStorage());
        EXPECT_EQ(array.Capacity(), 5u);
        EXPECT_NE(static_cast<void*>(array.data), static_cast<void*>(storage));
        EXPECT_EQ(array[0], "one");
        EXPECT_EQ(array[3], "four, long enough to be allocated on the heap");
    }
    {
        Array<Counted> array(reinterpret_cast<Counted*>(storage), 2);
        array.PushBack(Counted("x"));
        EXPECT_EQ(Counted::live, 1);
    }
    EXPECT_EQ(Counted::live, 0);  // elements in borrowed storage are still destroyed
}

TEST(ArrayTest, AppendingAnOwnedPointerLeavesTheSourceNull)
{
    Array<std::unique_ptr<int>> array;
    auto pointer = std::make_unique<int>(7);
    array.PushBack(std::move(pointer));
    EXPECT_EQ(pointer, nullptr);
    ASSERT_EQ(array.size(), 1u);
    EXPECT_EQ(*array[0], 7);
}

TEST(ArrayTest, ReserveAllocatesExactly)
{
    Array<std::string> array;
    array.PushBack("a");
    array.Reserve(10);
    EXPECT_EQ(array.Capacity(), 10u);
    array.Reserve(4);  // already enough
    EXPECT_EQ(array.Capacity(), 10u);
    EXPECT_EQ(array[0], "a");
}

TEST(ArrayTest, PushingACopyOfItsOwnElementWhileGrowing)
{
    Array<std::string> array;
    array.PushBack("a string that is long enough to be on the heap");
    array.PushBack(array[0]);  // capacity 1 is full: the source moves during growth
    ASSERT_EQ(array.size(), 2u);
    EXPECT_EQ(array[1], array[0]);
}

}  // namespace
}  // namespace Vesk
