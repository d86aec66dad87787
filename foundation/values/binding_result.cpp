// BindingResult: success flag plus value, with the {"error": ...} form of a failure.
#include "foundation/values/binding_result.h"

#include <utility>

namespace Vesk {

namespace {

const std::string& SharedEmptyText() noexcept {
    static const std::string empty;
    return empty;
}

}  // namespace

BindingResult& BindingResult::operator=(const BindingResult& other) {
    if (this == &other) return *this;
    ok = other.ok;
    value.CopyFrom(other.value);
    return *this;
}

BindingResult& BindingResult::operator=(BindingResult&& other) {
    if (this == &other) return *this;
    ok = other.ok;
    value.MoveFrom(other.value);
    return *this;
}

BindingResult& BindingResult::operator=(const BindingProperty& result) {
    SetValue(result);
    return *this;
}

void BindingResult::Reset() noexcept {
    value.Clear();
    ok = true;
}

void BindingResult::SetValue(const BindingProperty& result) {
    ok = true;
    if (&result != &value) value.CopyFrom(result);
}

void BindingResult::Fail(const std::string& message) {
    Fail(message.c_str());
}

void BindingResult::Fail(const char* message) {
    // The message may be this result's own error text: pool it before the value is cleared.
    BindingProperty text(value.GetDocument());
    text.SetString(message);
    value.Clear();
    ok = false;
    value["error"].MoveFrom(text);
}

void BindingResult::Fail(const BindingProperty& error) {
    // The error value may live inside this result: copy it aside before the value is cleared.
    BindingProperty copied(value.GetDocument());
    copied.CopyFrom(error);
    value.Clear();
    ok = false;
    value["error"].MoveFrom(copied);
}

BindingResult BindingResult::Failed(const std::string& message) {
    BindingResult result;
    result.Fail(message);
    return result;
}

const std::string& BindingResult::GetErrorMessage() const noexcept {
    if (ok) return SharedEmptyText();
    const BindingProperty& error = value.GetMember("error");
    return error.IsString() ? error.GetStringOr(SharedEmptyText()) : SharedEmptyText();
}

}  // namespace Vesk
