// Text helpers of the trace file: JSON string escaping and the payload size marker.
#pragma once

#include <string>
#include <string_view>

#include "foundation/json_escape.h"

namespace Vesk::Client {

// Payloads of this many bytes or more are written as "(redacted) <n>K".
inline constexpr size_t kPayloadSizeLimit = 100'000;
// The text itself, or its size marker when it is too long.
std::string CapPayload(std::string text);

}  // namespace Vesk::Client
