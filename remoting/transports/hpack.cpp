// HPACK decoding and encoding over the tables of hpack_tables.cpp.
#include "remoting/transports/hpack.h"

#include <algorithm>
#include <cassert>

#include "remoting/transports/hpack_tables.h"

namespace Vesk {

namespace {

using HpackTables::GetHuffmanCodes;
using HpackTables::GetHuffmanTree;
using HpackTables::HuffmanNode;

constexpr uint64_t kEntryOverhead = 32;
// Continuation octets an integer may have: 8 × 7 bits on top of the prefix stay far below 2^64.
constexpr int kMaxIntegerContinuations = 8;

uint64_t EntrySize(const HpackHeaderField& field)
{
    return field.name.size() + field.value.size() + kEntryOverhead;
}

// The static table as fields, built once; entry 0 is empty.
const std::vector<HpackHeaderField>& StaticFields()
{
    static const std::vector<HpackHeaderField> fields = [] {
        std::vector<HpackHeaderField> result;
        result.reserve(kHpackStaticTableCount + 1);
        for (const auto& entry : HpackTables::kStaticTable)
            result.push_back({entry.name, entry.value});
        return result;
    }();
    return fields;
}

// The name in lower case: the name itself when it holds no upper-case letter (the usual case),
// else a lower-cased copy in `storage`.
std::string_view LowerCaseName(std::string_view name, std::string& storage)
{
    bool upper = false;
    for (char c : name)
        upper |= c >= 'A' && c <= 'Z';
    if (!upper)
        return name;
    storage.assign(name);
    for (char& c : storage) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return storage;
}

// The static table indexes that hold one name (entries of a name are adjacent).
struct StaticNameRange {
    std::string_view name;
    uint64_t first = 0;
    uint64_t last = 0;
};

constexpr size_t kLongestStaticName = 27;  // "access-control-allow-origin"

// The static table's names grouped by length, so that the encoder compares a name with the few
// of its length only.
struct StaticNameIndex {
    std::vector<StaticNameRange> byLength[kLongestStaticName + 1];
};

const StaticNameRange* FindStaticName(std::string_view name)
{
    static const StaticNameIndex index = [] {
        StaticNameIndex result;
        for (uint64_t i = 1; i <= kHpackStaticTableCount; ++i) {
            const std::string_view entryName = HpackTables::kStaticTable[i].name;
            auto& ranges = result.byLength[entryName.size()];
            if (!ranges.empty() && ranges.back().name == entryName)
                ranges.back().last = i;
            else
                ranges.push_back({entryName, i, i});
        }
        return result;
    }();
    if (name.size() > kLongestStaticName)
        return nullptr;
    for (const StaticNameRange& range : index.byLength[name.size()]) {
        if (range.name == name)
            return &range;
    }
    return nullptr;
}

size_t IntegerLength(uint64_t value, int prefixBits)
{
    const uint64_t prefixMax = (uint64_t(1) << prefixBits) - 1;
    if (value < prefixMax)
        return 1;
    size_t length = 2;
    for (value -= prefixMax; value >= 0x80; value >>= 7)
        ++length;
    return length;
}

bool IsNeverIndexedName(std::string_view name)
{
    return name == ":path" || name == "content-length" || name == "etag" || name == "location" ||
           name == "set-cookie";
}

// Reads one literal field after its first octet's prefix (name index or 0) into field.
MaybeType<Failure, void> DecodeLiteral(const HpackContext& context, const uint8_t*& position,
                                       const uint8_t* end, int prefixBits, HpackHeaderField& field)
{
    auto nameIndex = HpackDecodeInteger(position, end, prefixBits);
    if (nameIndex.IsFailed())
        return nameIndex.TakeFailure();
    if (*nameIndex == 0) {
        auto name = HpackDecodeStringInto(position, end, field.name);
        if (name.IsFailed())
            return name.TakeFailure();
    } else {
        auto entry = HpackLookup(context, *nameIndex);
        if (entry.IsFailed())
            return entry.TakeFailure();
        field.name = (*entry)->name;
    }
    return HpackDecodeStringInto(position, end, field.value);
}

// The Huffman decoder reads four bits at a time. Its states are the inner nodes of the code tree
// (the root is state 0); for each state and four bits, a step gives the state reached and the
// symbol completed on the way, if any: the shortest code has 5 bits, so there is at most one.
constexpr uint8_t kStepEmits = 1;
constexpr uint8_t kStepFails = 2;  // the bits run into the end-of-string code
struct HuffmanStep {
    uint8_t next = 0;
    uint8_t symbol = 0;
    uint8_t flags = 0;
};
constexpr size_t kHuffmanStateCount = 256;
struct HuffmanNibbleTable {
    HuffmanStep steps[kHuffmanStateCount][16];
    // Where a string may end: after a whole symbol, or inside at most 7 bits of padding (the
    // start of the end-of-string code, all 1-bits).
    bool canEnd[kHuffmanStateCount];
};

HuffmanNibbleTable BuildHuffmanNibbleTable()
{
    const HuffmanNode* nodes = GetHuffmanTree();
    HuffmanNibbleTable table{};
    std::vector<int> stateOf(HpackTables::kHuffmanNodeCount, -1);
    std::vector<uint16_t> innerNodes = {0};
    stateOf[0] = 0;
    for (size_t i = 0; i < innerNodes.size(); ++i) {
        for (const uint16_t child : nodes[innerNodes[i]].child) {
            if (child != 0 && !nodes[child].leaf && stateOf[child] < 0) {
                stateOf[child] = int(innerNodes.size());
                innerNodes.push_back(child);
            }
        }
    }
    assert(innerNodes.size() <= kHuffmanStateCount);
    table.canEnd[0] = true;
    uint16_t node = 0;
    for (int depth = 1; depth <= 7; ++depth) {
        node = nodes[node].child[1];
        if (node == 0 || nodes[node].leaf)
            break;
        table.canEnd[stateOf[node]] = true;
    }
    for (size_t state = 0; state < innerNodes.size(); ++state) {
        for (int nibble = 0; nibble < 16; ++nibble) {
            HuffmanStep& step = table.steps[state][nibble];
            uint16_t at = innerNodes[state];
            for (int bit = 3; bit >= 0; --bit) {
                const uint16_t child = nodes[at].child[(nibble >> bit) & 1];
                if (child == 0) {
                    step.flags |= kStepFails;
                    break;
                }
                if (nodes[child].leaf) {
                    step.symbol = nodes[child].symbol;
                    step.flags |= kStepEmits;
                    at = 0;
                } else {
                    at = child;
                }
            }
            step.next = uint8_t(stateOf[at]);
        }
    }
    return table;
}

const HuffmanNibbleTable& GetHuffmanNibbleTable()
{
    static const HuffmanNibbleTable table = BuildHuffmanNibbleTable();
    return table;
}

void ApplyEncoderSize(HpackContext& context, std::vector<uint8_t>& output, uint64_t size)
{
    output.push_back(0x20);
    HpackEncodeInteger(output, size, 5);
    HpackSetMaxSize(context.encoderTable, size);
    context.announcedEncoderSize = size;
}

}  // namespace

void HpackSetMaxSize(HpackDynamicTable& table, uint64_t newMaxSize)
{
    while (table.size > newMaxSize && !table.entries.empty()) {
        table.size -= EntrySize(table.entries.back());
        table.entries.pop_back();
    }
    table.maxSize = newMaxSize;
}

void HpackAddEntry(HpackDynamicTable& table, const HpackHeaderField& field)
{
    const uint64_t entrySize = EntrySize(field);
    while (!table.entries.empty() && table.size + entrySize > table.maxSize) {
        table.size -= EntrySize(table.entries.back());
        table.entries.pop_back();
    }
    if (entrySize <= table.maxSize) {
        table.entries.push_front(field);
        table.size += entrySize;
    }
}

const HpackHeaderField& HpackStaticEntry(size_t index)
{
    return StaticFields()[index <= kHpackStaticTableCount ? index : 0];
}

MaybeType<Failure, const HpackHeaderField*> HpackLookup(const HpackContext& context, uint64_t index)
{
    const auto& entries = context.decoderTable.entries;
    if (index == 0 || index > kHpackStaticTableCount + entries.size())
        return Failure("Invalid header index " + std::to_string(index));
    if (index <= kHpackStaticTableCount)
        return &StaticFields()[index];
    return &entries[index - kHpackStaticTableCount - 1];
}

MaybeType<Failure, uint64_t> HpackDecodeInteger(const uint8_t*& position, const uint8_t* end,
                                                int prefixBits)
{
    if (position >= end)
        return Failure("Truncated stream while decoding integer");
    const uint64_t prefixMax = (uint64_t(1) << prefixBits) - 1;
    const uint8_t* cursor = position;
    uint64_t value = *cursor++ & prefixMax;
    if (value == prefixMax) {
        int shift = 0;
        for (int count = 0;; ++count) {
            if (cursor >= end)
                return Failure("Truncated stream while decoding integer");
            if (count == kMaxIntegerContinuations)
                return Failure("Encoded integer was too large");
            const uint8_t octet = *cursor++;
            const uint64_t chunk = uint64_t(octet & 0x7F) << shift;
            if (value > UINT64_MAX - chunk)
                return Failure("Encoded integer was too large");
            value += chunk;
            shift += 7;
            if ((octet & 0x80) == 0)
                break;
        }
    }
    position = cursor;
    return value;
}

MaybeType<Failure, void> HpackDecodeStringInto(const uint8_t*& position, const uint8_t* end,
                                               std::string& output)
{
    output.clear();
    if (position >= end)
        return Failure("Truncated stream while decoding string");
    const bool huffman = (*position & 0x80) != 0;
    const uint8_t* cursor = position;
    auto length = HpackDecodeInteger(cursor, end, 7);
    if (length.IsFailed())
        return length.TakeFailure();
    if (*length > uint64_t(end - cursor))
        return Failure("Truncated stream while decoding string");
    if (*length != 0) {
        if (huffman) {
            auto decoded = HuffmanDecodeInto(cursor, size_t(*length), output);
            if (decoded.IsFailed())
                return decoded.TakeFailure();
        } else {
            output.assign(reinterpret_cast<const char*>(cursor), size_t(*length));
        }
    }
    position = cursor + *length;
    return {};
}

MaybeType<Failure, std::string> HpackDecodeString(const uint8_t*& position, const uint8_t* end)
{
    std::string result;
    auto decoded = HpackDecodeStringInto(position, end, result);
    if (decoded.IsFailed())
        return decoded.TakeFailure();
    return result;
}

MaybeType<Failure, void> HuffmanDecodeInto(const uint8_t* data, size_t length, std::string& output)
{
    if (length == 0)
        return {};
    const HuffmanNibbleTable& table = GetHuffmanNibbleTable();
    // The shortest code has 5 bits: no more symbols than that fit.
    const size_t start = output.size();
    output.resize(start + length * 8 / 5);
    char* out = output.data() + start;
    uint8_t state = 0;
    for (size_t i = 0; i < length; ++i) {
        for (const uint8_t nibble : {uint8_t(data[i] >> 4), uint8_t(data[i] & 0x0F)}) {
            const HuffmanStep step = table.steps[state][nibble];
            if ((step.flags & kStepFails) != 0)
                return Failure("Invalid Huffman-encoded string padding");
            if ((step.flags & kStepEmits) != 0)
                *out++ = char(step.symbol);
            state = step.next;
        }
    }
    output.resize(size_t(out - output.data()));
    if (!table.canEnd[state]) {
        // Bits are left after the last symbol that are not the padding.
        if ((data[length - 1] & 1) == 0)
            return Failure("Truncated stream while decoding Huffman-encoded string");
        return Failure("Invalid Huffman-encoded string padding");
    }
    return {};
}

MaybeType<Failure, std::string> HuffmanDecode(const uint8_t* data, size_t length)
{
    std::string result;
    auto decoded = HuffmanDecodeInto(data, length, result);
    if (decoded.IsFailed())
        return decoded.TakeFailure();
    return result;
}

MaybeType<Failure, void> HpackDecodeInto(HpackContext& context, const uint8_t* block, size_t length,
                                         uint64_t maxTableSize, uint64_t maxHeaderListSize,
                                         std::vector<HpackHeaderField>& fields)
{
    fields.clear();
    auto failed = [&fields](Failure failure) -> MaybeType<Failure, void> {
        fields.clear();
        return failure;
    };
    HpackSetMaxSize(context.decoderTable, maxTableSize);
    uint64_t listSize = 0;
    const uint8_t* position = block;
    const uint8_t* end = block + (block != nullptr ? length : 0);
    while (position < end) {
        const uint8_t first = *position;
        HpackHeaderField field;
        if ((first & 0x80) != 0) {
            auto index = HpackDecodeInteger(position, end, 7);
            if (index.IsFailed())
                return failed(index.TakeFailure());
            auto entry = HpackLookup(context, *index);
            if (entry.IsFailed())
                return failed(entry.TakeFailure());
            field = **entry;
        } else if ((first & 0xC0) == 0x40) {
            auto literal = DecodeLiteral(context, position, end, 6, field);
            if (literal.IsFailed())
                return failed(literal.TakeFailure());
            HpackAddEntry(context.decoderTable, field);
        } else if ((first & 0xE0) == 0x20) {
            if (!fields.empty())
                return failed(Failure("Invalid dynamic table size update position"));
            auto newSize = HpackDecodeInteger(position, end, 5);
            if (newSize.IsFailed())
                return failed(newSize.TakeFailure());
            if (*newSize > maxTableSize) {
                return failed(Failure("Can't grow dynamic header table over max of " +
                                      std::to_string(context.decoderTable.maxSize) + " to " +
                                      std::to_string(*newSize)));
            }
            HpackSetMaxSize(context.decoderTable, *newSize);
            continue;
        } else {
            // 0000xxxx without indexing and 0001xxxx never indexed are read alike.
            auto literal = DecodeLiteral(context, position, end, 4, field);
            if (literal.IsFailed())
                return failed(literal.TakeFailure());
        }
        listSize += EntrySize(field);
        if (listSize > maxHeaderListSize)
            return failed(Failure("Header list too large"));
        fields.push_back(std::move(field));
    }
    return {};
}

MaybeType<Failure, std::vector<HpackHeaderField>> HpackDecode(HpackContext& context,
                                                              const uint8_t* block, size_t length,
                                                              uint64_t maxTableSize,
                                                              uint64_t maxHeaderListSize)
{
    std::vector<HpackHeaderField> fields;
    auto decoded = HpackDecodeInto(context, block, length, maxTableSize, maxHeaderListSize, fields);
    if (decoded.IsFailed())
        return decoded.TakeFailure();
    return fields;
}

void HpackSetPeerHeaderTableSize(HpackContext& context, uint64_t peerHeaderTableSize)
{
    const uint64_t limit = std::min<uint64_t>(peerHeaderTableSize, kHpackEncoderTableSize);
    context.encoderLimit = limit;
    context.smallestLimitSinceBlock = std::min(context.smallestLimitSinceBlock, limit);
    context.sizeUpdatePending = context.smallestLimitSinceBlock < context.announcedEncoderSize ||
                                limit != context.announcedEncoderSize;
}

void HpackStartHeaderBlock(HpackContext& context, std::vector<uint8_t>& output)
{
    if (context.sizeUpdatePending) {
        // The smallest size since the last block first, so that the peer evicts what we evicted,
        // then the size now in force (RFC 7541 section 4.2).
        if (context.smallestLimitSinceBlock < context.announcedEncoderSize)
            ApplyEncoderSize(context, output, context.smallestLimitSinceBlock);
        if (context.encoderLimit != context.announcedEncoderSize)
            ApplyEncoderSize(context, output, context.encoderLimit);
        context.sizeUpdatePending = false;
    }
    context.smallestLimitSinceBlock = context.encoderLimit;
    HpackSetMaxSize(context.encoderTable, context.announcedEncoderSize);
}

namespace {

void EncodeIndexed(std::vector<uint8_t>& output, uint64_t index)
{
    output.push_back(0x80);
    HpackEncodeInteger(output, index, 7);
}

// Encodes a field whose name is in lower case. The index written is the lowest that matches name
// and value; a literal refers to the lowest index that matches the name.
void EncodeLowerCaseField(HpackContext& context, std::vector<uint8_t>& output, std::string_view name,
                          std::string_view value, HpackIndexing indexing, HpackStringForm stringForm)
{
    if (context.sizeUpdatePending)
        HpackStartHeaderBlock(context, output);
    // The table never outgrows what the peer's decoder was told, whatever the caller set.
    if (context.encoderTable.maxSize > context.announcedEncoderSize)
        HpackSetMaxSize(context.encoderTable, context.announcedEncoderSize);

    uint64_t nameIndex = 0;
    if (const StaticNameRange* range = FindStaticName(name)) {
        nameIndex = range->first;
        const auto& staticFields = StaticFields();
        for (uint64_t index = range->first; index <= range->last; ++index) {
            if (staticFields[index].value == value) {
                EncodeIndexed(output, index);
                return;
            }
        }
    }
    uint64_t index = kHpackStaticTableCount;
    for (const HpackHeaderField& entry : context.encoderTable.entries) {
        ++index;
        if (entry.name != name)
            continue;
        if (nameIndex == 0)
            nameIndex = index;
        if (entry.value == value) {
            EncodeIndexed(output, index);
            return;
        }
    }

    int prefixBits = 4;
    switch (indexing) {
    case HpackIndexing::Incremental:
        output.push_back(0x40);
        prefixBits = 6;
        HpackAddEntry(context.encoderTable, {std::string(name), std::string(value)});
        break;
    case HpackIndexing::WithoutIndexing:
        output.push_back(0x00);
        break;
    case HpackIndexing::NeverIndexed:
        output.push_back(0x10);
        break;
    }
    HpackEncodeInteger(output, nameIndex, prefixBits);
    if (nameIndex == 0)
        HpackEncodeString(output, name, stringForm);
    HpackEncodeString(output, value, stringForm);
}

}  // namespace

void HpackEncodeField(HpackContext& context, std::vector<uint8_t>& output,
                      const HpackHeaderField& field)
{
    HpackEncodeField(context, output, field.name, field.value);
}

void HpackEncodeField(HpackContext& context, std::vector<uint8_t>& output, std::string_view name,
                      std::string_view value)
{
    std::string lowered;
    HpackEncodeLowerCaseField(context, output, LowerCaseName(name, lowered), value);
}

void HpackEncodeLowerCaseField(HpackContext& context, std::vector<uint8_t>& output, std::string_view name,
                               std::string_view value)
{
    const HpackIndexing indexing =
        IsNeverIndexedName(name) ? HpackIndexing::WithoutIndexing : HpackIndexing::Incremental;
    EncodeLowerCaseField(context, output, name, value, indexing, HpackStringForm::Shortest);
}

void HpackEncodeFieldAs(HpackContext& context, std::vector<uint8_t>& output,
                        const HpackHeaderField& field, HpackIndexing indexing,
                        HpackStringForm stringForm)
{
    std::string lowered;
    EncodeLowerCaseField(context, output, LowerCaseName(field.name, lowered), field.value, indexing,
                         stringForm);
}

void HpackEncodeInteger(std::vector<uint8_t>& output, uint64_t value, int prefixBits)
{
    if (output.empty())
        output.push_back(0);
    const uint64_t prefixMax = (uint64_t(1) << prefixBits) - 1;
    if (value < prefixMax) {
        output.back() |= uint8_t(value);
        return;
    }
    output.back() |= uint8_t(prefixMax);
    value -= prefixMax;
    while (value >= 0x80) {
        output.push_back(uint8_t(0x80 | (value & 0x7F)));
        value >>= 7;
    }
    output.push_back(uint8_t(value));
}

size_t HuffmanEncodedLength(std::string_view text)
{
    const auto* codes = GetHuffmanCodes();
    uint64_t bits = 0;
    for (unsigned char c : text)
        bits += codes[c].bits;
    return size_t((bits + 7) / 8);
}

void HuffmanEncode(std::vector<uint8_t>& output, std::string_view text)
{
    const auto* codes = GetHuffmanCodes();
    output.reserve(output.size() + HuffmanEncodedLength(text));
    uint64_t accumulator = 0;
    int bitCount = 0;
    for (unsigned char c : text) {
        accumulator = (accumulator << codes[c].bits) | codes[c].code;
        bitCount += codes[c].bits;
        while (bitCount >= 8) {
            bitCount -= 8;
            output.push_back(uint8_t(accumulator >> bitCount));
        }
    }
    if (bitCount > 0) {
        // Pad with the most significant bits of the end-of-string code: 1-bits.
        const int padding = 8 - bitCount;
        output.push_back(uint8_t((accumulator << padding) | ((1u << padding) - 1)));
    }
}

void HpackEncodeString(std::vector<uint8_t>& output, std::string_view text, HpackStringForm form)
{
    bool huffman = false;
    size_t huffmanLength = 0;
    if (form == HpackStringForm::Huffman) {
        huffman = true;
        huffmanLength = HuffmanEncodedLength(text);
    } else if (form == HpackStringForm::Shortest && text.size() >= 2) {
        huffmanLength = HuffmanEncodedLength(text);
        huffman = huffmanLength + IntegerLength(huffmanLength, 7) <
                  text.size() + IntegerLength(text.size(), 7);
    }
    if (huffman) {
        output.push_back(0x80);
        HpackEncodeInteger(output, huffmanLength, 7);
        HuffmanEncode(output, text);
    } else {
        output.push_back(0x00);
        HpackEncodeInteger(output, text.size(), 7);
        output.insert(output.end(), text.begin(), text.end());
    }
}

}  // namespace Vesk
