// HPACK header compression (RFC 7541) for the HTTP/2 transport. Each connection owns one
// HpackContext: the decoder's dynamic table follows the header blocks the client sends, the
// encoder's the blocks the server sends. Decoding failures come back as Failure values (code 0)
// whose message the connection sends as the debug text of its GOAWAY with COMPRESSION_ERROR.
//
// Encoder table size: the encoder uses at most min(peer's SETTINGS_HEADER_TABLE_SIZE, 4096)
// octets. When that limit changes (HpackSetPeerHeaderTableSize), the next header block the server
// encodes starts with the dynamic table size update(s) RFC 7541 section 4.2 requires: call
// HpackStartHeaderBlock at the start of every block the server sends (HpackEncodeField also writes
// a pending update itself when it is the first call after a change).
//
// All of it runs on the connection's thread; nothing here locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/failures/maybe_type.h"

namespace Vesk {

struct HpackHeaderField {
    std::string name;
    std::string value;

    bool operator==(const HpackHeaderField&) const = default;
};

// A dynamic table: entries newest first (index 62 is entries[0]); size is the sum of
// name length + value length + 32 over the entries.
struct HpackDynamicTable {
    std::deque<HpackHeaderField> entries;
    uint64_t size = 0;
    uint64_t maxSize = 0;
};

// The most the server's encoder table ever holds, whatever the peer allows.
constexpr uint32_t kHpackEncoderTableSize = 4096;
// The header table size the HTTP/2 protocol assumes before SETTINGS say otherwise.
constexpr uint32_t kHpackDefaultHeaderTableSize = 4096;
// Default bound of a decoded header list (name + value + 32 per field), the server's announced
// SETTINGS_MAX_HEADER_LIST_SIZE.
constexpr uint64_t kHpackDefaultMaxHeaderListSize = 65536;
// Number of entries of the static table (indexes 1 to 61).
constexpr size_t kHpackStaticTableCount = 61;

struct HpackContext {
    HpackDynamicTable decoderTable;
    HpackDynamicTable encoderTable;

    // Encoder-side bookkeeping of the peer's SETTINGS_HEADER_TABLE_SIZE.
    uint64_t encoderLimit = kHpackEncoderTableSize;           // min(peer setting, 4096)
    uint64_t announcedEncoderSize = kHpackDefaultHeaderTableSize;  // what the peer's decoder holds
    uint64_t smallestLimitSinceBlock = kHpackEncoderTableSize;  // lowest limit since the last block
    bool sizeUpdatePending = false;
};

// Decodes one complete header block. maxTableSize is the header table size the server announced;
// the decoder table's maximum is set to it at the start of every block. maxHeaderListSize bounds
// the decoded list (name + value + 32 per field); a larger list fails. On failure no fields are
// returned and the connection must be closed (the decoder table may be out of step).
MaybeType<Failure, std::vector<HpackHeaderField>> HpackDecode(
    HpackContext& context, const uint8_t* block, size_t length, uint64_t maxTableSize,
    uint64_t maxHeaderListSize = kHpackDefaultMaxHeaderListSize);
// HpackDecode into a list the caller keeps between blocks (cleared first, also on failure), so
// that its storage is reused.
MaybeType<Failure, void> HpackDecodeInto(HpackContext& context, const uint8_t* block, size_t length,
                                         uint64_t maxTableSize, uint64_t maxHeaderListSize,
                                         std::vector<HpackHeaderField>& fields);

// Records the peer's SETTINGS_HEADER_TABLE_SIZE; a change in the encoder's limit is announced at
// the start of the next block.
void HpackSetPeerHeaderTableSize(HpackContext& context, uint64_t peerHeaderTableSize);
// Starts a header block the server sends: writes the pending dynamic table size updates and limits
// the encoder table to min(peer setting, 4096).
void HpackStartHeaderBlock(HpackContext& context, std::vector<uint8_t>& output);

// Appends the representation of one field the server sends (the name is lower-cased): indexed when
// a static or encoder-table entry matches name and value; ":path", "content-length", "etag",
// "location" and "set-cookie" as literals without indexing; anything else as a literal with
// incremental indexing. Strings take the shorter of raw and Huffman form.
void HpackEncodeField(HpackContext& context, std::vector<uint8_t>& output,
                      const HpackHeaderField& field);
void HpackEncodeField(HpackContext& context, std::vector<uint8_t>& output, std::string_view name,
                      std::string_view value);
// HpackEncodeField for a name the caller knows to hold no upper-case letter.
void HpackEncodeLowerCaseField(HpackContext& context, std::vector<uint8_t>& output, std::string_view name,
                               std::string_view value);

// Literal representations a field can be forced into (HpackEncodeFieldAs).
enum class HpackIndexing {
    Incremental,      // 01xxxxxx, added to the encoder table
    WithoutIndexing,  // 0000xxxx
    NeverIndexed,     // 0001xxxx
};
// How a string is written: the shorter form, or always raw or always Huffman-coded.
enum class HpackStringForm {
    Shortest,
    Raw,
    Huffman,
};
// HpackEncodeField with the literal form and the string form chosen by the caller; a field that
// matches a table entry in name and value is still written as indexed.
void HpackEncodeFieldAs(HpackContext& context, std::vector<uint8_t>& output,
                        const HpackHeaderField& field, HpackIndexing indexing,
                        HpackStringForm stringForm);

// Evicts the oldest entries while the table is above newMaxSize, then sets its maximum.
void HpackSetMaxSize(HpackDynamicTable& table, uint64_t newMaxSize);
// Inserts the field as the newest entry, evicting the oldest ones to make room; a field larger than
// the maximum empties the table and is not added.
void HpackAddEntry(HpackDynamicTable& table, const HpackHeaderField& field);
// The static or decoder-table field of an index (1-61 static, 62 and above the decoder table,
// newest first). The pointer stays valid until the decoder table changes.
MaybeType<Failure, const HpackHeaderField*> HpackLookup(const HpackContext& context, uint64_t index);
// The static table entry of an index from 1 to 61.
const HpackHeaderField& HpackStaticEntry(size_t index);

// Lower-level coding (RFC 7541 section 5). Decoders advance position on success.
MaybeType<Failure, uint64_t> HpackDecodeInteger(const uint8_t*& position, const uint8_t* end,
                                                int prefixBits);
MaybeType<Failure, std::string> HpackDecodeString(const uint8_t*& position, const uint8_t* end);
MaybeType<Failure, std::string> HuffmanDecode(const uint8_t* data, size_t length);
// The same into a string the caller provides: HpackDecodeStringInto replaces output, HuffmanDecodeInto
// appends to it. On failure what output holds is unspecified.
MaybeType<Failure, void> HpackDecodeStringInto(const uint8_t*& position, const uint8_t* end,
                                               std::string& output);
MaybeType<Failure, void> HuffmanDecodeInto(const uint8_t* data, size_t length, std::string& output);
// ORs the value into the last octet of output (which carries the representation's flag bits) when
// it fits the prefix, else fills the prefix and appends the continuation octets.
void HpackEncodeInteger(std::vector<uint8_t>& output, uint64_t value, int prefixBits);
void HpackEncodeString(std::vector<uint8_t>& output, std::string_view text,
                       HpackStringForm form = HpackStringForm::Shortest);
// Appends the Huffman code of the text, the last octet filled with 1-bits.
void HuffmanEncode(std::vector<uint8_t>& output, std::string_view text);
// The octet count of the Huffman code of the text.
size_t HuffmanEncodedLength(std::string_view text);

}  // namespace Vesk
