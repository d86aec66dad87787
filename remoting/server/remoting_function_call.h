// One call of the local API on its way from the transport that parsed it to the handler and back,
// and one event on its way from the thread that fired it to the connections subscribed to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/values/binding_property.h"
#include "foundation/values/binding_result.h"
#include "remoting/bindings/remoting_names.h"
#include "remoting/bindings/remoting_request.h"
#include "remoting/bindings/remoting_result.h"

namespace Vesk {

struct BindingEvent;
struct BindingFunction;
struct RemotingFunctionInfo;
struct StaticType;

// One call of a JSON-RPC batch.
struct RemotingBatchItem {
    BindingFunction* function = nullptr;
    RemotingFunctionInfo* functionInfo = nullptr;
    void* arguments = nullptr;  // made by the function's adapter; freed by RemotingServer::DestroyCall
    BoundArgumentList argumentValues;
    BindingResult result;
    BindingProperty jsonRpcId;
    bool inBatch = false;
};

// Owned by the transport that makes it until it is handed to the server; from then on by the
// request callback and the thread that runs it, until RemotingServer::CompleteCall; then by the
// "Remoting" thread, which lets the transport write it and destroys it (RemotingServer::DestroyCall).
// The request record belongs to the transport that made it.
struct RemotingFunctionCall {
    BindingFunction* function = nullptr;  // null when the call has batch items only
    RemotingFunctionInfo* functionInfo = nullptr;
    void* arguments = nullptr;  // the argument record of `function`
    RemotingResult result;      // a successful empty result until the handler's replaces it
    std::string callId;         // WAMP call id, empty for other calls
    uint32_t connectionId = 0;  // of the transport that made the call
    std::vector<RemotingBatchItem> batchItems;
    uint8_t privilege = 0;
    std::vector<std::string> roles;
    int32_t responseFormat = RemotingSerializedFormat::Json;
    bool colourFlag = false;
    RemotingRequest* request = nullptr;
    const StaticType* requestType = nullptr;  // the static type of the request record's class
};

// One fired event, shared by the connection queues that hold it (`references` counts them).
struct RemotingQueuedEvent {
    const BindingEvent* event = nullptr;
    BindingProperty deliveryValue;  // receives the fired value when the event is distributed
    uint32_t target = 0;            // connection id; 0 means every subscriber
    BindingProperty firedValue;
    int32_t references = 0;
};

}  // namespace Vesk
