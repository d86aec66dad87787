// Telemetry events as producers hand them on: a timestamp, a named type and a payload of fields
// behind an interface. Writers (the event router, the collection-service writer) receive events
// through TelemetryEventWriter::Write; TelemetryEventSender turns a named value into an event.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "foundation/astring.h"
#include "foundation/values/binding_property.h"

namespace Vesk {

// The sink of TelemetryPayload::WriteTo: one call per field, in the payload's field order.
class TelemetryFieldWriter {
public:
    virtual void WriteString(const char* name, const char* text, size_t length) = 0;
    virtual void WriteDouble(const char* name, double value) = 0;
    virtual void WriteUnsigned(const char* name, uint64_t value) = 0;
    virtual void WriteSigned(const char* name, int64_t value) = 0;
    virtual void WriteBool(const char* name, bool value) = 0;
    virtual ~TelemetryFieldWriter() = default;
};

// The fields of one event. Immutable once built, so one payload may be read by several threads.
class TelemetryPayload {
public:
    // Estimated size in bytes, the unit of queue accounting.
    virtual uint64_t Size() const = 0;
    virtual std::unique_ptr<TelemetryPayload> Clone() const = 0;
    virtual void WriteTo(TelemetryFieldWriter& writer) const = 0;
    virtual ~TelemetryPayload() = default;
};

// The payload in use: one value whose members are the fields (structures only; any other value
// has no fields and size 0). Members of kinds other than bool, numbers and strings are skipped.
class BindingTelemetryPayload final : public TelemetryPayload {
public:
    explicit BindingTelemetryPayload(BindingProperty value) : value(std::move(value)) {}

    // Per member: bool name + 1; integer or float name + 8; string name + text length.
    uint64_t Size() const override;
    std::unique_ptr<TelemetryPayload> Clone() const override;
    // Members in the structure's (name) order.
    void WriteTo(TelemetryFieldWriter& writer) const override;

    const BindingProperty& Value() const { return value; }

private:
    BindingProperty value;
};

// Owns the payload unless `owned` is false (an event that borrows another event's payload).
struct TelemetryPayloadDeleter {
    bool owned = true;
    void operator()(TelemetryPayload* payload) const
    {
        if (owned)
            delete payload;
    }
};
using TelemetryPayloadPtr = std::unique_ptr<TelemetryPayload, TelemetryPayloadDeleter>;

struct TelemetryEvent {
    uint64_t timestamp = 0;       // milliseconds since 1970-01-01 UTC, taken by the producer
    TelemetryPayloadPtr payload;  // may be null: no fields
    AStackString<30> name;        // the event's type name, sent as "messageType"

    TelemetryEvent() = default;
    TelemetryEvent(uint64_t timestamp, std::unique_ptr<TelemetryPayload> ownedPayload, const AString& name);
    TelemetryEvent(TelemetryEvent&&) = default;
    TelemetryEvent& operator=(TelemetryEvent&&) = default;

    // A copy with its own clone of the payload.
    TelemetryEvent Clone() const;
    // A copy under another name that borrows this event's payload; it must not outlive this event.
    TelemetryEvent BorrowRenamed(const AString& newName) const;
    // The payload's size, 0 without one.
    uint64_t PayloadSize() const { return payload ? payload->Size() : 0; }
};

// Anything that receives events. Write takes the event read-only: a writer that keeps it keeps a
// clone. Implementations say from which threads Write may be called.
class TelemetryEventWriter {
public:
    virtual void Write(const TelemetryEvent& event) = 0;
    virtual ~TelemetryEventWriter() = default;
};

// The producer side: turns (name, value) into an event for the next writer (the telemetry
// module's event router). Thread-safe.
class TelemetryEventSender {
public:
    // The next writer is not owned and must outlive the sender.
    TelemetryEventSender(std::string namePrefix, TelemetryEventWriter* nextWriter);

    // Inserts or replaces a field that is added to every event as a string member.
    void SetCommonField(const std::string& name, const std::string& value);
    // When enabled: adds the common fields to the value (replacing members of the same name),
    // stamps the current time and hands an event named prefix + name to the next writer, which
    // keeps a clone. A disabled sender does nothing.
    void Send(const char* eventName, BindingProperty value);

    void SetEnabled(bool enable) { enabled.store(enable); }
    bool IsEnabled() const { return enabled.load(); }

private:
    std::string namePrefix;
    TelemetryEventWriter* nextWriter;
    std::atomic<bool> enabled{true};
    std::mutex lock;
    std::unordered_map<std::string, std::string> commonFields;
};

}  // namespace Vesk
