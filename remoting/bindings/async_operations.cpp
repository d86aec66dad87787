// Answers about asynchronous operations for the built-in functions and the HTTP routes.
#include "remoting/bindings/async_operations.h"

#include <mutex>

#include "foundation/binding/binding_manager.h"
#include "foundation/values/static_type.h"

namespace Vesk {
namespace {

RemotingResult Failed(const char* message) {
    RemotingResult result;
    result.SetError(message);
    return result;
}

RemotingResult FailedWithStatus(const char* message, int32_t status) {
    RemotingResult result = Failed(message);
    result.GetResponseInfo().statusCode = status;
    return result;
}

// The stored value and ok flag; the stored result's status and headers are not carried over.
RemotingResult CopyStoredResult(BindingAsyncOperation& operation) {
    RemotingResult result;
    std::lock_guard lock(operation.mutex);
    result = operation.result;  // value and ok flag; any body stream of the answer is deleted
    return result;
}

std::string Location(const std::string& serverUrl, const std::string& baseUri, const char* route, uint32_t token) {
    std::string text = serverUrl;
    text += '/';
    if (!baseUri.empty()) {
        text.append(baseUri, 1, std::string::npos);
    }
    text += "async/v1/";
    text += route;
    text += '/';
    text += std::to_string(token);
    return text;
}

}  // namespace

bool IsAsyncStateFinished(int32_t state) noexcept {
    return state == static_cast<int32_t>(BindingAsyncState::Cancelled) ||
           state == static_cast<int32_t>(BindingAsyncState::Succeeded) ||
           state == static_cast<int32_t>(BindingAsyncState::Failed);
}

BindingAsyncOperationRef FindOwnedAsyncOperation(const BindingManager& manager, uint32_t token,
                                                 const std::string& callerKey) {
    if (callerKey.empty()) {
        return {};
    }
    BindingAsyncOperationRef operation = manager.FindAsyncOperation(token);
    if (!operation || operation->owner != callerKey) {
        return {};
    }
    return operation;
}

BindingProperty MakeAsyncStatusValue(uint32_t token, int32_t state) {
    BindingProperty value;
    value["asyncToken"].SetUnsigned(token);
    value["state"].SetEnum(TypedEnumValue{state, StaticType::Id<BindingAsyncState>()});
    return value;
}

std::string AsyncResultLocation(const std::string& serverUrl, const std::string& baseUri, uint32_t token) {
    return Location(serverUrl, baseUri, "result", token);
}

std::string AsyncStatusLocation(const std::string& serverUrl, const std::string& baseUri, uint32_t token) {
    return Location(serverUrl, baseUri, "status", token);
}

// ---- Built-in functions

RemotingResult QueryAsyncStatus(BindingManager& manager, const std::string& callerKey, uint32_t token) {
    BindingAsyncOperationRef operation = FindOwnedAsyncOperation(manager, token, callerKey);
    if (!operation) {
        return Failed(kAsyncUnknownOperationMessage);
    }
    return RemotingResult(MakeAsyncStatusValue(token, operation->state.load()));
}

RemotingResult FetchAsyncResult(BindingManager& manager, const std::string& callerKey, uint32_t token) {
    BindingAsyncOperationRef operation = FindOwnedAsyncOperation(manager, token, callerKey);
    if (!operation) {
        return Failed(kAsyncUnknownOperationMessage);
    }
    const int32_t state = operation->state.load();
    if (state == static_cast<int32_t>(BindingAsyncState::Succeeded) ||
        state == static_cast<int32_t>(BindingAsyncState::Failed)) {
        return CopyStoredResult(*operation.Get());
    }
    if (state == static_cast<int32_t>(BindingAsyncState::Cancelled)) {
        return Failed(kAsyncCancelledMessage);
    }
    return Failed(kAsyncInProgressMessage);
}

RemotingResult DeleteAsyncOperation(BindingManager& manager, const std::string& callerKey, uint32_t token) {
    BindingAsyncOperationRef operation = FindOwnedAsyncOperation(manager, token, callerKey);
    if (!operation) {
        return Failed(kAsyncUnknownOperationMessage);
    }
    if (IsAsyncStateFinished(operation->state.load())) {
        manager.RemoveAsyncOperation(token);
    } else {
        manager.RequestAsyncCancel(token);
    }
    return {};
}

void CancelOwnedAsyncOperation(BindingManager& manager, const std::string& callerKey, uint32_t token) {
    if (FindOwnedAsyncOperation(manager, token, callerKey)) {
        manager.RequestAsyncCancel(token);
    }
}

// ---- HTTP routes

RemotingResult HttpQueryAsyncStatus(BindingManager& manager, const std::string& callerKey, uint32_t token,
                                    const std::string& serverUrl, const std::string& baseUri) {
    BindingAsyncOperationRef operation = FindOwnedAsyncOperation(manager, token, callerKey);
    if (!operation) {
        return FailedWithStatus(kAsyncUnknownOperationMessage, 404);
    }
    const int32_t state = operation->state.load();
    RemotingResult result(MakeAsyncStatusValue(token, state));
    if (IsAsyncStateFinished(state)) {
        result.GetResponseInfo().statusCode = 303;
    }
    result.GetResponseInfo().headers["Location"] = AsyncResultLocation(serverUrl, baseUri, token);
    return result;
}

RemotingResult HttpFetchAsyncResult(BindingManager& manager, const std::string& callerKey, uint32_t token,
                                    const std::string& serverUrl, const std::string& baseUri) {
    BindingAsyncOperationRef operation = FindOwnedAsyncOperation(manager, token, callerKey);
    if (!operation) {
        return FailedWithStatus("", 404);
    }
    const int32_t state = operation->state.load();
    if (state == static_cast<int32_t>(BindingAsyncState::Succeeded) ||
        state == static_cast<int32_t>(BindingAsyncState::Failed)) {
        return CopyStoredResult(*operation.Get());
    }
    if (state == static_cast<int32_t>(BindingAsyncState::Cancelled)) {
        return Failed(kAsyncCancelledMessage);
    }
    RemotingResult result = FailedWithStatus(kAsyncInProgressMessage, 303);
    result.GetResponseInfo().headers["location"] = AsyncStatusLocation(serverUrl, baseUri, token);
    return result;
}

RemotingResult HttpDeleteAsyncOperation(BindingManager& manager, const std::string& callerKey, uint32_t token) {
    BindingAsyncOperationRef operation = FindOwnedAsyncOperation(manager, token, callerKey);
    if (!operation) {
        return FailedWithStatus("", 404);
    }
    RemotingResult result;
    if (IsAsyncStateFinished(operation->state.load())) {
        manager.RemoveAsyncOperation(token);
    } else {
        manager.RequestAsyncCancel(token);
        result.GetResponseInfo().statusCode = 202;
    }
    return result;
}

}  // namespace Vesk
