// HPACK's fixed tables. The Huffman code is canonical: codes of equal length are consecutive in
// symbol order, and each length's first code follows the previous length's last one. So the code
// lengths alone define it; the codes and the decoding tree are built from them once.
#include "remoting/transports/hpack_tables.h"

#include <cassert>

namespace Vesk::HpackTables {

namespace {

// Code length in bits of every symbol, 16 per line (0x00-0x0F, 0x10-0x1F, ...), then EOS.
constexpr uint8_t kCodeLengths[kHuffmanSymbolCount] = {
    13, 23, 28, 28, 28, 28, 28, 28, 28, 24, 30, 28, 28, 30, 28, 28,  // 0x00
    28, 28, 28, 28, 28, 28, 30, 28, 28, 28, 28, 28, 28, 28, 28, 28,  // 0x10
    6,  10, 10, 12, 13, 6,  8,  11, 10, 10, 8,  11, 8,  6,  6,  6,   // 0x20  !"#$%&'()*+,-./
    5,  5,  5,  6,  6,  6,  6,  6,  6,  6,  7,  8,  15, 6,  12, 10,  // 0x30 0-9 :;<=>?
    13, 6,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,   // 0x40 @A-O
    7,  7,  7,  7,  7,  7,  7,  7,  8,  7,  8,  13, 19, 13, 14, 6,   // 0x50 P-Z [\]^_
    15, 5,  6,  5,  6,  5,  6,  6,  6,  5,  7,  7,  6,  6,  6,  5,   // 0x60 `a-o
    6,  7,  6,  5,  5,  6,  7,  7,  7,  7,  7,  15, 11, 14, 13, 28,  // 0x70 p-z {|}~ DEL
    20, 22, 20, 20, 22, 22, 22, 23, 22, 23, 23, 23, 23, 23, 24, 23,  // 0x80
    24, 24, 22, 23, 24, 23, 23, 23, 23, 21, 22, 23, 22, 23, 23, 24,  // 0x90
    22, 21, 20, 22, 22, 23, 23, 21, 23, 22, 22, 24, 21, 22, 23, 23,  // 0xA0
    21, 21, 22, 21, 23, 22, 23, 23, 20, 22, 22, 22, 23, 22, 22, 23,  // 0xB0
    26, 26, 20, 19, 22, 23, 22, 25, 26, 26, 26, 27, 27, 26, 24, 25,  // 0xC0
    19, 21, 26, 27, 27, 26, 27, 24, 21, 21, 26, 26, 28, 27, 27, 27,  // 0xD0
    20, 24, 20, 21, 22, 21, 21, 23, 22, 22, 25, 25, 24, 24, 26, 23,  // 0xE0
    26, 27, 26, 26, 27, 27, 27, 27, 27, 28, 27, 27, 27, 27, 27, 26,  // 0xF0
    30,                                                              // end of string
};

struct Tables {
    HuffmanCode codes[kHuffmanSymbolCount];
    HuffmanNode nodes[kHuffmanNodeCount];

    Tables()
    {
        // Canonical assignment: walk the lengths upwards, symbols in order within a length.
        uint32_t next = 0;
        for (uint8_t bits = 1; bits <= 30; ++bits) {
            for (size_t symbol = 0; symbol < kHuffmanSymbolCount; ++symbol) {
                if (kCodeLengths[symbol] == bits)
                    codes[symbol] = {next++, bits};
            }
            next <<= 1;
        }

        size_t used = 1;
        for (size_t symbol = 0; symbol < kHuffmanEndOfString; ++symbol) {
            uint16_t node = 0;
            const HuffmanCode code = codes[symbol];
            for (int bit = code.bits - 1; bit >= 0; --bit) {
                const int direction = (code.code >> bit) & 1;
                if (nodes[node].child[direction] == 0) {
                    assert(used < kHuffmanNodeCount);
                    nodes[node].child[direction] = uint16_t(used++);
                }
                node = nodes[node].child[direction];
            }
            nodes[node].leaf = true;
            nodes[node].symbol = uint8_t(symbol);
        }
        assert(used == kHuffmanNodeCount);
    }
};

const Tables& GetTables()
{
    static const Tables tables;
    return tables;
}

}  // namespace

const HuffmanCode* GetHuffmanCodes()
{
    return GetTables().codes;
}

const HuffmanNode* GetHuffmanTree()
{
    return GetTables().nodes;
}

const StaticEntry kStaticTable[62] = {
    {"", ""},
    {":authority", ""},
    {":method", "GET"},
    {":method", "POST"},
    {":path", "/"},
    {":path", "/index.html"},
    {":scheme", "http"},
    {":scheme", "https"},
    {":status", "200"},
    {":status", "204"},
    {":status", "206"},
    {":status", "304"},
    {":status", "400"},
    {":status", "404"},
    {":status", "500"},
    {"accept-charset", ""},
    {"accept-encoding", "gzip, deflate"},
    {"accept-language", ""},
    {"accept-ranges", ""},
    {"accept", ""},
    {"access-control-allow-origin", ""},
    {"age", ""},
    {"allow", ""},
    {"authorization", ""},
    {"cache-control", ""},
    {"content-disposition", ""},
    {"content-encoding", ""},
    {"content-language", ""},
    {"content-length", ""},
    {"content-location", ""},
    {"content-range", ""},
    {"content-type", ""},
    {"cookie", ""},
    {"date", ""},
    {"etag", ""},
    {"expect", ""},
    {"expires", ""},
    {"from", ""},
    {"host", ""},
    {"if-match", ""},
    {"if-modified-since", ""},
    {"if-none-match", ""},
    {"if-range", ""},
    {"if-unmodified-since", ""},
    {"last-modified", ""},
    {"link", ""},
    {"location", ""},
    {"max-forwards", ""},
    {"proxy-authenticate", ""},
    {"proxy-authorization", ""},
    {"range", ""},
    {"referer", ""},
    {"refresh", ""},
    {"retry-after", ""},
    {"server", ""},
    {"set-cookie", ""},
    {"strict-transport-security", ""},
    {"transfer-encoding", ""},
    {"user-agent", ""},
    {"vary", ""},
    {"via", ""},
    {"www-authenticate", ""},
};

}  // namespace Vesk::HpackTables
