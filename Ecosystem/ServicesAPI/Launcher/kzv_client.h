// The services library's client of the launcher API library: calls by method name whose outcome
// settles a promise, and event subscriptions whose payloads reach a callback as typed values.
//
// Payloads are streamed through a value visitor into native values by readers (one per type).
// Field names match exactly. A payload that any reader refuses fails as a whole: the call is
// rejected ("Malformed launcher payload", 500) and an event reaches its callback without payload,
// never half read.
//
// Threads: the library calls back on its own threads. Calls settle through PromiseId (the promise's
// own context runs the steps). Subscription states live in the async registry; an event holds the
// state it streams into, so unsubscribing while an event is under way frees nothing in use.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Ecosystem/ServicesAPI/Launcher/kzv_api.h"
#include "Ecosystem/ServicesAPI/promises.h"
#include "foundation/failures/maybe_type.h"

namespace Vesk::ServicesAPI {

inline constexpr char kMalformedLauncherPayload[] = "Malformed launcher payload";

// ---- Readers ----------------------------------------------------------------------------------

enum KZVReadKind : int {
    kKZVReadBool = 1,
    kKZVReadSigned = 2,
    kKZVReadUnsigned = 3,
    kKZVReadDouble = 4,
    kKZVReadText = 5,
    kKZVReadText2 = 6,
    kKZVReadArray = 7,
    kKZVReadMap = 8,
    kKZVReadStruct = 9,
};

struct KZVScalar {
    bool boolean = false;
    int64_t signedValue = 0;
    uint64_t unsignedValue = 0;
    double doubleValue = 0;
    std::string text;
};

struct KZVReaderFrame;

// How one native type is read. `scalar` takes kinds 1-6; `begin` opens kinds 7-9 (count for
// arrays and maps); `enter` moves a new frame onto an element (array index, map key or field
// index). `fields` names a struct's fields in index order.
struct KZVReaderOps {
    bool (*scalar)(void* target, int kind, const KZVScalar& value) = nullptr;
    bool (*begin)(void* target, int kind, uint64_t count) = nullptr;
    bool (*enter)(void* target, uint64_t index, const std::string& key, KZVReaderFrame& element) = nullptr;
    const std::vector<std::string>* fields = nullptr;
};

struct KZVReaderFrame {
    void* target = nullptr;
    const KZVReaderOps* reader = nullptr;
    int container = 0;  // 0, or the kind of the container this frame holds open (7, 8, 9)
    uint64_t index = 0;
    uint64_t count = 0;
    std::string key;
};

template <typename T>
struct KZVReader;  // specialised per type: static const KZVReaderOps& Ops();

// Describes a record for reading: KZVRecordReader<T>::Field("name", &T::member) in index order.
template <typename T>
class KZVRecordReader {
public:
    using Enter = void (*)(T& record, KZVReaderFrame& element);
    static const KZVReaderOps& Ops(const std::vector<std::pair<std::string, Enter>>& table)
    {
        static const std::vector<std::pair<std::string, Enter>> entries = table;
        static const std::vector<std::string> names = [] {
            std::vector<std::string> list;
            for (const auto& entry : entries)
                list.push_back(entry.first);
            return list;
        }();
        static const KZVReaderOps ops{
            nullptr,
            [](void*, int kind, uint64_t) { return kind == kKZVReadStruct; },
            [](void* target, uint64_t index, const std::string&, KZVReaderFrame& element) {
                if (index >= entries.size())
                    return false;
                entries[index].second(*static_cast<T*>(target), element);
                return true;
            },
            &names};
        return ops;
    }
    template <typename M, M T::*member>
    static void EnterField(T& record, KZVReaderFrame& element)
    {
        element.target = &(record.*member);
        element.reader = &KZVReader<M>::Ops();
    }
};

// ---- Visitor ----------------------------------------------------------------------------------

// The program's side of one streamed value: the visitor table and the stack of frames.
class KZVValueStream {
public:
    KZVValueStream(void* rootTarget, const KZVReaderOps* rootReader);
    KZVValueVisitor* Visitor() { return &visitor.table; }
    // False once any event was refused: the value must not be used.
    bool Failed() const { return failed; }

private:
    struct VisitorBlock {
        KZVValueVisitor table;
        KZVValueStream* owner;
    };
    static KZVValueStream& Of(KZVValueVisitor* visitor);
    bool Scalar(int kind, const KZVScalar& value);
    bool Begin(int kind, uint64_t count);
    void EndValue();
    bool PushElement(uint64_t index, const std::string& key);
    bool Refuse()
    {
        failed = true;
        return false;
    }

    VisitorBlock visitor;
    std::vector<KZVReaderFrame> frames;
    bool failed = false;
};

// ---- Client -----------------------------------------------------------------------------------

struct KZVError {
    int32_t code = 0;
    std::string message;
    std::string details;
};

// A subscription's state; its address is the subscription key.
class KZVSubscriptionStateBase {
public:
    virtual ~KZVSubscriptionStateBase() = default;
    // A handler that reads one event's payload and then delivers it.
    virtual KZVResponseHandler* MakeEventHandler(std::shared_ptr<KZVSubscriptionStateBase> self,
                                                 const char* eventName, int32_t eventType) = 0;
};

// Keeps every live subscription state, by key, under its lock.
class AsyncRegistry {
public:
    static AsyncRegistry& Instance();
    void* Add(std::shared_ptr<KZVSubscriptionStateBase> state);
    void Remove(void* key);
    std::shared_ptr<KZVSubscriptionStateBase> Find(void* key);
    size_t Count();

private:
    std::mutex asyncMutex;
    std::unordered_map<void*, std::shared_ptr<KZVSubscriptionStateBase>> states;
};

struct KZVSubscribeResult {
    std::optional<void*> key;
    std::optional<KZVError> error;
};

enum class KZVEventType : int32_t {};

// The record handed to the launcher library's initialisation.
struct LauncherApiSettings {
    int32_t version = 4;
    std::function<void(int32_t level, const char* message)> logCallback;
    std::string settingsJson;  // holds secrets of an external session: never logged or written
    bool finalFlag = true;
};

struct ExternalSessionConfiguration {
    int32_t appPort = 0;
    std::string appToken;
    std::string authorizationKey;
};

// Deployment settings of the environment step.
struct LauncherEnvironmentSettings {
    std::string clientConfigUrl;  // https base URL of the client-configuration service
    std::string messagingUrl;     // wss URL (port 443) of the messaging service
    std::string tempRoot;         // where the private persistence folder is made; empty: system temp
};

inline constexpr char kSelectEnvironmentFailed[] = "SELECT_ENVIRONMENT_FAILED";

// The failure of a launcher error: its code and message (the details text is not carried).
Failure MakeLauncherFailure(const KZVError& error);

class KZVClient {
public:
    explicit KZVClient(KZVApi* api) : api(api) {}
    virtual ~KZVClient() = default;

    // Calls the method with text arguments (names[i] takes values[i]; extra values are skipped).
    // The promise resolves on completion, rejects with the library's error, or with 503
    // "Cancelled" when the library refuses the request.
    Promise<void>& Call(PromiseContext& context, const char* method, const std::vector<const char*>& names,
                        const std::vector<std::optional<std::string>>& values);
    template <typename T>
    Promise<T>& CallTyped(PromiseContext& context, const char* method, const std::vector<const char*>& names,
                          const std::vector<std::optional<std::string>>& values);

    template <typename T>
    using EventCallback = std::function<void(void* key, const std::string& eventName, KZVEventType type,
                                             std::optional<T> payload)>;
    template <typename T>
    KZVSubscribeResult Subscribe(const char* eventName, EventCallback<T> callback,
                                 const std::vector<const char*>& names,
                                 const std::vector<std::optional<std::string>>& values);
    // Ends a subscription: the library first, then the registry.
    void Unsubscribe(void* key);

    // Hands the settings to the library; false when it refuses them (none is present here).
    virtual bool Initialize(const LauncherApiSettings& settings);
    // Builds the launcher settings for the environment's region (a private 0700 persistence
    // folder, made fresh) and initialises the library; "SELECT_ENVIRONMENT_FAILED" when refused.
    MaybeType<Failure, void> SelectEnvironment(const std::string& platformId, const std::string& clientId,
                                               const std::string& productId,
                                               const std::optional<ExternalSessionConfiguration>& session,
                                               const LauncherEnvironmentSettings& settings);
    // The settings text of the environment step (exposed for tests).
    static std::string BuildSettingsJson(const std::string& region, const std::string& persistencePath,
                                         const std::string& clientId, const std::string& productId,
                                         const std::optional<ExternalSessionConfiguration>& session,
                                         const LauncherEnvironmentSettings& settings);

    KZVApi* Api() const { return api; }

    // One call in flight: its response handler, the stream of its value and its promise's id.
    // Finish settles the promise (through PromiseId) from the library's thread.
    struct CallRecordBase {
        CallRecordBase(void* target, const KZVReaderOps* reader);
        virtual ~CallRecordBase() = default;
        virtual void Finish(const KZVError* error) = 0;
        struct HandlerBlock {
            KZVResponseHandler table;
            CallRecordBase* owner;
        } handler;
        KZVValueStream stream;
        PromiseId promise;
    };

private:
    // Sends the request; false (record untouched) when the library refuses it. On success the
    // record belongs to the library's completion, which frees it.
    bool StartCall(const char* method, const std::vector<const char*>& names,
                   const std::vector<std::optional<std::string>>& values, std::unique_ptr<CallRecordBase>& record);
    KZVSubscribeResult SubscribeState(const char* eventName, std::shared_ptr<KZVSubscriptionStateBase> state,
                                      const std::vector<const char*>& names,
                                      const std::vector<std::optional<std::string>>& values);

    KZVApi* api;
};

}  // namespace Vesk::ServicesAPI

#include "Ecosystem/ServicesAPI/Launcher/kzv_client_inl.h"
