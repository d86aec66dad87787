// Templates of kzv_client.h: readers of the native types, typed calls and subscriptions.
#pragma once

#include <type_traits>

namespace Vesk::ServicesAPI {

template <>
struct KZVReader<std::string> {
    static const KZVReaderOps& Ops()
    {
        static const KZVReaderOps ops{[](void* target, int kind, const KZVScalar& value) {
                                          if (kind != kKZVReadText && kind != kKZVReadText2)
                                              return false;
                                          *static_cast<std::string*>(target) = value.text;
                                          return true;
                                      },
                                      nullptr, nullptr, nullptr};
        return ops;
    }
};

template <>
struct KZVReader<bool> {
    static const KZVReaderOps& Ops()
    {
        static const KZVReaderOps ops{[](void* target, int kind, const KZVScalar& value) {
                                          if (kind != kKZVReadBool)
                                              return false;
                                          *static_cast<bool*>(target) = value.boolean;
                                          return true;
                                      },
                                      nullptr, nullptr, nullptr};
        return ops;
    }
};

template <>
struct KZVReader<int64_t> {
    static const KZVReaderOps& Ops()
    {
        static const KZVReaderOps ops{[](void* target, int kind, const KZVScalar& value) {
                                          if (kind == kKZVReadSigned)
                                              *static_cast<int64_t*>(target) = value.signedValue;
                                          else if (kind == kKZVReadUnsigned && value.unsignedValue <= INT64_MAX)
                                              *static_cast<int64_t*>(target) = static_cast<int64_t>(value.unsignedValue);
                                          else
                                              return false;
                                          return true;
                                      },
                                      nullptr, nullptr, nullptr};
        return ops;
    }
};

template <>
struct KZVReader<double> {
    static const KZVReaderOps& Ops()
    {
        static const KZVReaderOps ops{[](void* target, int kind, const KZVScalar& value) {
                                          double& out = *static_cast<double*>(target);
                                          if (kind == kKZVReadDouble)
                                              out = value.doubleValue;
                                          else if (kind == kKZVReadSigned)
                                              out = static_cast<double>(value.signedValue);
                                          else if (kind == kKZVReadUnsigned)
                                              out = static_cast<double>(value.unsignedValue);
                                          else
                                              return false;
                                          return true;
                                      },
                                      nullptr, nullptr, nullptr};
        return ops;
    }
};

template <typename T>
struct KZVReader<std::vector<T>> {
    static const KZVReaderOps& Ops()
    {
        static const KZVReaderOps ops{
            nullptr,
            [](void* target, int kind, uint64_t count) {
                if (kind != kKZVReadArray)
                    return false;
                auto& list = *static_cast<std::vector<T>*>(target);
                list.clear();
                list.reserve(static_cast<size_t>(std::min<uint64_t>(count, 4096)));
                return true;
            },
            [](void* target, uint64_t, const std::string&, KZVReaderFrame& element) {
                auto& list = *static_cast<std::vector<T>*>(target);
                list.emplace_back();
                element.target = &list.back();
                element.reader = &KZVReader<T>::Ops();
                return true;
            },
            nullptr};
        return ops;
    }
};

template <typename T>
struct KZVReader<std::map<std::string, T>> {
    static const KZVReaderOps& Ops()
    {
        static const KZVReaderOps ops{
            nullptr,
            [](void* target, int kind, uint64_t) {
                if (kind != kKZVReadMap)
                    return false;
                static_cast<std::map<std::string, T>*>(target)->clear();
                return true;
            },
            [](void* target, uint64_t, const std::string& key, KZVReaderFrame& element) {
                auto& map = *static_cast<std::map<std::string, T>*>(target);
                element.target = &map[key];
                element.reader = &KZVReader<T>::Ops();
                return true;
            },
            nullptr};
        return ops;
    }
};

namespace KZVDetail {

template <typename T>
struct TypedCallRecord final : KZVClient::CallRecordBase {
    TypedCallRecord() : CallRecordBase(&value, &KZVReader<T>::Ops()) {}
    void Finish(const KZVError* error) override
    {
        if (error != nullptr)
            promise.Reject(MakeLauncherFailure(*error));
        else if (stream.Failed())
            promise.Reject(Failure(500, std::string(kMalformedLauncherPayload)));
        else
            promise.Resolve(std::move(value));
    }
    T value{};
};

template <typename T>
class SubscriptionState final : public KZVSubscriptionStateBase {
public:
    explicit SubscriptionState(KZVClient::EventCallback<T> function) : callback(std::move(function)) {}

    KZVResponseHandler* MakeEventHandler(std::shared_ptr<KZVSubscriptionStateBase> self, const char* eventName,
                                         int32_t eventType) override
    {
        auto* handler = new (std::nothrow) EventHandler(std::move(self), this, eventName, eventType);
        return handler == nullptr ? nullptr : &handler->block.table;
    }

private:
    // One event: owns the payload it reads and the state it delivers to, frees itself when done.
    struct EventHandler {
        EventHandler(std::shared_ptr<KZVSubscriptionStateBase> holder, SubscriptionState* owner, const char* name,
                     int32_t type)
            : holder(std::move(holder)), owner(owner), name(name != nullptr ? name : ""), type(type),
              stream(&payload, &KZVReader<T>::Ops())
        {
            block.table.GetVisitor = [](KZVResponseHandler* h) { return Of(h).stream.Visitor(); };
            block.table.Complete = [](KZVResponseHandler* h) {
                EventHandler& self = Of(h);
                self.Deliver(true);
                delete &self;
            };
            block.table.Error = [](KZVResponseHandler* h, int32_t, const char*, const char*) {
                EventHandler& self = Of(h);
                self.Deliver(false);
                delete &self;
            };
            block.owner = this;
        }
        static EventHandler& Of(KZVResponseHandler* h) { return *reinterpret_cast<Block*>(h)->owner; }
        void Deliver(bool complete)
        {
            std::optional<T> taken;
            if (complete && !stream.Failed())
                taken = std::move(payload);
            // Events of one subscription are delivered one at a time.
            std::lock_guard<std::mutex> guard(owner->deliverLock);
            if (owner->callback)
                owner->callback(static_cast<void*>(static_cast<KZVSubscriptionStateBase*>(owner)), name,
                                static_cast<KZVEventType>(type), std::move(taken));
        }
        struct Block {
            KZVResponseHandler table;
            EventHandler* owner;
        } block;
        std::shared_ptr<KZVSubscriptionStateBase> holder;  // keeps the state alive for this event
        SubscriptionState* owner;
        std::string name;
        int32_t type;
        T payload{};
        KZVValueStream stream;
    };

    KZVClient::EventCallback<T> callback;
    std::mutex deliverLock;
};

}  // namespace KZVDetail

template <typename T>
Promise<T>& KZVClient::CallTyped(PromiseContext& context, const char* method, const std::vector<const char*>& names,
                                 const std::vector<std::optional<std::string>>& values)
{
    Promise<T>* promise = context.template CreatePromise<T>();
    std::unique_ptr<CallRecordBase> record = std::make_unique<KZVDetail::TypedCallRecord<T>>();
    record->promise = PromiseId(*promise);
    if (!StartCall(method, names, values, record))
        PromiseId(*promise).Reject(Failure(kCancelledCode, std::string(kCancelledMessage)));
    return *promise;
}

template <typename T>
KZVSubscribeResult KZVClient::Subscribe(const char* eventName, EventCallback<T> callback,
                                        const std::vector<const char*>& names,
                                        const std::vector<std::optional<std::string>>& values)
{
    return SubscribeState(eventName, std::make_shared<KZVDetail::SubscriptionState<T>>(std::move(callback)), names,
                          values);
}

}  // namespace Vesk::ServicesAPI
