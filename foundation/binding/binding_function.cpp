// The registrar of functions, the event builder, the caller's argument queries and the naming of
// the events of asynchronous functions.
#include "foundation/binding/binding_function.h"

#include <cctype>

#include "foundation/binding/binding_event.h"

namespace Vesk {

const char* BindingCaller::GetArgumentName(size_t index) const noexcept {
    if (function == nullptr || index >= function->arguments.size()) {
        return "";
    }
    return function->arguments[index].name.c_str();
}

const BindingType* BindingCaller::GetArgumentType(size_t index) const noexcept {
    if (function == nullptr || index >= function->arguments.size()) {
        return nullptr;
    }
    return function->arguments[index].type.declaration;
}

const BindingType* BindingCaller::GetResultType() const noexcept {
    return function != nullptr ? function->result.declaration : nullptr;
}

BindingFunctionRegistrar& BindingFunctionRegistrar::AddArgument(std::string_view name, std::string_view description,
                                                                const BindingTypeRef* alternative,
                                                                const BindingAttributeMap* attributes) {
    if (!alreadyRegistered && function != nullptr) {
        if (function->arguments.size() <= nextArgumentIndex) {
            function->arguments.resize(nextArgumentIndex + 1);
            for (BindingFunctionArgument& argument : function->arguments) {
                argument.function = function;
            }
        }
        BindingFunctionArgument& argument = function->arguments[nextArgumentIndex];
        argument.name = name;
        argument.nameHash = BindingNameHash(name);
        argument.description = description;
        if (alternative != nullptr) {
            argument.altType = *alternative;
        }
        if (attributes != nullptr) {
            argument.attributes = *attributes;
        }
    }
    ++nextArgumentIndex;
    return *this;
}

BindingFunctionRegistrar& BindingFunctionRegistrar::SetDescription(std::string_view text) {
    if (!alreadyRegistered && function != nullptr) {
        function->description = text;
    }
    return *this;
}

BindingFunctionRegistrar& BindingFunctionRegistrar::SetHelp(std::string_view text) {
    if (!alreadyRegistered && function != nullptr) {
        function->help = text;
    }
    return *this;
}

BindingFunctionRegistrar& BindingFunctionRegistrar::SetThreadSafe() {
    if (!alreadyRegistered && function != nullptr) {
        function->threadSafe = true;
    }
    return *this;
}

BindingFunctionRegistrar& BindingFunctionRegistrar::AddTag(std::string_view tag) {
    if (!alreadyRegistered && function != nullptr && !tag.empty()) {
        function->tags.emplace_back(tag);
    }
    return *this;
}

BindingFunctionRegistrar& BindingFunctionRegistrar::AddTags(const std::vector<std::string>& tags) {
    if (!alreadyRegistered && function != nullptr) {
        function->tags.insert(function->tags.end(), tags.begin(), tags.end());
    }
    return *this;
}

BindingFunctionRegistrar& BindingFunctionRegistrar::AddTags4(std::string_view a, std::string_view b,
                                                             std::string_view c, std::string_view d) {
    return AddTag(a).AddTag(b).AddTag(c).AddTag(d);
}

BindingEventBuilder& BindingEventBuilder::SetDescription(std::string_view text) {
    if (!alreadyDeclared && event != nullptr) {
        event->description = text;
    }
    return *this;
}

BindingEventBuilder& BindingEventBuilder::AddTag(std::string_view tag) {
    if (!alreadyDeclared && event != nullptr && !tag.empty()) {
        event->tags.emplace_back(tag);
    }
    return *this;
}

BindingEventBuilder& BindingEventBuilder::AddTags(const std::vector<std::string>& tags) {
    if (!alreadyDeclared && event != nullptr) {
        event->tags.insert(event->tags.end(), tags.begin(), tags.end());
    }
    return *this;
}

AsyncEventNameSet AsyncEventNames(std::string_view functionName) {
    std::string_view base = functionName;
    constexpr std::string_view kSuffix = "async";
    if (base.size() >= kSuffix.size()) {
        std::string_view tail = base.substr(base.size() - kSuffix.size());
        bool matches = true;
        for (size_t i = 0; i < kSuffix.size(); ++i) {
            if (std::tolower(static_cast<unsigned char>(tail[i])) != kSuffix[i]) {
                matches = false;
                break;
            }
        }
        if (matches) {
            base.remove_suffix(kSuffix.size());
        }
    }
    std::string stem;
    stem.reserve(base.size());
    for (char c : base) {
        if (c != '.') {
            stem.push_back(c);
        }
    }
    return AsyncEventNameSet{"On" + stem + "Success", "On" + stem + "Failure", "On" + stem + "Cancel"};
}

}  // namespace Vesk
