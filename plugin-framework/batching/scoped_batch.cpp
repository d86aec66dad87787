// The batching guard's outermost end: the callback runs once, and what it throws stays inside.
#include "plugin-framework/batching/scoped_batch.h"

#include <exception>

#include "foundation/log_message.h"

namespace Vesk::Client {

bool ScopedBatch::Enter()
{
    if (running)
        return false;
    ++depth;
    return true;
}

void ScopedBatch::Leave() noexcept
{
    if (running || depth <= 0)
        return;
    if (--depth > 0)
        return;
    if (!onComplete) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "ScopedBatch: no callback for the end of the batch");
        return;
    }
    running = true;
    try {
        onComplete();
    } catch (const std::exception& error) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "ScopedBatch: the batch's callback failed: %s", error.what());
    } catch (...) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "ScopedBatch: the batch's callback failed");
    }
    running = false;
}

}  // namespace Vesk::Client
