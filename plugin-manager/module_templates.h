// The typed module services of AppModule (declared in app_module.h). Each template only builds or
// reads a native value through NativeTypeOf<T>() and hands everything else to a non-template core,
// so that a plug-in's translation unit compiles little per value type.
#pragma once

#include <chrono>
#include <future>
#include <type_traits>
#include <utility>

#include "foundation/conversion/field_converters.h"
#include "foundation/log_message.h"
#include "plugin-manager/app_module.h"

namespace Vesk::Client {

// The type whose declaration converts T: T itself, or the element type of a container.
template <typename T>
const StaticType* DeclaredTypeIdOf()
{
    using namespace BindingConversionDetail;
    if constexpr (IsStdVector<T>::value || IsStdOptional<T>::value)
        return DeclaredTypeIdOf<typename T::value_type>();
    else if constexpr (IsStringMap<T>::value)
        return DeclaredTypeIdOf<typename T::mapped_type>();
    else
        return StaticType::Id<T>();
}

// The converter of T, made once per process.
template <typename T>
const NativeType& NativeTypeOf()
{
    static const std::unique_ptr<BindingFieldConverter> converter = MakeFieldConverter<T>();
    static const NativeType type{converter.get(), DeclaredTypeIdOf<T>()};
    return type;
}

template <typename T>
void ResourceSubscriber::SubscribeToResourceInternal(const std::string& uri,
                                                     std::function<void(PluginResourceChangedArgs<T>&&)> callback)
{
    SubscribeToResourceCore(uri, [this, callback = std::move(callback)](const PluginResourceEvent& event) {
        PluginResourceChangedArgs<T> args{event.uri, event.eventType, std::nullopt};
        if (!IsDeleteWithoutData(event)) {
            T value{};
            if (!ConvertEventData(NativeTypeOf<T>(), event, &value))
                return;
            args.data.emplace(std::move(value));
        }
        callback(std::move(args));
    });
}

template <typename T>
void AppModule::SubscribeToExternalPluginResourceInternal(
    const std::string& uri, std::function<void(PluginResourceChangedArgs<T>&&)> callback)
{
    SubscribeToExternalPluginResourceCore(uri, [this, callback = std::move(callback)](const PluginResourceEvent& event) {
        PluginResourceChangedArgs<T> args{event.uri, event.eventType, std::nullopt};
        if (!IsDeleteWithoutData(event)) {
            T value{};
            if (!ConvertEventData(NativeTypeOf<T>(), event, &value))
                return;
            args.data.emplace(std::move(value));
        }
        callback(std::move(args));
    });
}

template <typename Body>
MaybeType<Failure, void> AppModule::SendLocalRequestWithArguments(RemotingBindingResult& reply, int32_t method,
                                                                  const std::string& url, const Body& body)
{
    BindingProperty value;
    std::string error;
    const bool converted = ConvertNativeToValue(NativeTypeOf<Body>(), &body, bindingManager, value, error);
    return SendLocalRequestCore(reply, method, url, converted ? &value : nullptr, converted ? nullptr : &error, false,
                                nullptr);
}

template <typename Body>
MaybeType<Failure, void> AppModule::SendLocalRequestVoid(int32_t method, const std::string& url, const Body& body)
{
    LocalReply reply;
    return SendLocalRequestWithArguments(*reply, method, url, body);
}

template <typename T>
MaybeType<Failure, T> AppModule::RequestLocal(int32_t method, const std::string& url)
{
    BindingProperty value;
    MaybeType<Failure, void> sent = RequestLocalValue(method, url, value);
    if (sent.IsFailed())
        return std::move(sent.GetFailure());
    if constexpr (std::is_same_v<T, BindingProperty>) {
        return value;
    } else {
        T out{};
        std::string error;
        if (!ConvertValueToNative(NativeTypeOf<T>(), value, &out, "<result>", bindingManager, error))
            return ResponseConversionFailure(method, url, error);
        return out;
    }
}

template <typename T>
MaybeType<Failure, T> AppModule::RequestExternalPlugin(int32_t method, const std::string& url,
                                                       const std::unordered_map<std::string, std::string>& pairs)
{
    BindingProperty value;
    MaybeType<Failure, void> sent = RequestExternalPluginValue(method, url, pairs, value);
    if (sent.IsFailed())
        return std::move(sent.GetFailure());
    if constexpr (std::is_same_v<T, BindingProperty>) {
        return value;
    } else {
        T out{};
        std::string error;
        if (!ConvertValueToNative(NativeTypeOf<T>(), value, &out, "<result>", bindingManager, error))
            return ResponseConversionFailure(method, url, error);
        return out;
    }
}

template <typename Body>
MaybeType<Failure, void> AppModule::SendExternalPluginRequestVoid(int32_t method, const std::string& url,
                                                                  const Body& body)
{
    BindingProperty value;
    std::string error;
    const bool converted = ConvertNativeToValue(NativeTypeOf<Body>(), &body, bindingManager, value, error);
    return SendExternalPluginRequestTraced(method, url, converted ? &value : nullptr, converted ? nullptr : &error);
}

// ---- Typed conversions through a module's BindingManager, as a yes-or-no answer (the reason is
// not passed on: callers that report one use ConvertNativeToValue / ConvertValueToNative).

// The value as a BindingProperty (records and enumerations through their declarations in
// `manager`); `out` is replaced only on success.
template <typename T>
bool TryToBindingProperty(const BindingManager* manager, BindingProperty& out, const T& value)
{
    if constexpr (std::is_same_v<T, BindingProperty>) {
        out = value;
        return true;
    } else {
        BindingProperty converted;
        std::string error;
        if (!ConvertNativeToValue(NativeTypeOf<T>(), &value, manager, converted, error))
            return false;
        out = std::move(converted);
        return true;
    }
}

// The input assigned to `out`, the value named "<value>" (an empty input is no record). After a
// failure `out` may hold the fields read before the failing one. A BindingProperty is copied.
template <typename T>
bool TryFromBindingProperty(const BindingManager* manager, T& out, const BindingProperty& input)
{
    if constexpr (std::is_same_v<T, BindingProperty>) {
        out = input;
        return true;
    } else {
        std::string error;
        return ConvertValueToNative(NativeTypeOf<T>(), input, &out, "<value>", manager, error);
    }
}

template <typename T>
void AppModule::NotifyResourceChanged(PluginResourceEventType type, const std::string& uri, const T& value)
{
    BindingProperty data;
    std::string error;
    if (!ConvertNativeToValue(NativeTypeOf<T>(), &value, bindingManager, data, error)) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "VQE-5E0C41A2 %s: resource %s not published: %s", name.c_str(),
                   uri.c_str(), error.c_str());
        return;
    }
    NotifyResourceValue(type, uri, std::move(data));
}

template <typename T>
T AppModule::AwaitFuture(std::future<T> future)
{
    if (!future.valid())
        throw std::future_error(std::future_errc::no_state);
    AwaitReady([&future] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
               StaticType::Id<T>()->name);
    return future.get();
}

// One argument of a legacy call (see InvokeJqzx).
template <typename T>
JqzxArgument MakeJqzxArgument(const T& value)
{
    return JqzxArgument{&NativeTypeOf<T>(), &value, static_cast<int32_t>(BindingKindOf<T>())};
}
// C strings (literals included) travel as texts.
inline JqzxArgument MakeJqzxArgument(const char* text)
{
    return JqzxArgument{nullptr, text, static_cast<int32_t>(BindingTypeKind::String)};
}

template <typename R, typename... Args>
std::future<MaybeType<Failure, R>> AppModule::InvokeJqzx(const std::string& destination, const std::string& method,
                                                          const Args&... args)
{
    const JqzxArgument arguments[sizeof...(Args) + 1] = {MakeJqzxArgument(args)..., JqzxArgument()};
    std::promise<MaybeType<Failure, R>> promise;
    if constexpr (std::is_void_v<R>) {
        promise.set_value(InvokeJqzxCore(destination, method, arguments, sizeof...(Args), nullptr));
    } else {
        R value{};
        const JqzxResult result{&NativeTypeOf<R>(), StaticType::Id<R>(), static_cast<int32_t>(BindingKindOf<R>()), &value};
        MaybeType<Failure, void> outcome = InvokeJqzxCore(destination, method, arguments, sizeof...(Args), &result);
        if (outcome.IsFailed())
            promise.set_value(std::move(outcome.GetFailure()));
        else
            promise.set_value(std::move(value));
    }
    return promise.get_future();
}

template <typename T>
void AppModule::RegisterJqzxHandler(const std::string& typeName, std::function<void(const T&)> handler)
{
    RegisterJqzxHandlerCore(typeName, [this, typeName, handler = std::move(handler)](const PluginJqzxEvent& event) {
        T value{};
        std::string error;
        if (!ConvertValueToNative(NativeTypeOf<T>(), event.body, &value, "body", bindingManager, error)) {
            LogMessage(kLogLevelError, kLogCategoryDbg, "VQE-3F6A09D1 %s: push %s dropped: %s", name.c_str(),
                       typeName.c_str(), error.c_str());
            return;
        }
        handler(value);
    });
}

}  // namespace Vesk::Client
