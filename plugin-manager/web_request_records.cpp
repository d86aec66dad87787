#include "plugin-manager/web_request_records.h"

#include <cstdlib>

namespace Vesk::Client {

void ReleaseExternalWebResult(CoreApiExternalWebResult* result)
{
    if (result == nullptr)
        return;
    std::free(result->text);
    if (result->headerPairs != nullptr) {
        for (uint64_t i = 0; i < result->headerPairCount * 2; ++i)
            std::free(result->headerPairs[i]);
        std::free(result->headerPairs);
    }
    *result = CoreApiExternalWebResult{};
}

}  // namespace Vesk::Client
