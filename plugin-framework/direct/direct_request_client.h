// A plug-in's client for the values of another plug-in, and local mirrors of those values.
//
// DirectRequestClient sends direct requests to one plug-in (`pluginName`) on behalf of its own
// module, and follows that plug-in's ObservableValues: observers are added and removed only by
// request functions running on the owning plug-in's queue, and each notification becomes a job
// "ObserverNotify-<plug-in>-to-<module>" on the subscriber's own queue.
//
// DirectRequestObservableImpl<V> is an ObservableValue<V> of the subscriber that copies every new
// value of a remote one. It takes the remote value's next change, not its current value.
//
// Threads: a client and its mirrors belong to the owning module's queue. Notifications that
// arrive after a mirror was closed or destroyed, or after the client was destroyed, are dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "Ecosystem/ServicesAPI/observable_value.h"
#include "plugin-framework/direct/direct_request.h"

namespace Vesk::Client {

// Where a client's notifications go: the module's queue, until the client is destroyed.
// Shared by the client and every notifier it handed out.
class DirectNotificationTarget {
public:
    explicit DirectNotificationTarget(AppModule& module) : module(&module) {}
    // Queues the job on the module's queue, due now; nothing once the client is gone.
    void Post(const std::string& jobName, std::function<void()> job);
    void Detach();

private:
    std::mutex lock;
    AppModule* module;
};

class DirectRequestClient {
public:
    // `pluginName`: the full id of the plug-in that owns the remote values.
    DirectRequestClient(AppModule& module, std::string pluginName);
    ~DirectRequestClient();
    DirectRequestClient(const DirectRequestClient&) = delete;
    DirectRequestClient& operator=(const DirectRequestClient&) = delete;

    AppModule& GetModule() const { return *module; }
    const std::string& GetPluginName() const { return pluginName; }
    // "ObserverNotify-<plug-in id>-to-<module name>" (the name the module is registered under).
    std::string GetNotificationJobName() const;

    template <typename T>
    MaybeType<Failure, T> RequestSync(DirectRequestFunction<T> function)
    {
        return RequestDirectSync<T>(*module, pluginName, std::move(function));
    }
    // Fire and forget.
    template <typename T>
    void RequestAsync(DirectRequestFunction<T> function)
    {
        RequestDirectAsync<T>(*module, pluginName, std::move(function));
    }
    // With a result, delivered on the module's queue.
    template <typename T>
    void RequestAsync(DirectRequestFunction<T> function, DirectResultHandler<T> handler)
    {
        RequestDirectAsync<T>(*module, pluginName, std::move(function), std::move(handler));
    }

    // Adds an observer to the remote value (on its plug-in's queue) and returns its id, or the
    // request's failure (then nothing was added). The observer is first called at the value's next
    // change, in a job on this module's queue, with a copy of the value as it was then.
    template <typename V, typename O>
    MaybeType<Failure, uint32_t> AddObserver(O& value, const std::function<void(const V&)>& observer)
    {
        std::shared_ptr<DirectNotificationTarget> notify = target;
        std::string jobName = GetNotificationJobName();
        return RequestSync<uint32_t>([&value, notify, observer, jobName](const DirectReply<uint32_t>& reply) {
            const uint32_t id = value.AddObserver([notify, observer, jobName](const V& changed, uint32_t) {
                notify->Post(jobName, [observer, copy = V(changed)] { observer(copy); });
            });
            reply(MaybeType<Failure, uint32_t>(id));
        });
    }
    // Removes the observer (pending or active) on the remote value's queue; failures are dropped
    // (the observer then stays, but notifies nothing once this client is gone).
    template <typename V, typename O>
    void RemoveObserver(O& value, uint32_t id)
    {
        (void)RequestSync<void>([&value, id](const DirectReply<void>& reply) {
            value.RemoveObserver(id);
            reply(MaybeType<Failure, void>());
        });
    }

private:
    AppModule* module;
    std::string pluginName;
    std::shared_ptr<DirectNotificationTarget> target;
};

// The untyped part of a mirror: whether it follows a remote value, and the share that its queued
// notifications check, so that none reaches the mirror after Close or destruction.
class DirectMirrorSubscription {
public:
    bool IsSubscribed() const { return unsubscriber != nullptr; }
    // A new share for the notifications of the next subscription.
    std::weak_ptr<const bool> Begin();
    void Established(std::function<void()> remove);
    // Invalidates queued notifications and runs the unsubscriber, when set.
    void End();

private:
    std::shared_ptr<const bool> live;
    std::unique_ptr<std::function<void()>> unsubscriber;
};

template <typename V, typename O = ServicesAPI::ObservableValue<V>>
class DirectRequestObservableImpl : public ServicesAPI::ObservableValue<V> {
public:
    DirectRequestObservableImpl() = default;
    explicit DirectRequestObservableImpl(V initial) : ServicesAPI::ObservableValue<V>(std::move(initial)) {}
    ~DirectRequestObservableImpl() override
    {
        if (subscription.IsSubscribed())
            Close();
    }

    // Closed, without observers, and (when subscribed) detached from the remote value through one
    // synchronous direct request. A closed mirror still accepts Set and a new Subscribe.
    void Close() override
    {
        ServicesAPI::ObservableValue<V>::Close();
        subscription.End();
    }

    // Follows `source` (a value of the client's plug-in) from its next change on; nothing when
    // subscribed already. A refused subscription is dropped: a later call tries again. The client
    // and the source must outlive the subscription.
    void Subscribe(DirectRequestClient& client, O& source)
    {
        if (subscription.IsSubscribed())
            return;
        std::weak_ptr<const bool> live = subscription.Begin();
        const auto added = client.AddObserver<V, O>(source, std::function<void(const V&)>([this, live](const V& value) {
                                                        if (!live.expired())
                                                            this->Set(value);
                                                    }));
        if (added.IsFailed()) {
            subscription.End();  // an observer added after a time-out stays silent
            return;
        }
        subscription.Established([&client, &source, id = added.GetValue()] { client.RemoveObserver<V, O>(source, id); });
    }

    bool IsSubscribed() const { return subscription.IsSubscribed(); }

private:
    DirectMirrorSubscription subscription;
};

}  // namespace Vesk::Client
