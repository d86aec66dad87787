// PublishValue<T>: a value that a plug-in serves as a read-only resource of its local API, the
// serving counterpart of RemoteValue<T>. Initialize registers GET on the URI (the value, or 404
// "NOT_FOUND" while there is none); every change of the value is announced on the URI as a
// resource event to the UI process and to the subscribed plug-ins:
// - the first value set is a Create, every later different value an Update;
// - a removal (Reset) is a Delete, and a value set again afterwards a Create;
// - a value equal (by T's ==; deep equality for BindingProperty) to the one announced last, and a
//   Reset with nothing announced, announce nothing.
// The observers run, in list order, before each announcement.
//
//   // A member of the plug-in: PublishValue<std::string> sessionToken;
//   void RegisterApi() override { sessionToken.Initialize(*this, "/qzv-ombrel-session/v1/ombrel-session-token"); }
//   ... sessionToken.Set(token);   // Create, then Update on each new text
//   ... sessionToken.Reset();      // Delete
//
// A plug-in may also change the value through Value() and then call PublishIfChanged. Before
// Initialize nothing is announced (PublishIfChanged does nothing), so a value set early is
// announced by the first PublishIfChanged after it. Values are announced as they are: never log
// them here (tokens are served this way).
//
// Threads: used on the owning plug-in's queue, where its GET route runs too; no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "plugin-framework/observable/computed_value.h"
#include "plugin-manager/module_templates.h"
#include "plugin-manager/plugin_routes.h"

namespace Vesk::Client {

// The non-template part: the owner, the URI and its route's channel, the observers.
class PublishValueCore {
public:
    PublishValueCore() = default;
    // Its route refers to it: a member of its plug-in, neither copied nor moved.
    PublishValueCore(const PublishValueCore&) = delete;
    PublishValueCore& operator=(const PublishValueCore&) = delete;

    bool IsInitialized() const { return module != nullptr; }
    const std::string& GetUri() const { return uri; }
    // Appends an observer, called before each announcement; it is not called now. Returns its id.
    uint32_t AddObserver(std::function<void()> observer) { return observers.Add(std::move(observer)); }
    void RemoveObserver(uint32_t id) { observers.Remove(id); }
    std::weak_ptr<const void> AliveToken() const { return observers.AliveToken(); }
    void ClearObservers() { observers.Clear(); }
    size_t ObserverCount() const { return observers.Size(); }

protected:
    // Stores the owner and the URI and declares the URI's event channel.
    void Bind(PluginAppModule& owner, std::string resourceUri);
    // Announces a Delete of the URI.
    void AnnounceDeleted();

    PluginAppModule* module = nullptr;
    std::string uri;
    ObserverList observers;
};

template <typename T>
class PublishValue : public PublishValueCore {
public:
    // Stores the owner and the URI and registers GET on the URI, answered by Get. From the owner's
    // RegisterApi, once.
    PublishValue& Initialize(PluginAppModule& owner, std::string resourceUri)
    {
        Bind(owner, std::move(resourceUri));
        RegisterRest<RemotingTypedResult<T>(const RemotingRequest*)>(
            owner, kHttpMethodGet, uri, [this](const RemotingRequest*) { return Get(); });
        return *this;
    }
    // The route's answer: the value, or 404 "NOT_FOUND" while there is none.
    RemotingTypedResult<T> Get() const
    {
        if (!value)
            return RemotingTypedResult<void>::NotFound("NOT_FOUND");
        return *value;
    }
    void Set(T next)
    {
        value = std::move(next);
        PublishIfChanged();
    }
    void Reset()
    {
        value.reset();
        PublishIfChanged();
    }
    // Announces the value when it differs from the one announced last (see the top of the file).
    void PublishIfChanged()
    {
        if (module == nullptr)
            return;
        if (value.has_value() == publishedValue.has_value() && (!value || *value == *publishedValue))
            return;
        observers.Notify();
        const bool announcedBefore = publishedValue.has_value();
        publishedValue = value;
        if (!publishedValue)
            AnnounceDeleted();
        else
            module->NotifyResourceChanged(announcedBefore ? PluginResourceEventType::Update
                                                          : PluginResourceEventType::Create,
                                          uri, *publishedValue);
    }

    bool HasValue() const { return value.has_value(); }
    // The value, or a default-made T while there is none.
    const T& GetValue() const { return value ? *value : emptyValue; }
    // The value itself, to change in place before PublishIfChanged.
    std::optional<T>& Value() { return value; }
    // The value announced last; absent while nothing (or a deletion) was.
    const std::optional<T>& PublishedValue() const { return publishedValue; }

private:
    std::optional<T> value;
    std::optional<T> publishedValue;
    T emptyValue{};
};

}  // namespace Vesk::Client
