// How a plug-in manager job waits for work it handed to another queue or to the HTTP client
// without holding its dispatcher: the main thread keeps serving its jobs, a dispatcher gives its
// job's executing slot to other work between checks, any other thread sleeps.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace Vesk {
class HttpClient;
struct HttpRequest;
struct HttpResponse;
}  // namespace Vesk

namespace Vesk::Client {

class App;
class AppScheduler;
class JobCompletion;

// Wakes the thread that will wait (captured where the wait begins) after another thread completed
// what it waits for: a dispatcher is woken at once instead of at its next yield tick.
struct CompletionWaker {
    AppScheduler* scheduler = nullptr;
    uint32_t dispatcherId = 0;
    static CompletionWaker ForCurrentThread(App& app);
    void Wake() const;
};

// Waits until `done` completes, inside a "Wait: <label>" span of the scheduler trace when a label
// is given. Throws AppScheduler::TaskStopException on a dispatcher when the scheduler stops.
void AwaitCompletion(App& app, JobCompletion& done, const std::string& label = {}, uint32_t relatedJobId = 0);

// Queues `work` on the named queue for the caller (joining the caller's trace flow, allowed to run
// inline) and waits for it as above, with the job's name as the wait's label. When the job is
// dropped unrun (a stopping queue drops what it holds), `dropped` runs in its place. Returns false,
// having run neither, when the queue did not take the job. Should the scheduler stop during the
// wait, the exception leaves only once `work` can no longer touch the caller's frame.
bool QueueAndAwait(App& app, const std::string& queueName, const std::string& callerName, const std::string& jobName,
                   std::function<void()> work, std::function<void()> dropped);

// Sends `request` on `client` and waits for its answer as AwaitCompletion does, inside an
// "HTTP: <method> <url>" span of the scheduler trace. `sent` (when set) runs with the request's id
// once it is sent, before the wait. Should the wait throw, the request is cancelled before the
// exception leaves.
HttpResponse SendAndAwait(App& app, HttpClient& client, HttpRequest request,
                          const std::function<void(uint64_t id)>& sent = {});

}  // namespace Vesk::Client
