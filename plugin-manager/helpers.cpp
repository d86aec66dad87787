// JSON texts to values and lists of texts.
#include "plugin-manager/helpers.h"

#include "foundation/conversion/binding_conversion.h"
#include "foundation/values/binding_result.h"
#include "remoting/formats/json_conversion.h"

namespace Vesk::Client {

namespace {
constexpr const char kFailedToDeserialize[] = "Failed to deserialize";
}

MaybeType<Failure, BindingProperty> DeserializeJsonMembers(const std::unordered_map<std::string, std::string>& members)
{
    BindingProperty value;
    bool failed = false;
    for (const auto& [memberName, text] : members) {
        BindingResult parsed = ParseJsonToBindingProperty(text);
        if (parsed.IsOk() && text.find_first_not_of(" \t\r\n") != std::string::npos)
            value[memberName] = std::move(parsed.value);
        else
            failed = true;
    }
    if (failed)
        return Failure(0, kFailedToDeserialize);
    return value;
}

MaybeType<Failure, BindingProperty> DeserializeJsonText(const std::string& text)
{
    // An empty text is no JSON document.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
        return Failure(0, kFailedToDeserialize);
    BindingResult parsed = ParseJsonToBindingProperty(text);
    if (!parsed.IsOk())
        return Failure(0, kFailedToDeserialize);
    return std::move(parsed.value);
}

bool AssignStringListOrFail(const BindingManager* manager, std::vector<std::string>& list,
                            const BindingProperty& value, Failure& failure)
{
    BindingResult status;
    std::vector<std::string> read;
    if (!value.IsCollection()) {
        failure = Failure(0, std::string("Couldn't assign value to '<value>' of type vector because the input not a "
                                         "collection."));
        return false;
    }
    for (size_t i = 0; i < value.GetSize(); ++i) {
        std::string element;
        AssignStringElement(status, element, value.GetElement(i), "<value>", manager);
        if (!status.IsOk()) {
            failure = Failure(0, status.GetErrorMessage());
            return false;
        }
        read.push_back(std::move(element));
    }
    list = std::move(read);
    return true;
}

}  // namespace Vesk::Client
