// What the local API answers about asynchronous operations: the state of one, its stored result,
// its cancellation and its deletion, as the built-in functions ("AsyncStatus", "AsyncResult",
// "AsyncDelete", "Cancel") and as the HTTP routes under "async/v1/" with their statuses and
// locations.
//
// Every query names its caller by an opaque key (RemotingRequest::callerKey, set by the server
// when a call is submitted). An operation belongs to the caller whose key was stored in it when it
// was started (BindingAsyncOperation::owner); to any other caller it does not exist and is
// answered like an unknown token. An empty key owns nothing and may query nothing.
//
// Any thread: the registry has its own lock, a stored result is read under its operation's mutex.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/binding/binding_event.h"
#include "remoting/bindings/remoting_result.h"

namespace Vesk {

class BindingManager;

inline constexpr const char* kAsyncUnknownOperationMessage = "Unknown asynchronous operation.";
inline constexpr const char* kAsyncCancelledMessage = "The asynchronous operation was cancelled.";
inline constexpr const char* kAsyncInProgressMessage = "The asynchronous operation is still in progress.";

// Cancelled, Succeeded or Failed.
bool IsAsyncStateFinished(int32_t state) noexcept;

// The operation of `token` when `callerKey` is not empty and owns it; else an empty reference.
BindingAsyncOperationRef FindOwnedAsyncOperation(const BindingManager& manager, uint32_t token,
                                                 const std::string& callerKey);

// {"asyncToken": token (unsigned), "state": the state as a "BindingAsyncState" enum value}.
BindingProperty MakeAsyncStatusValue(uint32_t token, int32_t state);

// "%1/%2async/v1/result/%3" and "%1/%2async/v1/status/%3": the server URL (empty: the text is a
// path), the transport's base URI without its first character, and the token in decimal.
std::string AsyncResultLocation(const std::string& serverUrl, const std::string& baseUri, uint32_t token);
std::string AsyncStatusLocation(const std::string& serverUrl, const std::string& baseUri, uint32_t token);

// ---- Built-in functions.
// The status value, or "Unknown asynchronous operation.".
RemotingResult QueryAsyncStatus(BindingManager& manager, const std::string& callerKey, uint32_t token);
// The stored value and ok flag of a succeeded or failed operation; otherwise fails with the
// unknown, cancelled or in-progress message.
RemotingResult FetchAsyncResult(BindingManager& manager, const std::string& callerKey, uint32_t token);
// Forgets a finished operation, asks a running one to cancel (the record stays); an empty success.
// Fails with "Unknown asynchronous operation." for a token the caller does not own.
RemotingResult DeleteAsyncOperation(BindingManager& manager, const std::string& callerKey, uint32_t token);
// Asks the caller's operation to cancel; does nothing for other tokens.
void CancelOwnedAsyncOperation(BindingManager& manager, const std::string& callerKey, uint32_t token);

// ---- HTTP routes (GET and DELETE on the status path, GET on the result path).
// 404 with the unknown message; else the status value with "Location" set to the result
// location, and status 303 once the operation has finished.
RemotingResult HttpQueryAsyncStatus(BindingManager& manager, const std::string& callerKey, uint32_t token,
                                    const std::string& serverUrl, const std::string& baseUri);
// 404 without a message; the stored value and ok flag (default status); the cancelled failure
// (default status); or, still running, the in-progress failure with status 303 and "location" set
// to the status location.
RemotingResult HttpFetchAsyncResult(BindingManager& manager, const std::string& callerKey, uint32_t token,
                                    const std::string& serverUrl, const std::string& baseUri);
// 404 without a message; a finished operation is forgotten (empty success, default status); a
// running one is asked to cancel (status 202).
RemotingResult HttpDeleteAsyncOperation(BindingManager& manager, const std::string& callerKey, uint32_t token);

}  // namespace Vesk
