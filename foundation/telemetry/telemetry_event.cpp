// Telemetry events, the value payload and the event sender.
#include "foundation/telemetry/telemetry_event.h"

#include "foundation/clocks.h"

namespace Vesk {

uint64_t BindingTelemetryPayload::Size() const
{
    if (!value.IsStructure())
        return 0;
    uint64_t size = 0;
    for (auto member = value.MembersBegin(); member != value.MembersEnd(); ++member) {
        const uint64_t nameLength = member.Name().size();
        switch (member.Value().GetKind()) {
        case BindingPropertyKind::Bool:
            size += nameLength + 1;
            break;
        case BindingPropertyKind::Signed:
        case BindingPropertyKind::Unsigned:
        case BindingPropertyKind::Float:
            size += nameLength + 8;
            break;
        case BindingPropertyKind::String:
            size += nameLength + member.Value().GetSize();
            break;
        default:
            break;
        }
    }
    return size;
}

std::unique_ptr<TelemetryPayload> BindingTelemetryPayload::Clone() const
{
    return std::make_unique<BindingTelemetryPayload>(value);
}

void BindingTelemetryPayload::WriteTo(TelemetryFieldWriter& writer) const
{
    if (!value.IsStructure())
        return;
    for (auto member = value.MembersBegin(); member != value.MembersEnd(); ++member) {
        const char* name = member.Name().c_str();
        const BindingProperty& field = member.Value();
        switch (field.GetKind()) {
        case BindingPropertyKind::String: {
            static const std::string kNoText;
            const std::string& text = field.GetStringOr(kNoText);
            writer.WriteString(name, text.data(), text.size());
            break;
        }
        case BindingPropertyKind::Float:
            writer.WriteDouble(name, field.GetDoubleOr(0));
            break;
        case BindingPropertyKind::Unsigned:
            writer.WriteUnsigned(name, field.GetUnsignedOr(0));
            break;
        case BindingPropertyKind::Signed:
            writer.WriteSigned(name, field.GetSignedOr(0));
            break;
        case BindingPropertyKind::Bool:
            writer.WriteBool(name, field.GetBoolOr(false));
            break;
        default:
            break;
        }
    }
}

TelemetryEvent::TelemetryEvent(uint64_t timestamp, std::unique_ptr<TelemetryPayload> ownedPayload,
                               const AString& eventName)
    : timestamp(timestamp), payload(ownedPayload.release())
{
    name.Assign(eventName);
}

TelemetryEvent TelemetryEvent::Clone() const
{
    TelemetryEvent copy;
    copy.timestamp = timestamp;
    if (payload)
        copy.payload = TelemetryPayloadPtr(payload->Clone().release());
    copy.name.Assign(name);
    return copy;
}

TelemetryEvent TelemetryEvent::BorrowRenamed(const AString& newName) const
{
    TelemetryEvent copy;
    copy.timestamp = timestamp;
    copy.payload = TelemetryPayloadPtr(payload.get(), TelemetryPayloadDeleter{false});
    copy.name.Assign(newName);
    return copy;
}

TelemetryEventSender::TelemetryEventSender(std::string namePrefix, TelemetryEventWriter* nextWriter)
    : namePrefix(std::move(namePrefix)), nextWriter(nextWriter)
{
}

void TelemetryEventSender::SetCommonField(const std::string& name, const std::string& value)
{
    std::lock_guard<std::mutex> guard(lock);
    commonFields[name] = value;
}

void TelemetryEventSender::Send(const char* eventName, BindingProperty value)
{
    if (!enabled.load() || nextWriter == nullptr)
        return;
    {
        std::lock_guard<std::mutex> guard(lock);
        for (const auto& [name, text] : commonFields)
            value[name].SetString(text);
    }
    AString fullName(namePrefix.c_str(), static_cast<uint32_t>(namePrefix.size()));
    fullName.Append(eventName != nullptr ? eventName : "");
    const TelemetryEvent event(static_cast<uint64_t>(GetUnixTimeMs()),
                              std::make_unique<BindingTelemetryPayload>(std::move(value)), fullName);
    nextWriter->Write(event);
}

}  // namespace Vesk
