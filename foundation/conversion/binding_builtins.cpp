// The declarations every BindingManager carries built in, and event firing (which converts the
// native payload before delivering it).
#include "foundation/binding/binding_builtins.h"

#include "foundation/binding/binding_manager.h"
#include "foundation/conversion/binding_conversion.h"
#include "foundation/conversion/field_converters.h"
#include "foundation/conversion/remoting_help_provider.h"

namespace Vesk {

namespace {

const std::vector<std::string> kBuiltinTags = {"$builtin"};
const std::vector<std::string> kAsyncTags = {"$builtin", "async"};

void DeclareHelpFormat(BindingManager& manager) {
    BindingStructBuilder builder =
        manager.DeclareType(sizeof(BindingHelpFormat), "BindingHelpFormat", StaticType::Id<BindingHelpFormat>(), true);
    if (builder.alreadyDeclared) {
        return;
    }
    builder.AddEnumValue("Full", 1, "Native help format");
    builder.AddEnumValue("Epytext", 2, "Python epytext format");
    builder.SetDescription("Help format for binding functions and types.").AddTag("$builtin").AddTag("help");
}

void DeclareAsyncState(BindingManager& manager) {
    BindingStructBuilder builder =
        manager.DeclareType(4, "BindingAsyncState", StaticType::Id<BindingAsyncState>(), true);
    if (builder.alreadyDeclared) {
        return;
    }
    builder.AddEnumValue("None", 0, "Invalid state");
    builder.AddEnumValue("Running", 1, "The operation is in flight");
    builder.AddEnumValue("Cancelling", 2, "A request to cancel the operation has been made");
    builder.AddEnumValue("Cancelled", 3, "The operation was cancelled");
    builder.AddEnumValue("Succeeded", 4, "The operation completed successfully");
    builder.AddEnumValue("Failed", 5, "The operation encountered an error");
    builder.SetDescription("Possible states of an asynchronous operation.").AddTags(kAsyncTags);
}

void DeclarePayloadRecords(BindingManager& manager) {
    manager
        .DeclareType(sizeof(BindingGenericEvent), "BindingGenericEvent", StaticType::Id<BindingGenericEvent>(), false)
        .AddField("data", &BindingGenericEvent::data, "Event data")
        .SetDescription("Represents generic data for an event.")
        .AddTags(kBuiltinTags);
    manager
        .DeclareType(sizeof(BindingCallbackEvent), "BindingCallbackEvent", StaticType::Id<BindingCallbackEvent>(),
                     false)
        .AddField("id", &BindingCallbackEvent::id, "ID of the callback being invoked")
        .AddField("parameters", &BindingCallbackEvent::parameters,
                                                "Callback parameters")
        .SetDescription("Represents the parameters of a call to a provided callback.")
        .AddTags(kBuiltinTags);
    manager
        .DeclareType(sizeof(BindingGenericAsyncEvent), "BindingGenericAsyncEvent",
                     StaticType::Id<BindingGenericAsyncEvent>(), false)
        .AddField("asyncToken", &BindingGenericAsyncEvent::asyncToken,
                            "Asynchronous operation token")
        .AddField("data", &BindingGenericAsyncEvent::data, "Event data")
        .SetDescription("Represents generic data for an asynchronous event.")
        .AddTags(kAsyncTags);
    manager
        .DeclareType(sizeof(BindingAsyncFailureEvent), "BindingAsyncFailureEvent",
                     StaticType::Id<BindingAsyncFailureEvent>(), false)
        .AddField("asyncToken", &BindingAsyncFailureEvent::asyncToken,
                            "Asynchronous operation token")
        .AddField("error", &BindingAsyncFailureEvent::error, "Error message")
        .SetDescription("Represents a failed asynchronous operation.")
        .AddTags(kAsyncTags);
    manager
        .DeclareType(sizeof(BindingAsyncCancelEvent), "BindingAsyncCancelEvent",
                     StaticType::Id<BindingAsyncCancelEvent>(), false)
        .AddField("asyncToken", &BindingAsyncCancelEvent::asyncToken,
                            "Asynchronous operation token")
        .SetDescription("Represents a cancelled asynchronous operation.")
        .AddTags(kAsyncTags);
}

}  // namespace

void BindingManager::DeclareBuiltins() {
    if (builtinsDeclared) {
        ClearBuiltins();
    }
    DeclareHelpFormat(*this);
    DeclareHelpRecordTypes(*this);
    DeclareAsyncState(*this);
    DeclarePayloadRecords(*this);
    BindingEventBuilder callback =
        DeclareEvent("OnCallback", FindType(StaticType::Id<BindingCallbackEvent>()));
    if (!callback.alreadyDeclared) {
        callback.SetDescription("Fired when a callback is invoked.");
    }
    callback.AddTag("$builtin");
    builtinsDeclared = true;
}

void BindingManager::FireEvent(const BindingEvent& event, const void* payload, uint32_t subscriberFilter) {
    BindingResult converted;
    ConvertStructToBindingPropertyImpl(this, converted, payload, event.payloadType);
    if (!converted.ok) {
        return;  // an undeclared or unconvertible payload drops the event
    }
    DeliverEvent(event, converted.value, subscriberFilter);
}

}  // namespace Vesk
