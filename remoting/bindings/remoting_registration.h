// Typed registration of local-API functions over the binding layer's function registry.
//
//   RegisterRemotingFunction<RemotingResult(const RemotingRequest*, const std::string&)>(
//       manager, infos, "Subscribe", handler).AddArgument("eventName", "...", 0).AddTag("$builtin");
//   DeclareRoute<RemotingTypedResult<Foo>(const HttpBaseTransportRequest*, const std::string&)>(
//       manager, infos, kHttpMethodGet, "/foo/v1/items/{id}", handler, defaultTags).AddPathArgument("id");
//
// A registration creates the function descriptor (BindingManager::RegisterFunction) and, beside
// it, the RemotingFunctionInfo with a transport adapter holding the handler. The templates are
// thin: argument blocks, result conversion and logging are type-erased (remoting_registration.cpp);
// a handler instantiates only its call and its wrapper. Include this header only where functions
// are registered.
//
// Handler parameters: the request record (const pointer to RemotingRequest or a record derived from
// it), then the arguments; a pointer argument is optional. Results: RemotingResult or
// RemotingTypedResult<T>.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/binding/binding_manager.h"
#include "foundation/conversion/function_registration.h"
#include "foundation/values/static_type.h"
#include "remoting/bindings/remoting_function_info.h"
#include "remoting/bindings/remoting_names.h"
#include "remoting/bindings/remoting_request.h"
#include "remoting/bindings/remoting_result.h"

namespace Vesk {

namespace RemotingDetail {

using BindingConversionDetail::ArgumentStorageOps;
using BindingConversionDetail::ArgumentTraits;

// Moves a typed result into `out`: the value converted through `converter` (with `declaration`),
// or the error value of a failure; then the format override, response info and body stream.
void ConvertTypedResult(RemotingResult& out, RemotingTypedResult<void>& typed, const void* value,
                        const BindingFieldConverter* converter, const BindingType* declaration,
                        const BindingManager* manager);

// Writes a warning that a declaration was ignored because its function name is taken.
void LogFunctionCollision(std::string_view name, const RemotingFunctionInfo* existing, int32_t method,
                          std::string_view path);

template <typename Result>
struct ResultTraits;

template <>
struct ResultTraits<RemotingResult> {
    using Value = void;
    static BindingTypeRef TypeRef(const BindingManager*) {
        BindingTypeRef reference;
        reference.kind = BindingTypeKind::Object;
        return reference;
    }
    static std::unique_ptr<BindingFieldConverter> MakeConverter() { return nullptr; }
};

template <>
struct ResultTraits<RemotingTypedResult<void>> {
    using Value = void;
    static BindingTypeRef TypeRef(const BindingManager*) { return {}; }
    static std::unique_ptr<BindingFieldConverter> MakeConverter() { return nullptr; }
};

template <typename T>
struct ResultTraits<RemotingTypedResult<T>> {
    using Value = T;
    static BindingTypeRef TypeRef(const BindingManager* manager) { return BindingTypeRefOf<T>(manager); }
    static std::unique_ptr<BindingFieldConverter> MakeConverter() { return MakeFieldConverter<T>(); }
};

// The type-erased part of every transport adapter made by registration.
class TransportCallerCore : public RemotingTransportCaller {
public:
    void* CreateArguments(BindingResult& status, BindingArgumentValues arguments, int32_t connectionId) override;
    void DestroyArguments(void* arguments) override;
    const StaticType* GetRequestType() const override { return requestType; }

protected:
    TransportCallerCore(RemotingFunctionInfo* info, BindingManager* manager, const StaticType* requestType,
                        const ArgumentStorageOps* const* slots, const bool* optional, size_t count,
                        BindingTypeRef (*resultTypeRef)(const BindingManager*),
                        std::unique_ptr<BindingFieldConverter> resultConverter);
    ~TransportCallerCore() override;

    // The storage of argument i in a record, or null for an optional argument that is absent.
    void* ArgumentStorage(void* arguments, size_t index) const noexcept;
    static void StoreResult(RemotingResult& out, RemotingResult&& result);
    void StoreTypedResult(RemotingResult& out, RemotingTypedResult<void>& typed, const void* value) const;

private:
    class ArgumentBlock;
    std::unique_ptr<ArgumentBlock> block;
    const StaticType* requestType;
    BindingTypeRef (*resultTypeRef)(const BindingManager*);
    std::unique_ptr<BindingFieldConverter> resultConverter;
};

template <typename Request, typename Result, typename Handler, typename... Args>
class TransportCallerOf final : public TransportCallerCore {
public:
    using Signature = BindingConversionDetail::SignatureTraits<BindingResult(Args...)>;

    TransportCallerOf(RemotingFunctionInfo* info, BindingManager* manager, Handler handler)
        : TransportCallerCore(info, manager, StaticType::Id<Request>(), Signature::kSlots, Signature::kOptional,
                              sizeof...(Args), &ResultTraits<Result>::TypeRef, ResultTraits<Result>::MakeConverter()),
          handler(std::move(handler)) {}

    void Call(RemotingResult& out, const RemotingRequest* request, void* arguments, int32_t) override {
        CallWith(out, request, arguments, std::index_sequence_for<Args...>{});
    }
    void* GetFunction() override { return &handler; }

private:
    template <typename A>
    decltype(auto) Argument(void* arguments, size_t index) {
        using Value = typename ArgumentTraits<A>::Value;
        void* storage = ArgumentStorage(arguments, index);
        if constexpr (ArgumentTraits<A>::kOptional) {
            return static_cast<Value*>(storage);
        } else if constexpr (std::is_lvalue_reference_v<A>) {
            return *static_cast<Value*>(storage);
        } else {
            return std::move(*static_cast<Value*>(storage));
        }
    }

    template <size_t... I>
    void CallWith(RemotingResult& out, const RemotingRequest* request, void* arguments, std::index_sequence<I...>) {
        (void)arguments;
        auto invoke = [&]() -> Result {
            if constexpr (std::is_void_v<Request>) {
                (void)request;
                return handler(Argument<Args>(arguments, I)...);
            } else {
                return handler(static_cast<const Request*>(request), Argument<Args>(arguments, I)...);
            }
        };
        if constexpr (std::is_same_v<Result, RemotingResult>) {
            StoreResult(out, invoke());
        } else {
            Result typed = invoke();
            if constexpr (std::is_void_v<typename ResultTraits<Result>::Value>) {
                StoreTypedResult(out, typed, nullptr);
            } else {
                StoreTypedResult(out, typed, &typed.value);
            }
        }
    }

    Handler handler;
};

// A handler's result as the BindingResult of the descriptor's own caller (calls without a transport).
inline BindingResult ToBindingResult(RemotingResult&& result, const BindingManager*) {
    return BindingResult(std::move(static_cast<BindingResult&>(result)));
}
template <typename T>
BindingResult ToBindingResult(RemotingTypedResult<T>&& typed, const BindingManager* manager) {
    RemotingResult out;
    if constexpr (std::is_void_v<T>) {
        ConvertTypedResult(out, typed, nullptr, nullptr, nullptr, manager);
    } else {
        const std::unique_ptr<BindingFieldConverter> converter = MakeFieldConverter<T>();
        ConvertTypedResult(out, typed, &typed.value, converter.get(), BindingTypeRefOf<T>(manager).declaration,
                           manager);
    }
    return BindingResult(std::move(static_cast<BindingResult&>(out)));
}

}  // namespace RemotingDetail

// Registration of a handler taking (const Request*, Args...) and returning Result. Request may be
// void for handlers that take no request record.
template <typename Request, typename Result, typename... Args>
class RemotingTransportFunctionCaller {
public:
    // Registers the descriptor only: a wrapper of Args... that calls the handler with a null
    // request, under `name`, with an empty help text. The descriptor's result type is that of
    // Result ("object" for RemotingResult, T's type for RemotingTypedResult<T>).
    template <typename Handler>
    static BindingFunctionRegistrar RegisterFunction(BindingManager* manager, std::string_view name,
                                                     const Handler& handler) {
        auto wrapper = [handler, manager](Args... arguments) -> BindingResult {
            if constexpr (std::is_void_v<Request>) {
                return RemotingDetail::ToBindingResult(handler(std::forward<Args>(arguments)...), manager);
            } else {
                return RemotingDetail::ToBindingResult(
                    handler(static_cast<const Request*>(nullptr), std::forward<Args>(arguments)...), manager);
            }
        };
        BindingFunctionRegistrar registrar = manager->RegisterFunction<BindingResult(Args...)>(name, std::move(wrapper));
        if (!registrar.alreadyRegistered && registrar.function != nullptr) {
            registrar.function->result = RemotingDetail::ResultTraits<Result>::TypeRef(manager);
        }
        return registrar;
    }

    // The transport adapter of `info`, holding a copy of the handler.
    template <typename Handler>
    static std::unique_ptr<RemotingTransportCaller> MakeCaller(RemotingFunctionInfo* info, BindingManager* manager,
                                                               Handler handler) {
        return std::make_unique<RemotingDetail::TransportCallerOf<Request, Result, std::decay_t<Handler>, Args...>>(
            info, manager, std::move(handler));
    }
};

namespace RemotingDetail {

template <typename Sig>
struct RemotingSignature;

template <typename Result, typename Request, typename... Args>
struct RemotingSignature<Result(const Request*, Args...)> {
    using Caller = RemotingTransportFunctionCaller<Request, Result, Args...>;
};

// Registers the descriptor, then finds or creates the info and its adapter. Inert when the info
// existed; logs nothing.
template <typename Sig, typename Handler>
RemotingFunctionRegistrar RegisterRemotingFunctionQuietly(BindingManager& manager, RemotingFunctionInfoTable& infos,
                                                          std::string_view name, const Handler& handler,
                                                          bool& existed) {
    using Caller = typename RemotingSignature<Sig>::Caller;
    BindingFunctionRegistrar base = Caller::RegisterFunction(&manager, name, handler);
    BindingFunction* function = base.function;
    RemotingFunctionInfo* info = infos.FindFunctionInfo(function);
    existed = info != nullptr;
    if (!existed && function != nullptr) {
        info = infos.CreateFunctionInfo(function);
        if (info->caller == nullptr) {
            info->caller = Caller::MakeCaller(info, &manager, handler);
        }
    }
    return RemotingFunctionRegistrar(std::move(base), existed, info);
}

}  // namespace RemotingDetail

// Registers a function reached by name (a transport's built-in, an application function). When
// the name was declared before, the declaration is ignored (the builder is inert) and a warning
// is logged.
template <typename Sig, typename Handler>
RemotingFunctionRegistrar RegisterRemotingFunction(BindingManager& manager, RemotingFunctionInfoTable& infos,
                                                   std::string_view name, const Handler& handler) {
    bool existed = false;
    RemotingFunctionRegistrar registrar =
        RemotingDetail::RegisterRemotingFunctionQuietly<Sig>(manager, infos, name, handler, existed);
    if (existed) {
        RemotingDetail::LogFunctionCollision(name, registrar.GetInfo(), kHttpMethodNone, {});
    }
    return registrar;
}

// Declares a REST route: the name from the verb and the path, the registration, SetPath,
// SetHttpMethod and the default tags. A route whose name is taken (also by another route, such as
// "/a-b/v1" and "/a/b/v1") is ignored with a warning naming both routes.
template <typename Sig, typename Handler>
RemotingFunctionRegistrar DeclareRoute(BindingManager& manager, RemotingFunctionInfoTable& infos, int32_t method,
                                       std::string_view path, const Handler& handler,
                                       const std::vector<std::string>& defaultTags = {}) {
    const std::string name = RemotingFunctionNameFromRoute(method, path);
    bool existed = false;
    RemotingFunctionRegistrar registrar =
        RemotingDetail::RegisterRemotingFunctionQuietly<Sig>(manager, infos, name, handler, existed);
    if (existed) {
        RemotingDetail::LogFunctionCollision(name, registrar.GetInfo(), method, path);
    }
    registrar.SetPath(path).SetHttpMethod(method).AddTags(defaultTags);
    return registrar;
}

}  // namespace Vesk
