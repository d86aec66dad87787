// Failure: the error value of the back end. A failure carries a 32-bit code, a message (a borrowed
// string literal or an owned string) and an optional map of named, typed details. Failures are
// made from templates with named placeholders ("Error code {#errorCode}: {message}") so that the
// message a user reads and the details a machine reads come from one step.
//
// Template language, filled by position (the i-th placeholder takes the i-th argument; names are
// only the detail keys):
//   {name}      the argument, recorded as detail "name"
//   {#name}     adds the kind suffix "_bool", "_int", "_float" or "_str" to the detail name
//   {name!}     silent: recorded, not printed (white space before it is trimmed)
//   {name?alt}  prints "alt" and records nothing when the argument is empty (false, 0, "")
//   {name:.3f}  printf format of the argument
//   {name@str}  the argument turned into text; {name@hex} an integer as 16 upper-case hex digits
//   {{ and }}   literal braces; %% a percent sign; other % start a printf conversion
// A placeholder without an argument prints nothing; surplus arguments are ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

#include "foundation/logging/format.h"

namespace Vesk {

// The kind of a detail value; the numbers are part of the detail's record.
enum class FailureDetailKind : int32_t {
    None = 0,
    Bool = 1,
    Signed = 2,    // signed 64-bit integer (32-bit arguments are sign-extended)
    Unsigned = 3,  // unsigned 64-bit integer
    Double = 4,
    String = 5,
};

// One named detail of a failure, and one argument of a failure template.
struct FailureDetail {
    FailureDetailKind kind = FailureDetailKind::None;
    std::string text;  // the value when kind is String
    union {
        bool boolValue;
        int64_t signedValue;
        uint64_t unsignedValue;
        double doubleValue;
    };

    FailureDetail() : unsignedValue(0) {}
    FailureDetail(bool value) : kind(FailureDetailKind::Bool), unsignedValue(0) { boolValue = value; }
    FailureDetail(int value) : kind(FailureDetailKind::Signed), signedValue(value) {}
    FailureDetail(long value) : kind(FailureDetailKind::Signed), signedValue(value) {}
    FailureDetail(long long value) : kind(FailureDetailKind::Signed), signedValue(value) {}
    FailureDetail(unsigned int value) : kind(FailureDetailKind::Unsigned), unsignedValue(value) {}
    FailureDetail(unsigned long value) : kind(FailureDetailKind::Unsigned), unsignedValue(value) {}
    FailureDetail(unsigned long long value)
        : kind(FailureDetailKind::Unsigned), unsignedValue(value) {}
    FailureDetail(double value) : kind(FailureDetailKind::Double), doubleValue(value) {}
    FailureDetail(const char* value)
        : kind(FailureDetailKind::String), text(value != nullptr ? value : ""), unsignedValue(0) {}
    FailureDetail(const std::string& value)
        : kind(FailureDetailKind::String), text(value), unsignedValue(0) {}
    FailureDetail(std::string&& value)
        : kind(FailureDetailKind::String), text(std::move(value)), unsignedValue(0) {}

    // True for false, 0, 0.0 and the empty text: the values a "?" alternative stands in for.
    bool IsEmpty() const;
};

using FailureDetailMap = std::unordered_map<std::string, FailureDetail>;

class Failure {
public:
    // No code, no message, no detail map.
    Failure() = default;

    // A failure whose message is the string literal itself, borrowed without copying (the text is
    // not a template). Only arrays bind here; a runtime text goes through the std::string form.
    template <size_t N>
    explicit Failure(const char (&literal)[N]) : borrowedMessage(literal) {}
    template <size_t N>
    Failure(int32_t code, const char (&literal)[N]) : borrowedMessage(literal)
    {
        SetCode(code);
    }
    // Literal arrays that are not constant could change under the failure: copy those instead.
    template <size_t N>
    explicit Failure(char (&text)[N]) : Failure(std::string(text)) {}
    template <size_t N>
    Failure(int32_t code, char (&text)[N]) : Failure(code, std::string(text)) {}

    // A failure whose message is a copy of the text (not a template).
    explicit Failure(std::string message);
    Failure(int32_t code, std::string message);

    // A failure made from a template and its arguments, one detail per argument in argument
    // order (see the banner). The code, when given, is set first through SetCode.
    template <typename... Args>
        requires(sizeof...(Args) >= 1 && sizeof...(Args) <= 16)
    Failure(const char* templateText, const Args&... args)
    {
        FailureDetail arguments[] = {FailureDetail(args)...};
        FillTemplate(templateText, arguments, sizeof...(Args));
    }
    template <typename... Args>
        requires(sizeof...(Args) >= 1 && sizeof...(Args) <= 16)
    Failure(int32_t code, const char* templateText, const Args&... args)
    {
        SetCode(code);
        FailureDetail arguments[] = {FailureDetail(args)...};
        FillTemplate(templateText, arguments, sizeof...(Args));
    }

    Failure(const Failure& other);
    Failure(Failure&& other) noexcept;
    Failure& operator=(const Failure& other);
    Failure& operator=(Failure&& other) noexcept;
    ~Failure()
    {
        if (details != nullptr)
            DestroyDetails();
    }

    // The failure of a system error number (errno takes the place of the platform's error codes):
    // the message is "<context>: <system text>" (the text alone when context is empty), the code is
    // set through SetCode and the detail "platformErrorCode_int" holds the number.
    static Failure FromPlatformError(int32_t errorCode, const std::string& context);
    // FromPlatformError with the calling thread's errno.
    static Failure FromLastError(const std::string& context);
    // The file layer's failure of the calling thread's errno for a path (empty for handle
    // operations): a file-error category as code, "Error code {errorCode}: {message}", and the
    // access-denied or lock-holder diagnostics for that path. Defined in foundation/files
    // (locked_files.cpp): callers link foundation_files.
    static Failure FromLastFileError(const std::string& path);

    int32_t GetCode() const { return code; }
    // Stores the code and mirrors it in the detail "failureCode_int"; code 0 removes that detail.
    // Either way the detail map exists afterwards.
    void SetCode(int32_t newCode);
    Failure& SetCodeChained(int32_t newCode)
    {
        SetCode(newCode);
        return *this;
    }

    bool HasMessage() const { return borrowed ? borrowedMessage != nullptr : true; }
    // The message, or null when there is none.
    const char* GetMessage() const { return borrowed ? borrowedMessage : ownedMessage.c_str(); }
    bool IsMessageBorrowed() const { return borrowed && borrowedMessage != nullptr; }

    // Puts the context before the message ("<context>: <message>"); without a message the context
    // becomes the message. Code and details are unchanged.
    Failure& AddContext(const std::string& context);
    // Fills the template first (its named arguments become details), then adds it as context.
    template <typename... Args>
        requires(sizeof...(Args) >= 1 && sizeof...(Args) <= 16)
    Failure& AddContext(const char* templateText, const Args&... args)
    {
        FailureDetail arguments[] = {FailureDetail(args)...};
        return AddContextTemplate(templateText, arguments, sizeof...(Args));
    }

    // Sets the detail to a signed integer, replacing one of the same name.
    void SetDetail(const char* name, int64_t value);
    // The detail map, created empty when absent.
    FailureDetailMap& GetDetailMap();
    // The detail map, or a shared empty map; never creates one.
    const FailureDetailMap& GetDetails() const;
    bool HasDetailMap() const { return details != nullptr; }
    // Moves every entry in, overwriting entries of the same name.
    void AddDetails(FailureDetailMap&& entries);

    // Logs the failure through LogStructured at the severity: its message (the empty text without
    // one) with its details as fields. Returns the failure, for chaining. Defined in
    // foundation/telemetry (structured_logging.cpp): callers link foundation_telemetry.
    const Failure& Log(uint32_t severity) const;

    // The text form: "" without a message; the message, or "<message> (<code>)" with a non-zero
    // code, when there are no details (or only "errorFields_int"); otherwise a compact JSON object
    // with "message" first and then every detail.
    std::string ToString() const;

    // Core of the template constructors: fills the template with the arguments (which it may
    // change: "@" conversions) and makes the result the owned message.
    void FillTemplate(const char* templateText, FailureDetail* arguments, size_t argumentCount);

private:
    Failure& AddContextTemplate(const char* templateText, FailureDetail* arguments,
                                size_t argumentCount);
    void DestroyDetails();
    void SetOwnedMessage(std::string text);

    int32_t code = 0;
    const char* borrowedMessage = nullptr;
    std::string ownedMessage;
    bool borrowed = true;
    FailureDetailMap* details = nullptr;
};

// Appends to output the positional format ("%1", "%2$.3f", ...) for FormatPrintf and records the
// named arguments in detailMap. The arguments may be changed by "@" conversions.
void FormatFailureTemplate(const char* templateText, FailureDetail* arguments,
                           size_t argumentCount, std::string& output, FailureDetailMap& detailMap);

// Fills a template into a message: FormatFailureTemplate, then the format filled with the same
// arguments. Used by the failure constructors; exposed for callers that build texts the same way.
std::string FormatFailureMessage(const char* templateText, FailureDetail* arguments,
                                 size_t argumentCount, FailureDetailMap& detailMap);

// A Failure passed to FormatStdString / FormatPrintf prints as its ToString text.
extern const FormatArgumentType kFormatFailure;
template <>
struct FormatArgumentTypeOf<Failure> {
    static const FormatArgumentType* Get() { return &kFormatFailure; }
};

}  // namespace Vesk
