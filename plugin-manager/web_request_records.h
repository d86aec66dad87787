// The result record of a plug-in's outgoing web request. The caller owns the record; the process
// fills it with texts and arrays from the C heap, which `release` frees (then zeroing the record).
//
// An asynchronous request's completion is called exactly once: on the plug-in's own queue with the
// result, or, when that queue no longer takes jobs, on the thread that found it so, with transfer
// result -1, so that the plug-in side can free its user data either way.
#pragma once

#include <cstdint>

namespace Vesk::Client {

// Transfer results.
inline constexpr int32_t kWebTransferResponse = 0;   // a response arrived, whatever its status
inline constexpr int32_t kWebTransferFailed = 1;
inline constexpr int32_t kWebTransferTimedOut = 2;
inline constexpr int32_t kWebTransferRefused = -1;   // refused, cancelled or not queued

struct CoreApiExternalWebResult {
    int32_t transferResult = 0;
    int32_t httpStatus = 0;
    char** headerPairs = nullptr;  // name, value, name, value, ...
    uint64_t headerPairCount = 0;
    char* text = nullptr;  // the body when a response arrived, else the error message
    uint32_t textLength = 0;
    void (*release)(CoreApiExternalWebResult* result) = nullptr;
    uint64_t transportError = 0;  // low 32 bits: the HTTP client's error code
};

// Frees every text and the header array, then zeroes the record (release included).
void ReleaseExternalWebResult(CoreApiExternalWebResult* result);

}  // namespace Vesk::Client
