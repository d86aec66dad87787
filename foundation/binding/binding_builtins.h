// Native records and enums that every BindingManager declares built in (DeclareBuiltins): the
// event payloads of callbacks and asynchronous operations, and the help format enum.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/values/binding_property.h"

namespace Vesk {

// "BindingHelpFormat": the format of help documents.
enum class BindingHelpFormat : int32_t {
    Full = 1,
    Epytext = 2,
};

// "BindingGenericEvent"
struct BindingGenericEvent {
    BindingProperty data;
};

// "BindingCallbackEvent": the payload of "OnCallback".
struct BindingCallbackEvent {
    uint32_t id = 0;
    std::vector<BindingProperty> parameters;
};

// "BindingGenericAsyncEvent": success of an asynchronous operation.
struct BindingGenericAsyncEvent {
    uint32_t asyncToken = 0;
    BindingProperty data;
};

// "BindingAsyncFailureEvent"
struct BindingAsyncFailureEvent {
    uint32_t asyncToken = 0;
    std::string error;
};

// "BindingAsyncCancelEvent"
struct BindingAsyncCancelEvent {
    uint32_t asyncToken = 0;
};

}  // namespace Vesk
