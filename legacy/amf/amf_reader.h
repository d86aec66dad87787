// AmfReader: reads AMF0 values (and the AMF3 values behind the marker 0x11) from one message
// body. Invalid UTF-8 is logged and repaired; unknown markers and references out of range read as
// undefined. A read fails instead of inventing values: when the input ends inside a value, a count
// or length exceeds the bytes that remain, values nest deeper than kMaxNestingDepth, the values
// expand beyond the message's budget (amf_limits.h), or an externalizable object's form is not
// known. After a failure Failed() is true, Error() says why, the reader stands at the end, and the
// read that failed and every further read give undefined.
//
// Objects of a registered class are read by the member names their definition carries on the wire,
// whatever the order; the standard externalizable forms of the flex collections and messages are
// read into ordinary objects (ObjectProxy gives the object it wraps). A reader serves one message
// body on one thread; its reference tables are its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "legacy/amf/amf_values.h"

namespace Vesk::AMF {

class AmfReader {
public:
    // The bytes are not owned and must outlive the reader.
    AmfReader(const uint8_t* data, size_t size);

    // Big-endian primitives; with too few bytes left they fail the reader and give 0.
    uint8_t ReadU8();
    uint16_t ReadU16();
    uint32_t ReadU32();
    double ReadDouble();
    // n bytes as UTF-8 checked text (the empty text for n <= 0); fails when fewer remain.
    std::string ReadText(int64_t n);

    AmfValue ReadAmf0();

    // The U29 sign-extended from bit 28 (the value of an AMF3 integer).
    int32_t ReadU29();
    Amf3Item ReadAmf3();
    Amf3Item ReadAmf3String();

    uint64_t Position() const { return position; }
    size_t Remaining() const { return size - static_cast<size_t>(position); }
    bool AtEnd() const { return position >= size; }
    bool Failed() const { return failed; }
    const std::string& Error() const { return error; }
    // The items the values read so far expand to, and the most this message may expand to.
    uint64_t Expansion() const { return expanded; }
    uint64_t ExpansionLimit() const { return expansionLimit; }

private:
    // A table entry that is still open (being read) can only be referred to from inside itself:
    // such a reference becomes a weak link, so the value cannot keep itself alive. A closed entry
    // knows what it expands to, which a reference to it adds again.
    struct Amf0Entry {
        Amf0Item item;
        bool open;
        uint64_t expansion;
    };
    struct Amf3Entry {
        Amf3Item item;
        bool open;
        uint64_t expansion;
    };
    struct StringEntry {
        Amf3Item item;
        uint64_t expansion;
    };
    struct ExternalForm;
    // One class definition of the message, as its objects are read.
    struct ClassEntry {
        SharedTraits traits;          // the class the objects get
        std::vector<uint32_t> slots;  // the slot in traits of each sealed name on the wire
        uint64_t nameExpansion = 0;   // what the sealed names add to each object
        bool dynamic = false;         // as the wire says
        bool externalizable = false;  // as the wire says
        const ExternalForm* form = nullptr;  // externalizable: the form, when it is known
    };

    void Fail(std::string why);
    void FailCut(uint64_t at);
    // Counts items of the expansion; fails the read beyond the budget.
    void Expand(uint64_t items);
    bool Need(uint64_t bytes);
    // False (and the read failed) when count elements of at least unit bytes each cannot fit.
    bool CountFits(uint64_t count, uint64_t unit);
    bool EnterContainer();
    void LeaveContainer() { --depth; }

    uint32_t ReadU29Unsigned();
    AmfValue ReadAmf0Value(uint8_t marker);
    Amf0Item ReadAmf0String(uint64_t length);
    Amf0Item ReadAmf0Object(std::string className);
    Amf0Item ReadAmf0EcmaArray();
    Amf0Item ReadAmf0StrictArray();
    Amf0Item Amf0Reference(uint16_t index);
    // Reads member names and values up to the end marker into one of the two keyed forms.
    template <typename Store>
    void ReadAmf0Members(Store&& store);

    Amf3Item ReadAmf3Value(uint8_t type);
    Amf3Item Amf3Reference(uint32_t index);
    Amf3Item ReadAmf3Text(uint32_t header);
    Amf3Item ReadAmf3Array(uint32_t header);
    Amf3Item ReadAmf3Object(uint32_t header);
    Amf3Item ReadAmf3External(const ClassEntry& entry, uint64_t mark);
    void ReadFlexMessage(Amf3Object& object, const ClassEntry& entry);
    Amf3Item ReadAmf3ByteArray(uint32_t header);
    Amf3Item ReadAmf3Vector(uint8_t type, uint32_t header);
    Amf3Item ReadAmf3Dictionary(uint32_t header);
    // The class definition after an object header whose bit 0 is set; null for a reference out of
    // range or a failed read.
    const ClassEntry* ReadClass(uint32_t header);
    void ResolveClass(ClassEntry& entry, const std::string& className, const std::vector<std::string>& names);
    size_t AppendAmf3(const Amf3Item& item);
    void CloseAmf3(size_t index, uint64_t mark);

    const uint8_t* data;
    size_t size;
    uint64_t position = 0;
    int depth = 0;
    bool failed = false;
    std::string error;
    uint64_t expanded = 0;
    uint64_t expansionLimit;

    std::vector<Amf0Entry> amf0Objects;
    std::vector<Amf3Entry> amf3Objects;
    std::vector<StringEntry> amf3Strings;
    std::vector<std::unique_ptr<const ClassEntry>> amf3Classes;  // stable while objects are read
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
