// The promises of the services library. The machinery itself is the framework's (promise ids,
// contexts, passes, posted settling); this header adds the services' conventions.
//
// Completion-thread rule (see README.md): settling from another thread goes through
// PromiseId::Resolve / PromiseId::Reject, which queue a job tagged with the promise's own
// context; the job runs only in a pass of that context, on its owner's thread. A wait on the
// owner's thread (WaitForPromise) runs those jobs itself, so it never waits for itself.
#pragma once

#include "foundation/failures/promise.h"

namespace Vesk::ServicesAPI {

using Vesk::Promise;
using Vesk::PromiseContext;
using Vesk::PromiseId;
using Vesk::PromiseRegistry;
using Vesk::WaitForPromise;

// The failure of a request that was dropped before it finished (client shut down, cancelled).
inline constexpr char kCancelledMessage[] = "Cancelled";
inline constexpr int32_t kCancelledCode = 503;

}  // namespace Vesk::ServicesAPI
