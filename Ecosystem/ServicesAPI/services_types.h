// The container types of the services records: Array<T>, Optional<T> and VectorMap<K, V>.
// They are types of their own (not aliases) so that each has its own static type id and its own
// field converters.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/astring.h"

namespace Vesk::ServicesAPI {

// The framework's vector.
template <typename T>
class Array : public std::vector<T> {
public:
    using std::vector<T>::vector;
    Array() = default;
};

// A value and a presence flag.
template <typename T>
class Optional {
public:
    using value_type = T;
    Optional() = default;
    Optional(T value) : stored(std::move(value)), present(true) {}

    bool HasValue() const { return present; }
    const T& Value() const { return stored; }
    T& Value() { return stored; }
    void Set(T value)
    {
        stored = std::move(value);
        present = true;
    }
    void Reset()
    {
        stored = T{};
        present = false;
    }
    bool operator==(const Optional& other) const
    {
        return present == other.present && (!present || stored == other.stored);
    }

private:
    T stored{};
    bool present = false;
};

// A 64-bit integer whose largest value means absent: the wire form of these fields has no null,
// so a member holding 9223372036854775807 reads as absent.
template <>
class Optional<int64_t> {
public:
    using value_type = int64_t;
    static constexpr int64_t kAbsent = std::numeric_limits<int64_t>::max();

    Optional() = default;
    Optional(int64_t value) : stored(value) {}

    bool HasValue() const { return stored != kAbsent; }
    int64_t Value() const { return stored; }
    void Set(int64_t value) { stored = value; }
    void Reset() { stored = kAbsent; }
    bool operator==(const Optional& other) const = default;

private:
    int64_t stored = kAbsent;
};

// Byte order of the texts (unsigned), the order of the map's keys.
struct VectorMapDefaultComparator {
    bool operator()(const AString& a, const AString& b) const { return a.View() < b.View(); }
    bool operator()(const AString& a, std::string_view b) const { return a.View() < b; }
};

// A map kept as an array of entries sorted by key; keys are unique.
template <typename K, typename V>
class VectorMap {
public:
    using Entry = std::pair<K, V>;
    using mapped_type = V;

    // The value under the key, inserted default-constructed at its place when absent.
    V& FindOrInsert(std::string_view key)
    {
        auto position = std::lower_bound(entries.begin(), entries.end(), key,
                                         [](const Entry& entry, std::string_view wanted) {
                                             return VectorMapDefaultComparator()(entry.first, wanted);
                                         });
        if (position == entries.end() || position->first.View() != key)
            position = entries.insert(position, Entry(K(key.data(), static_cast<uint32_t>(key.size())), V{}));
        return position->second;
    }
    const V* Find(std::string_view key) const
    {
        auto position = std::lower_bound(entries.begin(), entries.end(), key,
                                         [](const Entry& entry, std::string_view wanted) {
                                             return VectorMapDefaultComparator()(entry.first, wanted);
                                         });
        return position != entries.end() && position->first.View() == key ? &position->second : nullptr;
    }
    V& operator[](std::string_view key) { return FindOrInsert(key); }

    size_t size() const { return entries.size(); }
    bool empty() const { return entries.empty(); }
    void clear() { entries.clear(); }
    void reserve(size_t count) { entries.reserve(count); }
    auto begin() const { return entries.begin(); }
    auto end() const { return entries.end(); }
    bool operator==(const VectorMap& other) const = default;

private:
    std::vector<Entry> entries;
};

}  // namespace Vesk::ServicesAPI
