#include "Ecosystem/ServicesAPI/Launcher/kzv_client.h"

#include <cstring>

namespace Vesk::ServicesAPI {
namespace {

constexpr size_t kMaxFrames = 512;

void ApplyArguments(const std::vector<const char*>& names, const std::vector<std::optional<std::string>>& values,
                    const std::function<KZVArgument*(const char*, uint32_t)>& add)
{
    for (size_t i = 0; i < values.size(); ++i) {
        if (i >= names.size() || names[i] == nullptr)
            return;  // more values than names: the rest are skipped
        KZVArgument* argument = add(names[i], static_cast<uint32_t>(std::strlen(names[i])));
        if (argument == nullptr || argument->SetString == nullptr)
            continue;
        const std::string text = values[i].value_or(std::string());
        argument->SetString(argument, text.c_str(), static_cast<uint32_t>(text.size()));
    }
}

struct VoidCallRecord final : KZVClient::CallRecordBase {
    VoidCallRecord() : CallRecordBase(nullptr, nullptr) {}
    void Finish(const KZVError* error) override
    {
        if (error != nullptr)
            promise.Reject(MakeLauncherFailure(*error));
        else if (stream.Failed())
            promise.Reject(Failure(500, std::string(kMalformedLauncherPayload)));
        else
            promise.Resolve();
    }
};

KZVResponseHandler* OnEvent(void* key, const char* eventName, int32_t eventType)
{
    std::shared_ptr<KZVSubscriptionStateBase> state = AsyncRegistry::Instance().Find(key);
    if (!state)
        return nullptr;  // unsubscribed meanwhile
    KZVSubscriptionStateBase* raw = state.get();
    return raw->MakeEventHandler(std::move(state), eventName, eventType);
}

}  // namespace

Failure MakeLauncherFailure(const KZVError& error)
{
    return Failure(error.code, error.message);
}

// ---- Stream -----------------------------------------------------------------------------------

KZVValueStream::KZVValueStream(void* rootTarget, const KZVReaderOps* rootReader)
{
    visitor.owner = this;
    KZVValueVisitor& t = visitor.table;
    t.Null = [](KZVValueVisitor* v) {
        KZVValueStream& s = Of(v);
        if (s.failed || s.frames.empty())
            return s.Refuse();
        s.EndValue();
        return true;
    };
    t.Bool = [](KZVValueVisitor* v, int value) {
        KZVScalar scalar;
        scalar.boolean = (value & 0xff) != 0;
        return Of(v).Scalar(kKZVReadBool, scalar);
    };
    t.Signed = [](KZVValueVisitor* v, int64_t value) {
        KZVScalar scalar;
        scalar.signedValue = value;
        return Of(v).Scalar(kKZVReadSigned, scalar);
    };
    t.Unsigned = [](KZVValueVisitor* v, uint64_t value) {
        KZVScalar scalar;
        scalar.unsignedValue = value;
        return Of(v).Scalar(kKZVReadUnsigned, scalar);
    };
    t.Double = [](KZVValueVisitor* v, double value) {
        KZVScalar scalar;
        scalar.doubleValue = value;
        return Of(v).Scalar(kKZVReadDouble, scalar);
    };
    t.Text = [](KZVValueVisitor* v, const char* text, uint32_t length) {
        KZVScalar scalar;
        if (text != nullptr)
            scalar.text.assign(text, length);
        return Of(v).Scalar(kKZVReadText, scalar);
    };
    t.Text2 = [](KZVValueVisitor* v, const char* text, uint32_t length) {
        KZVScalar scalar;
        if (text != nullptr)
            scalar.text.assign(text, length);
        return Of(v).Scalar(kKZVReadText2, scalar);
    };
    t.ArrayBegin = [](KZVValueVisitor* v, uint32_t count) { return Of(v).Begin(kKZVReadArray, count); };
    t.MapBegin = [](KZVValueVisitor* v, uint32_t count) { return Of(v).Begin(kKZVReadMap, count); };
    t.StructBegin = [](KZVValueVisitor* v) { return Of(v).Begin(kKZVReadStruct, 0); };
    t.ArrayEnd = [](KZVValueVisitor* v) {
        KZVValueStream& s = Of(v);
        if (s.failed)
            return;
        // An array whose last element ended already left its own frame on top.
        if (s.frames.empty() || s.frames.back().container != kKZVReadArray) {
            s.failed = true;
            return;
        }
        s.EndValue();
    };
    t.MapEnd = [](KZVValueVisitor* v) {
        KZVValueStream& s = Of(v);
        if (s.failed)
            return;
        if (s.frames.empty() || s.frames.back().container != kKZVReadMap) {
            s.failed = true;
            return;
        }
        s.EndValue();
    };
    t.StructEnd = [](KZVValueVisitor* v) {
        KZVValueStream& s = Of(v);
        if (s.failed)
            return;
        if (s.frames.empty() || s.frames.back().container != kKZVReadStruct) {
            s.failed = true;
            return;
        }
        s.EndValue();
    };
    t.MapKey = [](KZVValueVisitor* v, const char* key, uint32_t length) {
        KZVValueStream& s = Of(v);
        if (s.failed || s.frames.empty() || s.frames.back().container != kKZVReadMap)
            return s.Refuse();
        return s.PushElement(0, key != nullptr ? std::string(key, length) : std::string());
    };
    t.FieldName = [](KZVValueVisitor* v, const char* name, uint32_t length) {
        KZVValueStream& s = Of(v);
        if (s.failed || s.frames.empty() || s.frames.back().container != kKZVReadStruct)
            return s.Refuse();
        const std::vector<std::string>* fields = s.frames.back().reader->fields;
        if (fields == nullptr || name == nullptr)
            return s.Refuse();
        const std::string_view wanted(name, length);
        for (size_t i = 0; i < fields->size(); ++i)
            if ((*fields)[i] == wanted)  // exact: "id" never lands in "idempotencyId"
                return s.PushElement(i, std::string());
        return s.Refuse();
    };
    KZVReaderFrame root;
    root.target = rootTarget;
    root.reader = rootReader;
    frames.push_back(root);
}

KZVValueStream& KZVValueStream::Of(KZVValueVisitor* visitor)
{
    return *reinterpret_cast<VisitorBlock*>(visitor)->owner;
}

bool KZVValueStream::Scalar(int kind, const KZVScalar& value)
{
    if (failed || frames.empty())
        return Refuse();
    KZVReaderFrame& top = frames.back();
    if (top.container != 0 || top.reader == nullptr || top.reader->scalar == nullptr ||
        !top.reader->scalar(top.target, kind, value))
        return Refuse();
    EndValue();
    return true;
}

bool KZVValueStream::Begin(int kind, uint64_t count)
{
    if (failed || frames.empty())
        return Refuse();
    KZVReaderFrame& top = frames.back();
    if (top.container != 0 || top.reader == nullptr || top.reader->begin == nullptr ||
        !top.reader->begin(top.target, kind, count))
        return Refuse();
    top.container = kind;
    top.count = count;
    top.index = 0;
    if (kind == kKZVReadArray && count > 0)
        return PushElement(0, std::string());
    return true;
}

bool KZVValueStream::PushElement(uint64_t index, const std::string& key)
{
    if (frames.size() >= kMaxFrames)
        return Refuse();
    KZVReaderFrame& parent = frames.back();
    if (parent.reader == nullptr || parent.reader->enter == nullptr)
        return Refuse();
    KZVReaderFrame element;
    element.target = parent.target;
    element.reader = parent.reader;
    if (!parent.reader->enter(parent.target, index, key, element))
        return Refuse();
    frames.push_back(std::move(element));
    return true;
}

void KZVValueStream::EndValue()
{
    frames.pop_back();
    if (frames.empty())
        return;
    KZVReaderFrame& top = frames.back();
    if (top.container == kKZVReadArray && top.index < top.count) {
        ++top.index;
        if (top.index < top.count && !PushElement(top.index, std::string()))
            failed = true;
    }
}

// ---- Registry ---------------------------------------------------------------------------------

AsyncRegistry& AsyncRegistry::Instance()
{
    static AsyncRegistry registry;
    return registry;
}

void* AsyncRegistry::Add(std::shared_ptr<KZVSubscriptionStateBase> state)
{
    void* key = state.get();
    std::lock_guard<std::mutex> guard(asyncMutex);
    states.emplace(key, std::move(state));
    return key;
}

void AsyncRegistry::Remove(void* key)
{
    std::shared_ptr<KZVSubscriptionStateBase> released;
    {
        std::lock_guard<std::mutex> guard(asyncMutex);
        auto found = states.find(key);
        if (found == states.end())
            return;
        released = std::move(found->second);
        states.erase(found);
    }
    // Destroyed here, outside the lock, unless an event still holds it.
}

std::shared_ptr<KZVSubscriptionStateBase> AsyncRegistry::Find(void* key)
{
    std::lock_guard<std::mutex> guard(asyncMutex);
    auto found = states.find(key);
    return found == states.end() ? nullptr : found->second;
}

size_t AsyncRegistry::Count()
{
    std::lock_guard<std::mutex> guard(asyncMutex);
    return states.size();
}

// ---- Client -----------------------------------------------------------------------------------

KZVClient::CallRecordBase::CallRecordBase(void* target, const KZVReaderOps* reader) : stream(target, reader)
{
    handler.owner = this;
    handler.table.GetVisitor = [](KZVResponseHandler* h) {
        return reinterpret_cast<HandlerBlock*>(h)->owner->stream.Visitor();
    };
    handler.table.Complete = [](KZVResponseHandler* h) {
        CallRecordBase* record = reinterpret_cast<HandlerBlock*>(h)->owner;
        record->Finish(nullptr);
        delete record;
    };
    handler.table.Error = [](KZVResponseHandler* h, int32_t code, const char* message, const char* details) {
        CallRecordBase* record = reinterpret_cast<HandlerBlock*>(h)->owner;
        KZVError error{code, message != nullptr ? message : "", details != nullptr ? details : ""};
        record->Finish(&error);
        delete record;
    };
}

bool KZVClient::StartCall(const char* method, const std::vector<const char*>& names,
                          const std::vector<std::optional<std::string>>& values,
                          std::unique_ptr<CallRecordBase>& record)
{
    KZVRequest* request = api != nullptr && api->CreateRequest != nullptr ? api->CreateRequest(api, method) : nullptr;
    if (request == nullptr)
        return false;
    ApplyArguments(names, values, [request](const char* name, uint32_t length) {
        return request->AddArgument != nullptr ? request->AddArgument(request, name, length) : nullptr;
    });
    CallRecordBase* owned = record.release();
    request->Send(request, &owned->handler.table);
    return true;
}

Promise<void>& KZVClient::Call(PromiseContext& context, const char* method, const std::vector<const char*>& names,
                               const std::vector<std::optional<std::string>>& values)
{
    Promise<void>* promise = context.CreatePromise<void>();
    std::unique_ptr<CallRecordBase> record = std::make_unique<VoidCallRecord>();
    record->promise = PromiseId(*promise);
    if (!StartCall(method, names, values, record))
        PromiseId(*promise).Reject(Failure(kCancelledCode, std::string(kCancelledMessage)));
    return *promise;
}

KZVSubscribeResult KZVClient::SubscribeState(const char* eventName, std::shared_ptr<KZVSubscriptionStateBase> state,
                                             const std::vector<const char*>& names,
                                             const std::vector<std::optional<std::string>>& values)
{
    KZVSubscribeResult result;
    void* key = AsyncRegistry::Instance().Add(std::move(state));
    KZVSubscription* subscription =
        api != nullptr && api->Subscribe != nullptr ? api->Subscribe(api, eventName, &OnEvent, key) : nullptr;
    if (subscription == nullptr) {
        AsyncRegistry::Instance().Remove(key);
        result.error = KZVError{kCancelledCode, kCancelledMessage, ""};
        return result;
    }
    ApplyArguments(names, values, [subscription](const char* name, uint32_t length) {
        return subscription->AddArgument != nullptr ? subscription->AddArgument(subscription, name, length) : nullptr;
    });
    result.key = key;
    struct StartBlock {
        KZVResponseHandler table;
        KZVSubscribeResult* result;
        KZVValueStream stream{nullptr, nullptr};
    } start;
    start.result = &result;
    start.table.GetVisitor = [](KZVResponseHandler* h) { return reinterpret_cast<StartBlock*>(h)->stream.Visitor(); };
    start.table.Complete = [](KZVResponseHandler*) {};
    start.table.Error = [](KZVResponseHandler* h, int32_t code, const char* message, const char* details) {
        KZVSubscribeResult* out = reinterpret_cast<StartBlock*>(h)->result;
        out->key.reset();
        out->error = KZVError{code, message != nullptr ? message : "", details != nullptr ? details : ""};
    };
    subscription->Start(subscription, &start.table);
    if (result.error)
        AsyncRegistry::Instance().Remove(key);  // a subscription that never started keeps nothing
    return result;
}

void KZVClient::Unsubscribe(void* key)
{
    if (api != nullptr && api->Unsubscribe != nullptr)
        api->Unsubscribe(api, key);
    AsyncRegistry::Instance().Remove(key);
}

}  // namespace Vesk::ServicesAPI
