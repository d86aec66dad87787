// The type-erased core of the transport adapters: argument records, result conversion and the
// warning about ignored declarations.
#include "remoting/bindings/remoting_registration.h"

#include "foundation/log_message.h"
#include "foundation/logging/format.h"

namespace Vesk {
namespace RemotingDetail {

namespace {

BindingTypeRef NoResultTypeRef(const BindingManager*) {
    return {};
}

}  // namespace

// The argument record of an adapter: the binding layer's argument block for the adapter's own
// signature, so the layout always matches the handler the adapter calls.
class TransportCallerCore::ArgumentBlock final : public BindingConversionDetail::BindingCallerCore {
public:
    ArgumentBlock(BindingFunction* function, BindingManager* manager, const ArgumentStorageOps* const* slots,
                  const bool* optional, size_t count)
        : BindingCallerCore(function, manager, slots, optional, count, &NoResultTypeRef, nullptr) {
        // A descriptor declared before with other argument types would make the conversions
        // read declarations that do not describe the native storage: refuse such calls.
        if (function != nullptr) {
            if (function->arguments.size() < count) {
                mismatched = true;
            } else {
                for (size_t index = 0; index < count; ++index) {
                    if (slots[index]->typeRef(manager).kind != function->arguments[index].type.kind) {
                        mismatched = true;
                        break;
                    }
                }
            }
        }
    }

    void Invoke(BindingResult&, void*, BindingCallContext) override {}
    void* GetHandler() override { return nullptr; }
    void* Storage(void* block, size_t index) const noexcept { return ArgumentStorage(block, index); }

    bool mismatched = false;
};

TransportCallerCore::TransportCallerCore(RemotingFunctionInfo* info, BindingManager* manager,
                                         const StaticType* requestType, const ArgumentStorageOps* const* slots,
                                         const bool* optional, size_t count,
                                         BindingTypeRef (*resultTypeRef)(const BindingManager*),
                                         std::unique_ptr<BindingFieldConverter> resultConverter)
    : RemotingTransportCaller(info, manager),
      block(std::make_unique<ArgumentBlock>(info != nullptr ? info->function : nullptr, manager, slots, optional,
                                            count)),
      requestType(requestType),
      resultTypeRef(resultTypeRef),
      resultConverter(std::move(resultConverter)) {}

TransportCallerCore::~TransportCallerCore() = default;

void* TransportCallerCore::CreateArguments(BindingResult& status, BindingArgumentValues arguments, int32_t) {
    if (block->mismatched && status.ok) {
        const char* name = info != nullptr && info->function != nullptr ? info->function->name.c_str() : "";
        status.Fail(FormatStdString("Function '%1' was declared with other argument types.", name));
    }
    if (!status.ok) {
        return nullptr;
    }
    return block->PrepareArguments(status, arguments);
}

void TransportCallerCore::DestroyArguments(void* arguments) {
    block->FreeArguments(arguments);
}

void* TransportCallerCore::ArgumentStorage(void* arguments, size_t index) const noexcept {
    return block->Storage(arguments, index);
}

void TransportCallerCore::StoreResult(RemotingResult& out, RemotingResult&& result) {
    out = std::move(result);
}

void TransportCallerCore::StoreTypedResult(RemotingResult& out, RemotingTypedResult<void>& typed,
                                           const void* value) const {
    const BindingType* declaration = nullptr;
    if (info != nullptr && info->function != nullptr && info->function->result.declaration != nullptr) {
        declaration = info->function->result.declaration;
    } else {
        declaration = resultTypeRef(manager).declaration;
    }
    ConvertTypedResult(out, typed, value, resultConverter.get(), declaration, manager);
}

void ConvertTypedResult(RemotingResult& out, RemotingTypedResult<void>& typed, const void* value,
                        const BindingFieldConverter* converter, const BindingType* declaration,
                        const BindingManager* manager) {
    out.bodyStream.reset();
    if (typed.ok) {
        if (value != nullptr && converter != nullptr) {
            BindingResult converted;
            converter->ConvertToBindingProperty(converted, value, declaration, manager);
            static_cast<BindingResult&>(out) = std::move(converted);
        } else {
            out.value = BindingProperty();
            out.ok = true;
        }
    } else {
        out.SetError(typed.errorMessage);
    }
    out.formatOverride = typed.formatOverride;
    out.responseInfo = typed.responseInfo;
    if (typed.ok) {
        out.bodyStream = std::move(typed.bodyStream);
    }
}

void LogFunctionCollision(std::string_view name, const RemotingFunctionInfo* existing, int32_t method,
                          std::string_view path) {
    const std::string nameText(name);
    if (path.empty()) {
        LogMessage(kLogLevelWarning, kLogCategoryGen,
                   "Function '%s' is already declared; the later declaration is ignored.", nameText.c_str());
        return;
    }
    const std::string pathText(path);
    const char* existingVerb = existing != nullptr ? HttpMethodName(existing->httpMethod) : "";
    const char* existingPath = existing != nullptr ? existing->path.c_str() : "";
    LogMessage(kLogLevelWarning, kLogCategoryGen,
               "Route %s %s has the function name '%s' of the route %s %s declared before; the later route is "
               "ignored.",
               HttpMethodName(method), pathText.c_str(), nameText.c_str(), existingVerb, existingPath);
}

}  // namespace RemotingDetail
}  // namespace Vesk
