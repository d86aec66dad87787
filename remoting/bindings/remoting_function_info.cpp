// The info table of an owner, the remoting registrar and the adapter's plain accessors.
#include "remoting/bindings/remoting_function_info.h"

#include "remoting/bindings/remoting_request.h"
#include "remoting/bindings/remoting_result.h"

namespace Vesk {

RemotingRequest::~RemotingRequest() = default;

// ---- RemotingTransportCaller

const BindingType* RemotingTransportCaller::GetResultDeclaration() const noexcept {
    if (info == nullptr || info->function == nullptr) {
        return nullptr;
    }
    return info->function->result.declaration;
}

const char* RemotingTransportCaller::GetArgumentName(size_t index) const noexcept {
    if (info == nullptr || info->function == nullptr || index >= info->function->arguments.size()) {
        return nullptr;
    }
    return info->function->arguments[index].name.c_str();
}

const BindingTypeRef* RemotingTransportCaller::GetArgumentTypeRef(size_t index) const noexcept {
    if (info == nullptr || info->function == nullptr || index >= info->function->arguments.size()) {
        return nullptr;
    }
    return &info->function->arguments[index].type;
}

bool RefuseCaller(const RemotingFunctionInfo* info, RemotingResult& out) {
    if (info == nullptr || info->admitsCaller == nullptr || info->admitsCaller(*info)) {
        return false;
    }
    out.SetError("Forbidden");
    out.GetResponseInfo().statusCode = 403;
    return true;
}

// ---- RemotingFunctionInfoTable

RemotingFunctionInfoTable::~RemotingFunctionInfoTable() = default;

RemotingFunctionInfo* RemotingFunctionInfoTable::FindFunctionInfo(const BindingFunction* function) const {
    std::lock_guard lock(infoMutex);
    auto position = infos.find(function);
    return position != infos.end() ? position->second.get() : nullptr;
}

RemotingFunctionInfo* RemotingFunctionInfoTable::CreateFunctionInfo(BindingFunction* function) {
    auto info = std::make_unique<RemotingFunctionInfo>();
    info->function = function;
    if (function != nullptr) {
        info->argumentLocations.assign(function->arguments.size(), kArgumentLocationAny);
    }
    std::lock_guard lock(infoMutex);
    auto [position, inserted] = infos.try_emplace(function);
    if (!inserted) {
        return position->second.get();
    }
    OnFunctionInfoCreated(*info);
    position->second = std::move(info);
    return position->second.get();
}

bool RemotingFunctionInfoTable::RemoveFunctionInfo(const BindingFunction* function) {
    std::unique_ptr<RemotingFunctionInfo> removed;
    {
        std::lock_guard lock(infoMutex);
        auto position = infos.find(function);
        if (position == infos.end()) {
            return false;
        }
        removed = std::move(position->second);
        infos.erase(position);
    }
    // The adapter (and the handler it holds) is destroyed outside the lock.
    removed.reset();
    return true;
}

void RemotingFunctionInfoTable::RemoveAllFunctionInfos() {
    std::unordered_map<const BindingFunction*, std::unique_ptr<RemotingFunctionInfo>> removed;
    {
        std::lock_guard lock(infoMutex);
        removed.swap(infos);
    }
}

size_t RemotingFunctionInfoTable::FunctionInfoCount() const {
    std::lock_guard lock(infoMutex);
    return infos.size();
}

void RemotingFunctionInfoTable::OnFunctionInfoCreated(RemotingFunctionInfo&) {}

// ---- RemotingFunctionRegistrar

RemotingFunctionRegistrar::RemotingFunctionRegistrar(BindingFunctionRegistrar&& other, bool inert,
                                                     RemotingFunctionInfo* info) noexcept
    : base(std::move(other)), info(info), inert(inert) {
    // The base builder obeys this builder's own flag, not the one it came with.
    base.alreadyRegistered = inert;
}

RemotingFunctionRegistrar& RemotingFunctionRegistrar::AddArgument(std::string_view name, std::string_view help,
                                                                  int32_t location, const BindingTypeRef* overridingType,
                                                                  const BindingAttributeMap* properties) {
    if (!inert && info != nullptr) {
        const size_t index = static_cast<size_t>(base.nextArgumentIndex);
        if (info->argumentLocations.size() <= index) {
            info->argumentLocations.resize(index + 1, kArgumentLocationAny);
        }
        info->argumentLocations[index] = location;
    }
    base.AddArgument(name, help, overridingType, properties);
    return *this;
}

RemotingFunctionRegistrar& RemotingFunctionRegistrar::AddPathArgument(std::string_view name, std::string_view help,
                                                                      const BindingTypeRef* overridingType) {
    return AddArgument(name, help, kArgumentLocationPath, overridingType);
}

RemotingFunctionRegistrar& RemotingFunctionRegistrar::AddQueryArgument(std::string_view name, std::string_view help,
                                                                       const BindingTypeRef* overridingType) {
    return AddArgument(name, help, kArgumentLocationQuery, overridingType);
}

RemotingFunctionRegistrar& RemotingFunctionRegistrar::AddHeaderArgument(std::string_view name, std::string_view help,
                                                                        const BindingTypeRef* overridingType) {
    return AddArgument(name, help, kArgumentLocationHeader, overridingType);
}

RemotingFunctionRegistrar& RemotingFunctionRegistrar::AddBodyArgument(std::string_view name, std::string_view help,
                                                                      const BindingTypeRef* overridingType) {
    return AddArgument(name, help, kArgumentLocationBody, overridingType);
}

RemotingFunctionRegistrar& RemotingFunctionRegistrar::SetHelp(std::string_view text) {
    base.SetDescription(text);
    return *this;
}

RemotingFunctionRegistrar& RemotingFunctionRegistrar::SetRemarks(std::string_view text) {
    base.SetHelp(text);
    return *this;
}

RemotingFunctionRegistrar& RemotingFunctionRegistrar::AddTag(std::string_view tag) {
    base.AddTag(tag);
    return *this;
}

RemotingFunctionRegistrar& RemotingFunctionRegistrar::AddTags(const std::vector<std::string>& tags) {
    base.AddTags(tags);
    return *this;
}

RemotingFunctionRegistrar& RemotingFunctionRegistrar::AddTags(std::string_view a, std::string_view b,
                                                              std::string_view c, std::string_view d) {
    base.AddTags4(a, b, c, d);
    return *this;
}

RemotingFunctionRegistrar& RemotingFunctionRegistrar::SetPath(std::string_view path) {
    if (!inert && info != nullptr) {
        if (path.size() > 1 && path.back() == '/') {
            path.remove_suffix(1);
        }
        info->path = path;
    }
    return *this;
}

RemotingFunctionRegistrar& RemotingFunctionRegistrar::SetHttpMethod(int32_t method) {
    if (!inert && info != nullptr) {
        info->httpMethod = method;
        info->customMethod.clear();
    }
    return *this;
}

RemotingFunctionRegistrar& RemotingFunctionRegistrar::SetThreadSafe() {
    base.SetThreadSafe();
    return *this;
}

}  // namespace Vesk
