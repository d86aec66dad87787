// Direct requests between plug-ins, the caller's side: a function of the caller runs on another
// plug-in's job queue and answers through a reply callback with a MaybeType<Failure, T>, which
// reaches the caller unchanged. The plug-in manager carries the two records of
// "plugin-manager/direct_request_records.h" (the module's SendDirectRequest); everything typed
// lives here, in DirectRequestContext<T>, a thin template over DirectRequestCore.
//
//   auto count = RequestDirectSync<unsigned int>(*this, "vqx-be-services-api",
//       [](const DirectReply<unsigned int>& reply) { reply(MaybeType<Failure, unsigned int>(3u)); });
//
// Lifetime: a request's context is shared. It lives while the manager may still call one of its
// record functions and while the request function (or a copy of its reply callback) may still
// reply; the last of these frees it. A fire-and-forget context is therefore freed after the reply.
// A second reply, or a reply after the request ended (time-out), is logged and ignored.
//
// Time-out: a request whose result is delivered (synchronous, or asynchronous with a handler)
// ends after the process-wide deadline with the failure "DIRECT_REQUEST_TIMED_OUT" (code 0) when
// no reply came by then, so two queues that wait for each other cannot hang for ever.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "foundation/failures/failure.h"
#include "foundation/failures/maybe_type.h"
#include "plugin-manager/direct_request_records.h"

namespace Vesk::Client {

class AppModule;

// The failure of a request that got no reply before its deadline.
inline constexpr char kDirectRequestTimedOut[] = "DIRECT_REQUEST_TIMED_OUT";

// How long a delivered request waits for its reply (process-wide; 30 s unless set).
inline constexpr std::chrono::milliseconds kDefaultDirectRequestDeadline{30000};
void SetDirectRequestDeadline(std::chrono::milliseconds deadline);
std::chrono::milliseconds GetDirectRequestDeadline();

template <typename T>
using DirectReply = std::function<void(const MaybeType<Failure, T>& value)>;
template <typename T>
using DirectRequestFunction = std::function<void(const DirectReply<T>& reply)>;
template <typename T>
using DirectResultHandler = std::function<void(const MaybeType<Failure, T>& value)>;

// The untyped part of a request: both records, wired to this object, the settling rules and the
// ownership. Thread-safe: the reply, the manager's callbacks and the deadline may come from
// different threads; the first of reply, failure and time-out decides the result.
class DirectRequestCore : public std::enable_shared_from_this<DirectRequestCore> {
public:
    DirectRequestCore(const DirectRequestCore&) = delete;
    DirectRequestCore& operator=(const DirectRequestCore&) = delete;
    virtual ~DirectRequestCore();

    CoreApiDirectFunctionRequest& GetRequest() { return request; }
    CoreApiDirectFunctionResult& GetResult() { return result; }

    // Hands both records to the module (its SendDirectRequest). A synchronous request returns
    // after its result was delivered (or nothing was delivered: then the result keeps its
    // initial empty failure); an asynchronous one returns at once.
    static void Send(AppModule& module, const std::shared_ptr<DirectRequestCore>& context);

    // The three record functions.
    static void InvokeCall(CoreApiDirectFunctionRequest* request);
    static void Complete(CoreApiDirectFunctionResult* result);
    static void Fail(CoreApiDirectFunctionResult* result, const Failure* failure);

    // Ends the request with the time-out failure unless it has a result already (the deadline).
    void Expire();

    // Contexts alive in the process (diagnostics: a number that only grows is a leak).
    static size_t LiveCount();

protected:
    DirectRequestCore(const std::string& pluginName, bool async, bool deliverResult);

    // Stores the reply's value (a MaybeType<Failure, T>) unless the request has a result already.
    void SettleWithValue(const void* value);

private:
    // The typed parts.
    virtual void RunCall(const std::shared_ptr<DirectRequestCore>& self) = 0;
    virtual void AssignValue(const void* value) = 0;
    virtual void AssignFailure(const Failure& failure) = 0;
    virtual void Deliver() = 0;

    bool WaitsForResult() const { return !request.async || request.notify; }
    // Under the lock: makes the request's promise ready once.
    void MakeReadyLocked();
    // Runs the result handler once (Complete, Fail); `failure` replaces the result first.
    void Finish(const Failure* failure);
    // The end of Send on a synchronous request: the manager is done with the records.
    void EndSynchronousSend();

    CoreApiDirectFunctionRequest request;
    CoreApiDirectFunctionResult result;
    std::mutex lock;
    bool settled = false;    // the result is decided
    bool ready = false;      // the promise was made ready
    bool delivered = false;  // the result handler ran (or never will)
    bool timedOut = false;
    uint64_t deadlineKey = 0;
    // The shares that keep the context alive: while the manager may call a record function, and
    // until the request function has run (its reply then holds a share of its own).
    std::shared_ptr<DirectRequestCore> managerShare;
    std::shared_ptr<DirectRequestCore> callShare;
};

// One request: the typed function, handler and result.
template <typename T>
class DirectRequestContext final : public DirectRequestCore {
public:
    DirectRequestContext(const std::string& pluginName, DirectRequestFunction<T> function,
                         DirectResultHandler<T> handler, bool async, bool deliverResult)
        : DirectRequestCore(pluginName, async, deliverResult),
          callFunction(std::move(function)),
          completeFunction(std::move(handler))
    {
    }

    const MaybeType<Failure, T>& GetResultValue() const { return resultValue; }

private:
    void RunCall(const std::shared_ptr<DirectRequestCore>& self) override
    {
        // Consumed when it runs, so nothing it captured outlives the call through this context.
        DirectRequestFunction<T> function = std::move(callFunction);
        callFunction = nullptr;
        if (!function) {
            SettleWithValue(&kMissingFunction);
            return;
        }
        const DirectReply<T> reply = [self](const MaybeType<Failure, T>& value) {
            static_cast<DirectRequestContext&>(*self).SettleWithValue(&value);
        };
        function(reply);
    }
    void AssignValue(const void* value) override { resultValue = *static_cast<const MaybeType<Failure, T>*>(value); }
    void AssignFailure(const Failure& failure) override { resultValue = MaybeType<Failure, T>(failure); }
    void Deliver() override
    {
        DirectResultHandler<T> handler = std::move(completeFunction);
        completeFunction = nullptr;
        if (handler)
            handler(resultValue);
    }

    static inline const MaybeType<Failure, T> kMissingFunction{Failure("Direct request without a function")};

    DirectRequestFunction<T> callFunction;
    DirectResultHandler<T> completeFunction;
    MaybeType<Failure, T> resultValue{Failure()};
};

// Runs the function on the queue of the plug-in `pluginName` (full id), waits for its reply and
// returns it; refusals, queueing failures and the time-out come back as failures.
template <typename T>
MaybeType<Failure, T> RequestDirectSync(AppModule& module, const std::string& pluginName,
                                        DirectRequestFunction<T> function)
{
    MaybeType<Failure, T> value{Failure()};
    auto context = std::make_shared<DirectRequestContext<T>>(
        pluginName, std::move(function), [&value](const MaybeType<Failure, T>& result) { value = result; }, false,
        true);
    DirectRequestCore::Send(module, context);
    return value;
}

// Fire and forget: returns at once; the function runs later on the target's queue.
template <typename T>
void RequestDirectAsync(AppModule& module, const std::string& pluginName, DirectRequestFunction<T> function)
{
    auto context =
        std::make_shared<DirectRequestContext<T>>(pluginName, std::move(function), nullptr, true, false);
    DirectRequestCore::Send(module, context);
}

// Asynchronous with a result: the handler runs once, on the caller's queue, with the reply or the
// failure (refusal, no scheduler, time-out).
template <typename T>
void RequestDirectAsync(AppModule& module, const std::string& pluginName, DirectRequestFunction<T> function,
                        DirectResultHandler<T> handler)
{
    auto context = std::make_shared<DirectRequestContext<T>>(pluginName, std::move(function), std::move(handler),
                                                             true, true);
    DirectRequestCore::Send(module, context);
}

}  // namespace Vesk::Client
