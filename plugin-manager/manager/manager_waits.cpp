#include "plugin-manager/manager/manager_waits.h"

#include <atomic>
#include <memory>

#include "app/app.h"
#include "app/job_queue.h"
#include "app/app_scheduler.h"
#include "app/main_thread_jobs.h"
#include "foundation/http/http_client.h"

namespace Vesk::Client {

CompletionWaker CompletionWaker::ForCurrentThread(App& app)
{
    CompletionWaker waker;
    waker.scheduler = app.GetScheduler();
    if (waker.scheduler != nullptr)
        waker.dispatcherId = waker.scheduler->CurrentDispatcherId();
    return waker;
}

void CompletionWaker::Wake() const
{
    if (scheduler != nullptr && dispatcherId != 0)
        scheduler->WakeDispatcher(dispatcherId);
}

void AwaitCompletion(App& app, JobCompletion& done, const std::string& label, uint32_t relatedJobId)
{
    if (done.IsComplete())
        return;
    AppScheduler* scheduler = app.GetScheduler();
    const bool traced = scheduler != nullptr && !label.empty();
    if (traced)
        scheduler->TraceBegin("Wait: " + label, relatedJobId);
    struct SpanEnd {
        AppScheduler* scheduler;
        ~SpanEnd()
        {
            if (scheduler != nullptr)
                scheduler->TraceEnd();
        }
    } spanEnd{traced ? scheduler : nullptr};
    if (app.IsMainThread())
        app.GetMainThreadJobs().WaitForCompletion(done);
    else if (scheduler != nullptr && scheduler->IsDispatcherThread())
        scheduler->WaitForCompletion(done);
    else
        done.WaitUntil(0);
}

namespace {

// One queued job shared by its caller, its body and its destruction: the first to claim it decides
// whether the work runs.
struct QueuedWork {
    enum : int { kPending = 0, kRunning = 1, kAbandoned = 2 };
    std::atomic<int> state{kPending};
    std::function<void()> work;
    std::function<void()> dropped;
    std::shared_ptr<JobCompletion> done;
    CompletionWaker waker;

    bool Claim(int next)
    {
        int expected = kPending;
        return state.compare_exchange_strong(expected, next);
    }
    void Finish()
    {
        done->Complete();
        waker.Wake();
    }
    ~QueuedWork()
    {
        if (Claim(kAbandoned)) {
            if (dropped)
                dropped();
            Finish();
        }
    }
};

}  // namespace

bool QueueAndAwait(App& app, const std::string& queueName, const std::string& callerName, const std::string& jobName,
                   std::function<void()> work, std::function<void()> dropped)
{
    auto shared = std::make_shared<QueuedWork>();
    shared->work = std::move(work);
    shared->dropped = std::move(dropped);
    shared->done = std::make_shared<JobCompletion>(&app.GetMainThreadJobs());
    shared->waker = CompletionWaker::ForCurrentThread(app);
    std::shared_ptr<JobCompletion> done = shared->done;
    const uint32_t jobId = app.NextJobId();
    const uint32_t queued = app.QueueJob(
        queueName, callerName, jobName,
        [shared]() {
            if (!shared->Claim(QueuedWork::kRunning))
                return;
            struct Finish {
                QueuedWork& work;
                ~Finish() { work.Finish(); }
            } finish{*shared};
            shared->work();
        },
        SteadyNowNanoseconds(), false, true, true, jobId);
    if (queued == 0) {
        shared->Claim(QueuedWork::kAbandoned);
        return false;
    }
    std::weak_ptr<QueuedWork> watch = shared;
    shared.reset();
    try {
        AwaitCompletion(app, *done, jobName, jobId);
    } catch (...) {
        // Unless the job never started (then it never will), let it finish before the caller's
        // frame, which the work writes into, unwinds.
        std::shared_ptr<QueuedWork> alive = watch.lock();
        if (!(alive && alive->Claim(QueuedWork::kAbandoned)))
            done->WaitUntil(0);
        throw;
    }
    return true;
}

HttpResponse SendAndAwait(App& app, HttpClient& client, HttpRequest request,
                          const std::function<void(uint64_t id)>& sent)
{
    struct Outcome {
        HttpResponse response;
        JobCompletion done;
        CompletionWaker waker;
        explicit Outcome(MainThreadJobQueue* jobs) : done(jobs) {}
    };
    auto outcome = std::make_shared<Outcome>(&app.GetMainThreadJobs());
    outcome->waker = CompletionWaker::ForCurrentThread(app);
    request.onComplete = [outcome](HttpResponse&& response) {
        outcome->response = std::move(response);
        outcome->done.Complete();
        outcome->waker.Wake();
    };
    AppScheduler* scheduler = app.GetScheduler();
    const uint32_t traceJob = scheduler != nullptr ? scheduler->GetCurrentJobId() : 0;
    if (traceJob != 0)
        scheduler->TraceBegin("HTTP: " + request.method + " " + request.url, traceJob);
    const HttpRequestHandle handle = client.Send(std::move(request));
    if (sent)
        sent(handle.id);
    try {
        AwaitCompletion(app, outcome->done);
    } catch (...) {
        client.Cancel(handle.id);
        throw;
    }
    if (traceJob != 0)
        scheduler->TraceEnd();
    return std::move(outcome->response);
}

}  // namespace Vesk::Client
