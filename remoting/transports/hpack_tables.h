// The fixed tables of HPACK: the static header table (RFC 7541 Appendix A) and the Huffman code
// (Appendix B) with its decoding tree. Internal to hpack.cpp and its tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vesk::HpackTables {

// Symbol 256 is the end-of-string code.
constexpr size_t kHuffmanSymbolCount = 257;
constexpr uint16_t kHuffmanEndOfString = 256;

struct HuffmanCode {
    uint32_t code = 0;  // right-aligned
    uint8_t bits = 0;
};

// The code of every symbol, indexed by the symbol (octets 0-255, then end-of-string).
const HuffmanCode* GetHuffmanCodes();

// A node of the decoding tree: 512 nodes, node 0 the root, the 256 octets as leaves. A child
// index of 0 means no child (the root is nobody's child); the end-of-string code has no leaf.
struct HuffmanNode {
    uint8_t symbol = 0;
    bool leaf = false;
    uint16_t child[2] = {0, 0};
};
constexpr size_t kHuffmanNodeCount = 512;
const HuffmanNode* GetHuffmanTree();

struct StaticEntry {
    const char* name;
    const char* value;
};
// Entries 1-61; entry 0 is empty.
extern const StaticEntry kStaticTable[62];

}  // namespace Vesk::HpackTables
