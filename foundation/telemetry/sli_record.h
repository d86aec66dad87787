// The SLI record: a service-level indicator's successes and failures over a time window, with
// labels and typed diagnostics kept in small arrays of (name, value) pairs sorted by name.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>

#include "foundation/astring.h"
#include "foundation/system/array.h"

namespace Vesk {

// (name, value) pairs sorted by AString::Compare of the names, each name once. Copies are deep.
template <typename V>
class SliPairArray {
public:
    using Pair = std::pair<AString, V>;

    SliPairArray() = default;
    SliPairArray(const SliPairArray& other) { CopyFrom(other); }
    SliPairArray& operator=(const SliPairArray& other)
    {
        if (this != &other) {
            pairs.clear();
            CopyFrom(other);
        }
        return *this;
    }
    SliPairArray(SliPairArray&&) noexcept = default;
    SliPairArray& operator=(SliPairArray&&) noexcept = default;

    // Inserts the pair at its place (binary search), or gives an existing name the new value.
    void Set(const AString& name, const V& value)
    {
        Pair* position = std::lower_bound(pairs.begin(), pairs.end(), name,
                                          [](const Pair& pair, const AString& key) { return pair.first.Compare(key) < 0; });
        if (position != pairs.end() && position->first.Compare(name) == 0) {
            position->second = value;
            return;
        }
        const uint32_t index = static_cast<uint32_t>(position - pairs.begin());
        pairs.PushBack(Pair(name, value));
        std::rotate(pairs.begin() + index, pairs.end() - 1, pairs.end());
    }

    // The value of the name, or null.
    const V* Find(const AString& name) const
    {
        const Pair* position = std::lower_bound(pairs.begin(), pairs.end(), name,
                                                [](const Pair& pair, const AString& key) { return pair.first.Compare(key) < 0; });
        return position != pairs.end() && position->first.Compare(name) == 0 ? &position->second : nullptr;
    }

    uint32_t size() const { return pairs.size(); }
    bool empty() const { return pairs.empty(); }
    const Pair* begin() const { return pairs.begin(); }
    const Pair* end() const { return pairs.end(); }
    void clear() { pairs.clear(); }

private:
    void CopyFrom(const SliPairArray& other)
    {
        pairs.Reserve(other.pairs.size());
        for (const Pair& pair : other.pairs)
            pairs.PushBack(pair);
    }

    Array<Pair> pairs;
};

struct SliRecord {
    AString sliName;
    AString idempotencyKey;  // unique per record
    double successes = 0.0;
    double failures = 0.0;
    int64_t startTimeEpochMs = 0;  // milliseconds since 1970-01-01 UTC
    int64_t endTimeEpochMs = 0;
    SliPairArray<AString> labels;
    SliPairArray<bool> boolDiagnostics;
    SliPairArray<double> doubleDiagnostics;
    SliPairArray<int64_t> integerDiagnostics;
    SliPairArray<AString> textDiagnostics;
};

}  // namespace Vesk
