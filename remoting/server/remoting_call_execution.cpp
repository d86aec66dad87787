// Calls on their way through the server: handing them to the request callback, running them,
// taking them back on the "Remoting" thread and destroying them.
#include <utility>

#include "foundation/log_message.h"
#include "foundation/values/static_type.h"
#include "remoting/server/remoting_connection.h"
#include "remoting/server/remoting_server.h"

namespace Vesk {
namespace {

constexpr uint64_t kLogDbgNet = kLogCategoryDbg | kLogCategoryNet;
constexpr const char* kNoHandler = "No handler for this request";

void FreeArguments(BindingFunction* function, RemotingFunctionInfo* info, void* arguments) {
    if (arguments == nullptr) {
        return;
    }
    // The record was made by the adapter that runs the call: the info's when there is one.
    if (info != nullptr && info->caller != nullptr) {
        info->caller->DestroyArguments(arguments);
    } else if (function != nullptr && function->caller != nullptr) {
        function->caller->FreeArguments(arguments);
    }
}

}  // namespace

void RemotingServer::HandOverCalls(RemotingConnection& connection, std::vector<RemotingFunctionCall*>& calls) {
    if (calls.empty()) {
        return;
    }
    if (!handOverOpen && handOverHook) {
        handOverOpen = true;
        handOverHook(true);
    }
    // The whole batch counts as in flight before its first call may come back: one lock shared
    // with the threads that complete calls per batch, not per call.
    {
        std::lock_guard finishedLock(finishedMutex);
        callsInFlight += calls.size();
    }
    connection.pendingCalls += calls.size();
    std::lock_guard lock(requestCallbackMutex);
    for (RemotingFunctionCall* call : calls) {
        if (requestCallback) {
            requestCallback(*this, call);
        } else {
            LogMessage(kLogLevelWarning, kLogDbgNet,
                       "RemotingServer: Dropping request because no request callback has been installed yet.");
            AnswerUnhandledCall(call);
        }
    }
    calls.clear();
}

void RemotingServer::EndHandOver() {
    if (handOverOpen) {
        handOverOpen = false;
        handOverHook(false);
    }
}

void RemotingServer::ExecuteCall(RemotingFunctionCall* call) {
    if (call == nullptr) {
        return;
    }
    if (call->function != nullptr) {
        call->result =
            InvokeFunction(call->function, call->request, call->requestType, call->arguments, call->connectionId);
    }
    for (RemotingBatchItem& item : call->batchItems) {
        if (!item.result.IsOk() || item.function == nullptr) {
            continue;
        }
        // The request shows the item's route and arguments while the item runs.
        std::string savedUri;
        BoundArgumentList savedArguments;
        if (call->request != nullptr) {
            savedUri = std::move(call->request->uri);
            savedArguments = std::move(call->request->arguments);
            call->request->uri = item.functionInfo != nullptr && !item.functionInfo->path.empty()
                                     ? item.functionInfo->path
                                     : item.function->name;
            call->request->arguments = item.argumentValues;
        }
        RemotingResult itemResult =
            InvokeFunction(item.function, call->request, call->requestType, item.arguments, call->connectionId);
        item.result = std::move(static_cast<BindingResult&>(itemResult));
        if (call->request != nullptr) {
            call->request->uri = std::move(savedUri);
            call->request->arguments = std::move(savedArguments);
        }
    }
}

RemotingResult RemotingServer::InvokeFunction(BindingFunction* function, RemotingRequest* request,
                                              const StaticType* requestType, void* arguments, uint32_t connectionId) {
    RemotingResult result;
    if (function == nullptr) {
        return result;
    }
    RemotingFunctionInfo* info = FindFunctionInfo(function);
    if (RefuseCaller(info, result)) {
        return result;
    }
    if (info != nullptr && info->caller != nullptr) {
        const StaticType* handlerType = info->caller->GetRequestType();
        const bool passRequest = SameStaticType(handlerType, requestType) ||
                                 SameStaticType(handlerType, StaticType::Id<RemotingRequest>());
        info->caller->Call(result, passRequest ? request : nullptr, arguments, static_cast<int32_t>(connectionId));
        return result;
    }
    BindingResult called =
        CallFunction(*function, arguments, reinterpret_cast<BindingCallContext>(static_cast<uintptr_t>(connectionId)));
    result = std::move(called);
    return result;
}

void RemotingServer::CompleteCall(RemotingFunctionCall* call) {
    if (call == nullptr) {
        return;
    }
    {
        std::lock_guard lock(finishedMutex);
        finishedCalls.push_back(call);
    }
    // No lock is held across the wake, which may write to the loop's event: the loop, woken, would
    // otherwise wait for this thread to leave the lock. The call still counts as in flight here,
    // so Stop keeps the server alive meanwhile.
    Wake();
    // Once Stop sees the count drop it may destroy the server: nothing of it is touched after the
    // lock is released.
    std::lock_guard lock(finishedMutex);
    if (callsInFlight > 0) {
        --callsInFlight;
    }
    callsReturned.notify_all();
}

size_t RemotingServer::GetCallsInFlight() const {
    std::lock_guard lock(finishedMutex);
    return callsInFlight;
}

void RemotingServer::AnswerUnhandledCall(RemotingFunctionCall* call) {
    if (call == nullptr) {
        return;
    }
    if (call->result.IsOk() && call->function != nullptr) {
        call->result.SetError(kNoHandler);
        call->result.GetResponseInfo().statusCode = 503;
    }
    for (RemotingBatchItem& item : call->batchItems) {
        if (item.result.IsOk()) {
            item.result.Fail(kNoHandler);
        }
    }
    CompleteCall(call);
}

void RemotingServer::ProcessFinishedCalls() {
    // Every call finished so far is taken in one go: one lock per pass, not per call.
    std::vector<RemotingFunctionCall*> batch;
    batch.swap(finishedScratch);
    {
        std::lock_guard lock(finishedMutex);
        batch.swap(finishedCalls);
    }
    for (RemotingFunctionCall* call : batch) {
        // Subscription changes made by the call's handler apply before its connection may close.
        ApplySubscriptionChanges();
        auto found = connectionsById.find(call->connectionId);
        if (found == connectionsById.end()) {
            // A connection with pending calls stays open, so this is a call of no connection.
            delete call->request;
            call->request = nullptr;
            DestroyCall(call);
            continue;
        }
        RemotingConnection& connection = *found->second;
        if (connection.pendingCalls > 0) {
            --connection.pendingCalls;
        }
        RemotingTransport* transport = connection.transport.get();
        if (transport == nullptr || !transport->IsAlive()) {
            if (transport != nullptr) {
                transport->DeleteRequest(call->request);
            } else {
                delete call->request;
            }
            call->request = nullptr;
            DestroyCall(call);
            continue;
        }
        // Events published before the call ended reach the client before its answer.
        FlushTransportEvents(connection, true);
        if (transport->CallFinished(call)) {
            ProcessInput(connection, nullptr, 0);
        } else if (!connection.closing) {
            MarkClosing(connection);
        }
    }
    // The list's storage is kept for the next pass.
    batch.clear();
    batch.swap(finishedScratch);
}

void RemotingServer::DiscardFinishedCalls() {
    std::vector<RemotingFunctionCall*> discarded;
    {
        std::lock_guard lock(finishedMutex);
        discarded.swap(finishedCalls);
    }
    for (RemotingFunctionCall* call : discarded) {
        auto found = connectionsById.find(call->connectionId);
        if (found != connectionsById.end() && found->second->transport) {
            if (found->second->pendingCalls > 0) {
                --found->second->pendingCalls;
            }
            found->second->transport->DeleteRequest(call->request);
        } else {
            delete call->request;
        }
        call->request = nullptr;
        DestroyCall(call);
    }
}

void RemotingServer::DestroyCall(RemotingFunctionCall* call) {
    if (call == nullptr) {
        return;
    }
    FreeArguments(call->function, call->functionInfo, call->arguments);
    for (RemotingBatchItem& item : call->batchItems) {
        FreeArguments(item.function, item.functionInfo, item.arguments);
    }
    delete call;
}

}  // namespace Vesk
