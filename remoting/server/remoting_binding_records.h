// The packed C records through which a plug-in's functions are declared to the server and called:
// the function declaration (the binding part of the registry description plus the route), the
// request and result records of one call, and the state a binding module shares with its callers
// and with the body streams its calls hand back.
//
// Every record is packed (each field at a fixed offset, no padding) because it crosses the plug-in
// boundary. Texts are NUL-terminated; what a result record owns comes from the C allocator
// (malloc, strdup) and is freed through the record's own release callback.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include "foundation/binding/c_binding_api_description.h"
#include "foundation/binding/c_binding_property.h"
#include "foundation/binding/packed_field.h"
#include "remoting/bindings/remoting_result.h"

namespace Vesk {

struct RemotingBindingRequest;
struct RemotingBindingResult;

// The C entry of an exported function: fills the zeroed result record for the request.
using RemotingBindingEntry = void (*)(RemotingBindingResult* result, const RemotingBindingRequest* request);
// Reads up to *count bytes of a result's body into `buffer`; *count becomes the bytes read and *end
// is set to 1 once nothing more will come. False when the stream failed.
using RemotingBindingBodyRead = bool (*)(void* userData, void* buffer, uint64_t* count, uint8_t* end,
                                         uint32_t timeoutMilliseconds);
// Frees the body stream behind `userData`.
using RemotingBindingBodyRelease = void (*)(void* userData);
// Frees what a result record owns and zeroes it.
using RemotingBindingResultRelease = void (*)(RemotingBindingResult* result);

#pragma pack(push, 1)

// Argument location node: the n-th node belongs to the n-th argument (12 bytes).
struct CRemotingArgumentLocation {
    PackedField<CRemotingArgumentLocation*> next;
    PackedField<int32_t> location;
};

// Authorisation entry node: one list of scopes of which all must be granted (20 bytes).
struct CRemotingAuthorisationEntry {
    PackedField<CRemotingAuthorisationEntry*> next;
    PackedField<const char* const*> texts;
    PackedField<uint32_t> textCount;
};

// Function declaration of an export (154 bytes): the binding part, then the remoting part. The
// binding part's `next` points at the next CRemotingFunctionDeclaration.
struct CRemotingFunctionDeclaration {
    CBindingFunctionInfo binding;  // offsets 0 to 104; user data at offset 16 (GetUserData)
    PackedField<RemotingBindingEntry> entry;
    PackedField<CRemotingArgumentLocation*> locations;
    PackedField<const char*> path;
    PackedField<int32_t> httpMethod;
    uint8_t requiredPrivilege;
    PackedField<CRemotingAuthorisationEntry*> authorisation;
    PackedField<uint32_t> authorisationCount;
    PackedField<const char*> customVerb;

    // The user data handed back in every request for this function (offset 16).
    void* GetUserData() const noexcept {
        void* value;
        std::memcpy(&value, binding.reserved + 8, sizeof(value));
        return value;
    }
    void SetUserData(void* value) noexcept { std::memcpy(binding.reserved + 8, &value, sizeof(value)); }
    const CRemotingFunctionDeclaration* Next() const noexcept {
        return reinterpret_cast<const CRemotingFunctionDeclaration*>(binding.next.Get());
    }
};

// One argument of a request: {name or null; value} (24 bytes).
struct CRemotingArgument {
    PackedField<const char*> name;
    CBindingProperty value;
};

// One header of a request or a result: {name; value} (16 bytes).
struct CRemotingHeaderPair {
    PackedField<const char*> name;
    PackedField<const char*> value;
};

// The request handed to a C entry (76 bytes).
struct RemotingBindingRequest {
    PackedField<int32_t> httpMethod;  // 1 to 8, else 0
    PackedField<const char*> path;    // the request's URI, possibly with a query
    PackedField<CRemotingArgument*> arguments;
    PackedField<int32_t> argumentCount;
    PackedField<void*> userData;  // the declaration's user data
    PackedField<CRemotingHeaderPair*> headers;
    PackedField<int32_t> headerCount;
    PackedField<const char*> bodyContentType;
    PackedField<const void*> bodyData;
    PackedField<uint32_t> bodyLength;
    PackedField<uint32_t> requestId;  // the connection id of the request that caused the call
    PackedField<const char*> customVerb;
};

// The result a C entry fills (94 bytes), zeroed by the caller before the call.
struct RemotingBindingResult {
    CBindingStatus status;  // value; error text (null on success); error text owned
    uint8_t formatPresent;
    PackedField<int32_t> format;      // 1 JSON, 2 YAML, 3 MessagePack, else 0
    PackedField<int32_t> httpStatus;  // 0 when not set
    PackedField<const char*> contentEncoding;  // empty: kRemotingBindingEmptyText, not freed
    PackedField<CRemotingHeaderPair*> headers;
    PackedField<uint32_t> headerCount;
    PackedField<RemotingBindingBodyRead> bodyRead;
    PackedField<RemotingBindingBodyRelease> bodyRelease;
    PackedField<uint64_t> bodySize;
    PackedField<void*> bodyUserData;
    PackedField<RemotingBindingResultRelease> release;
};

#pragma pack(pop)

static_assert(sizeof(CRemotingArgumentLocation) == 12);
static_assert(sizeof(CRemotingAuthorisationEntry) == 20);
static_assert(sizeof(CRemotingFunctionDeclaration) == 154);
static_assert(offsetof(CRemotingFunctionDeclaration, entry) == 105);
static_assert(offsetof(CRemotingFunctionDeclaration, customVerb) == 146);
static_assert(sizeof(CRemotingArgument) == 24);
static_assert(sizeof(CRemotingHeaderPair) == 16);
static_assert(sizeof(RemotingBindingRequest) == 76);
static_assert(offsetof(RemotingBindingRequest, requestId) == 64);
static_assert(sizeof(RemotingBindingResult) == 94);
static_assert(offsetof(RemotingBindingResult, httpStatus) == 30);
static_assert(offsetof(RemotingBindingResult, release) == 86);

// The export root of a plug-in: the registry description header (36 bytes), whose function list
// holds CRemotingFunctionDeclaration records.
using CRemotingExportRoot = CBindingApiDescription;

inline const CRemotingFunctionDeclaration* FirstFunctionDeclaration(const CRemotingExportRoot& root) noexcept {
    return reinterpret_cast<const CRemotingFunctionDeclaration*>(root.functions.Get());
}

// The shared empty text of a result record's content encoding (never freed).
extern const char kRemotingBindingEmptyText[];

// The standard release callback of a result record whose contents come from the C allocator: frees
// the value, an owned error text, a content encoding other than kRemotingBindingEmptyText, every
// header name and value and the pair array, then zeroes the record. The body stream is not
// touched: it belongs to whoever took it from the record. A null record is ignored.
void ReleaseRemotingBindingResult(RemotingBindingResult* result) noexcept;

// What a binding module shares with its callers and with the body streams of their results. It
// lives as long as one of them holds it.
//
// A module is retired in two steps: `alive` is cleared first, so that no new call or stream read
// enters the plug-in, and then the calls and reads already inside it are waited for. Entering after
// the first step fails, so retirement ends even while callers keep coming.
struct RemotingBindingModuleState {
    bool alive = true;
    int64_t callsInFlight = 0;  // calls and body reads now running in the plug-in
    std::condition_variable idle;
    std::mutex lock;

    // Counts one call in when the module is alive; false (nothing counted) once it is gone.
    bool Enter();
    // Counts one call out; wakes the waiters when none is left.
    void Leave();
    // Clears `alive`, then waits until no call is in flight.
    void RetireAndDrain();
};

// Moves a result record into `out`: the error text (the result fails with it) or the value, the
// format override, status, content encoding and headers. A body stream moves into a stream object
// holding `state`: its reads count as calls in flight and fail without calling the plug-in once
// the module is gone; destroying it calls the record's body release callback. The record's own
// release callback is not called.
void RemotingResultFromC(RemotingResult& out, RemotingBindingResult& record,
                         const std::shared_ptr<RemotingBindingModuleState>& state);

}  // namespace Vesk
