// AmfWriter: writes AMF0 values, and AMF3 values behind the marker 0x11, into a growing byte
// vector, with the reference tables of one message body. A value the format cannot carry (a
// name longer than 65535 bytes, an AMF3 length beyond 28 bits) is logged and marks the writer
// failed instead of producing misaligned bytes; the sender then refuses the message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "legacy/amf/amf_values.h"

namespace Vesk::AMF {

class AmfWriter {
public:
    AmfWriter();

    void WriteU8(uint8_t value) { output.push_back(value); }
    void WriteU16(uint16_t value);
    // Logs and writes the low 24 bits of a value above 0xFFFFFF.
    void WriteU24(uint32_t value);
    void WriteU32(uint32_t value);
    void WriteDouble(double value);
    void WriteBytes(const void* bytes, size_t count);
    // U16 length and bytes; a text over 65535 bytes is logged and fails the writer.
    void WriteShortText(const std::string& text);

    void WriteAmf0(const Amf0Item& item);
    void WriteAmf0(const AmfValue& value);

    // The low 29 bits of the value as a U29.
    void WriteU29(int32_t value);
    void WriteAmf3(const Amf3Item& item);
    void WriteAmf3String(const Amf3Item& item);

    const std::vector<uint8_t>& Output() const { return output; }
    std::vector<uint8_t> TakeOutput() { return std::move(output); }
    // True once something was written that the format cannot carry.
    bool Failed() const { return failed; }

private:
    void WriteAmf0Object(const Amf0Item& item);
    void WriteAmf0EcmaArray(const Amf0Item& item);
    void WriteAmf0StrictArray(const Amf0Item& item);
    bool Amf0TableCheck(const Amf0Item& item);
    bool Amf3TableCheck(const Amf3Item& item);
    void WriteAmf3Header(size_t count);
    void WriteAmf3Text(const std::string& text);
    void WriteAmf3Object(const Amf3Item& item);
    void WriteAmf3Array(const Amf3Item& item);
    bool Enter();

    std::vector<uint8_t> output;
    Amf3Item elementTypeName;  // the "*" of vectors of objects
    std::unordered_map<const void*, uint16_t> amf0Objects;
    size_t amf0ObjectCount = 0;
    std::unordered_map<const void*, uint32_t> amf3Objects;
    std::unordered_map<uint64_t, uint32_t> amf3Dates;
    uint32_t amf3ObjectCount = 0;
    std::unordered_map<const void*, uint32_t> amf3Strings;
    uint32_t amf3StringCount = 0;
    std::unordered_map<const void*, uint32_t> amf3Classes;
    // The tables compare payloads by address: what they refer to is kept alive with the writer,
    // so that no later payload can take a freed one's address.
    std::vector<std::shared_ptr<const void>> keptAlive;
    int depth = 0;
    bool failed = false;
};

}  // namespace Vesk::AMF
