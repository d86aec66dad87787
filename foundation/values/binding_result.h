// BindingResult: a BindingProperty with a success flag, the result of every local-API function,
// every conversion between native records and values, and every value decoder. A failed result
// holds a structure whose member "error" carries the message (or an error value), so it can be
// sent to a caller unchanged.
#pragma once

#include <string>

#include "foundation/values/binding_property.h"

namespace Vesk {

class BindingResult {
public:
    BindingResult() noexcept = default;
    explicit BindingResult(const BindingProperty& result) : value(result) {}
    explicit BindingResult(BindingProperty&& result) : value(std::move(result)) {}
    BindingResult(const BindingResult& other) : value(other.value), ok(other.ok) {}
    BindingResult(BindingResult&& other) : value(std::move(other.value)), ok(other.ok) {}
    BindingResult& operator=(const BindingResult& other);
    BindingResult& operator=(BindingResult&& other);
    // Success holding a copy of the value (nothing is copied when it is this result's own value).
    BindingResult& operator=(const BindingProperty& result);

    bool IsOk() const noexcept { return ok; }
    // Clears the value (its document stays) and marks success.
    void Reset() noexcept;
    // Marks success and copies the value (nothing is copied when it is this result's own value).
    void SetValue(const BindingProperty& result);
    // Fails with {"error": message}. The message may be this result's own error text.
    void Fail(const std::string& message);
    void Fail(const char* message);
    // Fails with {"error": a copy of the error value}. The value may live inside this result.
    void Fail(const BindingProperty& error);
    static BindingResult Failed(const std::string& message);
    // The message of a failed result whose "error" member is a string; otherwise the empty text.
    // Valid while the result is unchanged.
    const std::string& GetErrorMessage() const noexcept;

    BindingProperty value;
    bool ok = true;
};

}  // namespace Vesk
