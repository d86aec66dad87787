#include "modules/tracing/trace_text.h"

#include <cstdio>

namespace Vesk::Client {

std::string CapPayload(std::string text) {
    if (text.size() < kPayloadSizeLimit)
        return text;
    char marker[48];
    std::snprintf(marker, sizeof marker, "%s %uK", "(redacted)", static_cast<unsigned>(text.size() / 1000));
    return marker;
}

}  // namespace Vesk::Client
