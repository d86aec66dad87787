// AmfReader: reads AMF0 values (and the AMF3 values behind the marker 0x11) from one message
// body. Reading never fails: missing bytes read as zero, unknown markers and bad references as
// undefined, invalid UTF-8 is logged and repaired. Every count from the input is bounded by the
// bytes that remain before anything is allocated, and nesting deeper than kMaxNestingDepth ends
// the read. A reader serves one message body on one thread; its reference tables are its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "legacy/amf/amf_values.h"

namespace Vesk::AMF {

class AmfReader {
public:
    // The bytes are not owned and must outlive the reader.
    AmfReader(const uint8_t* data, size_t size);

    // Big-endian primitives; with too few bytes left they give 0 and do not move.
    uint8_t ReadU8();
    uint16_t ReadU16();
    uint32_t ReadU32();
    double ReadDouble();
    // n bytes as UTF-8 checked text; the empty text (position unchanged) when fewer remain.
    std::string ReadText(int64_t n);

    AmfValue ReadAmf0();

    // The U29 sign-extended from bit 28 (the value of an AMF3 integer).
    int32_t ReadU29();
    Amf3Item ReadAmf3();
    Amf3Item ReadAmf3String();
    // The class definition after an object header whose bit 0 is set.
    SharedTraits ReadClass(uint32_t header);

    uint64_t Position() const { return position; }
    size_t Remaining() const { return size - static_cast<size_t>(position); }
    bool AtEnd() const { return position >= size; }
    // True once the nesting limit ended the read.
    bool Stopped() const { return stopped; }

private:
    // A table entry that is still open (being read) can only be referred to from inside itself:
    // such a reference becomes a weak link, so the value cannot keep itself alive.
    struct Amf0Entry {
        Amf0Item item;
        bool open;
    };
    struct Amf3Entry {
        Amf3Item item;
        bool open;
    };

    uint32_t ReadU29Unsigned();
    AmfValue ReadAmf0Value(uint8_t marker);
    Amf0Item ReadAmf0Object(std::string className);
    Amf0Item ReadAmf0EcmaArray();
    Amf0Item ReadAmf0StrictArray();
    Amf0Item Amf0Reference(uint16_t index);

    Amf3Item Amf3Reference(uint32_t index);
    Amf3Item ReadAmf3Array(uint32_t header);
    Amf3Item ReadAmf3Object(uint32_t header);
    Amf3Item ReadAmf3ByteArray(uint32_t header);
    Amf3Item ReadAmf3Vector(uint8_t type, uint32_t header);
    Amf3Item ReadAmf3Dictionary(uint32_t header);
    size_t AppendAmf3(const Amf3Item& item);
    void CloseAmf3(size_t index) { amf3Objects[index].open = false; }

    // Bounds a count from the input by the bytes that remain (every element takes at least one).
    uint32_t BoundedCount(uint64_t count) const;
    bool EnterContainer();
    void LeaveContainer() { --depth; }

    const uint8_t* data;
    size_t size;
    uint64_t position = 0;
    int depth = 0;
    bool stopped = false;

    std::vector<Amf0Entry> amf0Objects;
    std::vector<Amf3Entry> amf3Objects;
    std::vector<Amf3Item> amf3Strings;
    std::vector<SharedTraits> amf3Classes;
};

// The UTF-8 check of received text: valid text is returned unchanged; otherwise the text is logged
// and every byte at which a sequence fails to decode is replaced by '?'.
std::string CheckUtf8(std::string text);

// Milliseconds read as a double to the unsigned count of the date items: truncated toward zero,
// negative values wrapping modulo 2^64 (through int64), NaN and out-of-range values giving 0.
uint64_t DateFromDouble(double milliseconds);
// The inverse for writing: counts of 2^63 and above are the wrapped negative dates.
double DateToDouble(uint64_t milliseconds);

}  // namespace Vesk::AMF
