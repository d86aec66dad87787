// Typed registration of functions: BindingManager::RegisterFunction<Sig> and the call adapter of
// each handler signature.
//
// The adapter is thin: reading arguments into the native argument block, freeing the block and
// converting results are type-erased (function_registration.cpp) and driven by a table of slots
// that the per-type operations below fill; a signature instantiates only its Invoke and a table.
//
// Argument types: scalars, texts, values, enums, records and containers, by value or by (const)
// reference, are required; a pointer argument (`const Foo*`) is optional and receives null when
// its value is absent. The result is converted through the function's result reference; a
// BindingResult result is moved into the call's result; void leaves the call's result unchanged.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/binding/binding_function.h"
#include "foundation/binding/binding_manager.h"
#include "foundation/conversion/field_converters.h"

namespace Vesk {

namespace BindingConversionDetail {

// Storage operations of one native argument type inside an argument block.
struct ArgumentStorageOps {
    size_t size;
    size_t alignment;
    void (*construct)(void* storage);
    void (*destroy)(void* storage);
    std::unique_ptr<BindingFieldConverter> (*makeConverter)();
    BindingTypeRef (*typeRef)(const BindingManager* manager);
};

template <typename V>
struct ArgumentStorageOpsFor {
    static constexpr ArgumentStorageOps ops = {
        sizeof(V),
        alignof(V),
        [](void* storage) { ::new (storage) V(); },
        [](void* storage) { static_cast<V*>(storage)->~V(); },
        &MakeFieldConverter<V>,
        &BindingTypeRefOf<V>,
    };
};

// The native value type behind an argument type, and whether the argument is optional.
template <typename A>
struct ArgumentTraits {
    using Bare = std::remove_cvref_t<A>;
    static constexpr bool kOptional = std::is_pointer_v<Bare>;
    using Value = std::remove_cv_t<std::remove_pointer_t<Bare>>;
};

// The type-erased part of every call adapter.
class BindingCallerCore : public BindingCaller {
public:
    void* PrepareArguments(BindingResult& status, BindingArgumentValues arguments) override;
    void FreeArguments(void* block) override;

protected:
    BindingCallerCore(BindingFunction* function, BindingManager* manager, const ArgumentStorageOps* const* slots,
                      const bool* optional, size_t count, BindingTypeRef (*resultRef)(const BindingManager*),
                      std::unique_ptr<BindingFieldConverter> resultConverter);
    ~BindingCallerCore() override;

    // The storage of argument i in a block, or null for an optional argument that was not read.
    void* ArgumentStorage(void* block, size_t index) const noexcept;
    // Converts a native result through the function's result reference (or, without a function,
    // the manager's declarations of the native result type).
    void ConvertResult(BindingResult& result, const void* value) const;

private:
    std::vector<const ArgumentStorageOps*> slots;
    std::vector<std::unique_ptr<BindingFieldConverter>> converters;
    std::vector<size_t> offsets;
    std::vector<bool> optionalFlags;
    size_t blockSize = 0;
    size_t blockAlignment = alignof(std::max_align_t);
    BindingTypeRef (*resultRef)(const BindingManager*);
    std::unique_ptr<BindingFieldConverter> resultConverter;
};

template <typename Sig>
struct SignatureTraits;

template <typename R, typename... Args>
struct SignatureTraits<R(Args...)> {
    using Result = R;
    static constexpr size_t kArgumentCount = sizeof...(Args);
    static inline const ArgumentStorageOps* const kSlots[sizeof...(Args) + 1] = {
        &ArgumentStorageOpsFor<typename ArgumentTraits<Args>::Value>::ops..., nullptr};
    static constexpr bool kOptional[sizeof...(Args) + 1] = {ArgumentTraits<Args>::kOptional..., false};
};

template <typename R>
BindingTypeRef ResultTypeRef(const BindingManager* manager) {
    if constexpr (std::is_void_v<R>) {
        (void)manager;
        return {};
    } else {
        return BindingTypeRefOf<std::remove_cvref_t<R>>(manager);
    }
}

template <typename R>
std::unique_ptr<BindingFieldConverter> MakeResultConverterFor() {
    if constexpr (std::is_void_v<R> || std::is_same_v<std::remove_cvref_t<R>, BindingResult>) {
        return nullptr;
    } else {
        return MakeFieldConverter<std::remove_cvref_t<R>>();
    }
}

template <typename Sig, typename Handler>
class BindingCallerOf;

template <typename R, typename... Args, typename Handler>
class BindingCallerOf<R(Args...), Handler> final : public BindingCallerCore {
public:
    using Traits = SignatureTraits<R(Args...)>;

    BindingCallerOf(BindingFunction* function, BindingManager* manager, Handler handler)
        : BindingCallerCore(function, manager, Traits::kSlots, Traits::kOptional, sizeof...(Args),
                            &ResultTypeRef<R>, MakeResultConverterFor<R>()),
          handler(std::move(handler)) {}

    void Invoke(BindingResult& result, void* block, BindingCallContext) override {
        InvokeWith(result, block, std::index_sequence_for<Args...>{});
    }
    void* GetHandler() override { return &handler; }

private:
    template <typename A>
    decltype(auto) Argument(void* block, size_t index) {
        using Value = typename ArgumentTraits<A>::Value;
        void* storage = ArgumentStorage(block, index);
        if constexpr (ArgumentTraits<A>::kOptional) {
            return static_cast<Value*>(storage);
        } else if constexpr (std::is_lvalue_reference_v<A>) {
            return *static_cast<Value*>(storage);
        } else {
            return std::move(*static_cast<Value*>(storage));
        }
    }

    template <size_t... I>
    void InvokeWith(BindingResult& result, void* block, std::index_sequence<I...>) {
        if constexpr (std::is_void_v<R>) {
            handler(Argument<Args>(block, I)...);
        } else if constexpr (std::is_same_v<std::remove_cvref_t<R>, BindingResult>) {
            result = handler(Argument<Args>(block, I)...);
        } else {
            const std::remove_cvref_t<R> value = handler(Argument<Args>(block, I)...);
            ConvertResult(result, &value);
        }
        (void)block;
    }

    Handler handler;
};

}  // namespace BindingConversionDetail

template <typename Sig, typename Handler>
BindingFunctionRegistrar BindingManager::RegisterFunction(std::string_view name, Handler&& handler,
                                                          std::string_view attachmentKey, void* attachment,
                                                          bool anonymous) {
    using Traits = BindingConversionDetail::SignatureTraits<Sig>;
    BindingFunction* function = FindFunction(name);
    const bool existed = function != nullptr;
    if (!existed) {
        function = CreateFunction(name, Traits::kArgumentCount, anonymous);
        for (size_t index = 0; index < Traits::kArgumentCount; ++index) {
            SetArgumentType(function, index, Traits::kSlots[index]->typeRef(this), Traits::kOptional[index]);
        }
        function->result = BindingConversionDetail::ResultTypeRef<typename Traits::Result>(this);
        function->caller = std::make_unique<BindingConversionDetail::BindingCallerOf<Sig, std::decay_t<Handler>>>(
            function, this, std::forward<Handler>(handler));
    }
    if (attachment != nullptr) {
        function->attachments[std::string(attachmentKey)] = attachment;
    }
    return BindingFunctionRegistrar(function, existed);
}

}  // namespace Vesk
