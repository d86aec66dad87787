// The main thread's loop: due main-thread jobs, the 50 ms UI-process check, the 1 s collectors,
// the UI unload on the "UxShutdown" thread, and the wait for the next job or deadline.
//
// There is no window-message queue on Linux: the message pump of each 50 ms step has nothing to do
// here (the splash screen, its only window, has no Linux counterpart).
#include <algorithm>
#include <chrono>

#include "app/app.h"
#include "app/app_routes.h"
#include "foundation/log_message.h"
#include "foundation/system/thread.h"

namespace Vesk::Client {

namespace {

struct UxShutdownStart {
    App* app;
    std::shared_ptr<UxProcessHandle> process;
    std::function<void(std::shared_ptr<UxProcessHandle>)> stopUx;
};

}  // namespace

void App::UxShutdownThreadMain(void* argument)
{
    std::unique_ptr<UxShutdownStart> start(static_cast<UxShutdownStart*>(argument));
    if (start->stopUx)
        start->stopUx(start->process);
    else
        start->app->StopUx(start->process);
    start->process.reset();
    // The main loop finishes the unload at once instead of at its next 50 ms check.
    start->app->uxShutdownFinished.store(true);
    start->app->WakeMainThread(0);
}

void App::RunMainLoop()
{
    while (!quitRequested.load() || uxUnloadState != 0) {
        if (uxUnloadState == 1) {
            uxUnloadState = 2;
            EndUxRunMetric();
            uxShutdownFinished.store(false);
            if (preShutdownPending) {
                PublishResourceEvent(server, "/veskclient/pre-shutdown/begin", PluginResourceEventType::Update,
                                     BindingProperty(), kResourceEventOnBoth);
                preShutdownPending = false;
            }
            auto* start = new UxShutdownStart{this, std::shared_ptr<UxProcessHandle>(std::move(uxProcess)),
                                              steps.stopUx};
            std::unique_ptr<ThreadHandle> thread =
                uxShutdownThreadStarter ? uxShutdownThreadStarter(&App::UxShutdownThreadMain, start)
                                        : StartNamedThread(&App::UxShutdownThreadMain, start, ThreadName("UxShutdown"));
            if (!thread) {
                // No thread to stop the UI gracefully: the unload counts as ended at once, so the
                // UI process is ended here rather than left running.
                LogMessage(kLogLevelError, kLogCategoryGen,
                           "Failed to start the UxShutdown thread, killing the UX process instead.");
                if (start->process && !start->process->ExitCode() && !start->process->KillTree())
                    LogMessage(kLogLevelOkay, kLogCategoryGen, "Failed to kill the UX process.");
                delete start;
            }
            uxShutdownThread = std::move(thread);
        }
        if (uxUnloadState == 2) {
            // A finished thread is only returning: joining it takes moments.
            const bool ended = !uxShutdownThread ||
                               uxShutdownThread->JoinFor(uxShutdownFinished.load() ? 1000 : 0) !=
                                   ThreadJoinResult::TimedOut;
            if (ended) {
                uxUnloadState = 0;
                // The requests of the UI process that was unloaded will never be acknowledged.
                if (!uxProcess)
                    ClearUxStateRequests();
                if (relaunchUxAfterUnload) {
                    relaunchUxAfterUnload = false;
                    const bool launched = steps.launchUx ? steps.launchUx() : LaunchUx();
                    if (!launched) {
                        LogMessage(kLogLevelError, kLogCategoryDbg, "Failed to restart ux process after crash.");
                        Quit();
                    }
                }
            }
        }
        MainLoopTick();
    }
}

void App::MainLoopTick()
{
    RunMainThreadJobs();
    if (options.logCessationCheck)
        options.logCessationCheck();
    const int64_t now = SteadyNowNanoseconds();
    if (now >= nextPumpTime) {
        if (uxProcess && !quitRequested.load() && uxUnloadState == 0) {
            std::optional<int64_t> exitCode = uxProcess->ExitCode();
            if (exitCode) {
                const int code = static_cast<int>(*exitCode);
                // Exit statuses have 8 bits here: the "closed by the user" code arrives as 255.
                if (code == 1 || code == kUxUserRequestExitCode) {
                    LogMessage(kLogLevelOkay, kLogCategoryGen,
                               "UX process no longer running on user request (exit code %i). Exiting...", code);
                    Quit();
                } else if (uxLoadComplete) {
                    LogMessage(kLogLevelWarning, kLogCategoryGen,
                               "UX process unexpectedly exited (exit code %i). Restarting it...", code);
                    uxLoadComplete = false;
                    if (steps.restartUx)
                        steps.restartUx();
                    else
                        RestartUx();
                } else {
                    LogMessage(kLogLevelError, kLogCategoryGen, "UX process failed to start (exit code %i)!", code);
                    Quit();
                }
            }
        }
        nextPumpTime = std::max(nextPumpTime + kPumpIntervalNanoseconds, now);
    }
    if (now >= nextCollectTime) {
        if (steps.runCollectors)
            steps.runCollectors();
        nextCollectTime = std::max(nextCollectTime + kCollectIntervalNanoseconds, now);
    }
    // Unload steps that are ready go on without waiting for the next check.
    if (uxUnloadState == 1 || (uxUnloadState == 2 && uxShutdownFinished.load()) ||
        (quitRequested.load() && uxUnloadState == 0))
        return;
    std::unique_lock<std::mutex> lock(mainThreadJobs.Mutex());
    WaitForMainThreadWork(lock, nextPumpTime);
}

void App::RunMainThreadJobs()
{
    // The jobs of main-thread queues touch state that only the main thread may touch.
    if (!IsMainThread())
        return;
    mainThreadJobs.RunDueJobs();
}

bool App::WaitForMainThreadWork(std::unique_lock<std::mutex>& lock, int64_t deadline)
{
    return mainThreadJobs.WaitForWork(lock, deadline);
}

void App::WakeMainThread(uint32_t queueId)
{
    if (queueId != 0) {
        if (scheduler)
            scheduler->WakeQueue(queueId);
        return;
    }
    if (SchedulerTraceSink* sink = schedulerTrace.load())
        sink->Wake("waking Main Thread", 0, 1);
    mainThreadJobs.Wake();
}

void App::RequestUxUnload()
{
    if (uxUnloadState == 0) {
        LogMessage(kLogLevelOkay, kLogCategoryGen, "Unloading UX process");
        uxUnloadState = 1;
    }
}

void App::Quit()
{
    if (quitRequested.load())
        return;
    // A quit during the unload of a restart must not start a new UI process that nobody stops.
    relaunchUxAfterUnload = false;
    preShutdownPending = true;
    RequestUxUnload();
    LogMessage(kLogLevelOkay, kLogCategoryGen, "Quitting.");
    quitRequested.store(true);
}

}  // namespace Vesk::Client
