// NotificationResource: a plug-in's list of notices served as a resource of the local API. Each
// entry is a structure {"key": unsigned, "payload": any value}; keys start at 1, grow by one per
// added notice and are never reused while the plug-in lives. The list answers GET on its path and
// loses entries through DELETE on the path followed by "/{key}" (every entry with that key) or on
// the path itself (all of them). Every change is published as an Update of the path carrying the
// whole list; a request that changes nothing publishes nothing.
//
//   // A member of the plug-in: NotificationResource notices;
//   void RegisterApi() override { notices.Initialize(*this, "/qzv-lobby/v1/notices"); }
//   ... notices.Add(value);            // a BindingProperty payload
//   ... notices.Add(Api::Notice{...}); // a declared record, converted through the plug-in
//
// Threads: used on the owning plug-in's queue (its route handlers run there too); no lock.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/values/binding_property.h"
#include "plugin-manager/module_templates.h"

namespace Vesk::Client {

class PluginAppModule;

class NotificationResource {
public:
    NotificationResource() = default;
    // Its routes refer to it: a member of its plug-in, neither copied nor moved.
    NotificationResource(const NotificationResource&) = delete;
    NotificationResource& operator=(const NotificationResource&) = delete;

    // Stores the owner and the path and registers, on the owner, GET path (the list), DELETE
    // path + "/{key}" (int32 "key": Remove) and DELETE path (Clear), callable by anyone the local
    // API admits. From the owner's RegisterApi, once.
    void Initialize(PluginAppModule& owner, std::string resourcePath);

    // Gives the payload the next key, appends it and publishes the list. Returns the key.
    uint32_t Add(BindingProperty payload);
    // The same for a native value converted through the owner's declarations; false (logged,
    // nothing added) when it does not convert or there is no owner yet.
    template <typename T>
    bool Add(const T& payload)
    {
        if constexpr (std::is_same_v<T, BindingProperty>) {
            Add(BindingProperty(payload));
            return true;
        } else {
            return AddNative(NativeTypeOf<T>(), &payload);
        }
    }
    // Removes every entry whose key is `key`, keeping the others in order; publishes the list only
    // when it changed.
    void Remove(int64_t key);
    // Removes every entry; publishes the empty list unless it was empty already.
    void Clear();

    const std::vector<BindingProperty>& Entries() const { return entries; }
    // The entries as one collection value, in insertion order.
    BindingProperty ToValue() const;
    const std::string& GetPath() const { return path; }
    uint32_t GetNextKey() const { return nextKey; }

private:
    bool AddNative(const NativeType& type, const void* native);
    void Publish() const;

    PluginAppModule* owner = nullptr;
    std::string path;
    std::vector<BindingProperty> entries;
    uint32_t nextKey = 1;
};

}  // namespace Vesk::Client
