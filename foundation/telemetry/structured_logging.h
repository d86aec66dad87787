// Structured logging: a message logged together with named, typed fields. The message goes
// through the ordinary log call; the fields reach every attached structured log target.
#pragma once

#include <string>

#include "foundation/failures/failure.h"
#include "foundation/logging/log_target.h"

namespace Vesk {

// A log target that also receives structured entries. Its name must begin with
// "StructuredLogTarget": that prefix is how LogStructured recognises it.
class StructuredLogTarget : public LogTarget {
public:
    const char* GetName() const override;
    // Called outside the log lock, on the logging thread, for each structured entry the target's
    // filters accept.
    virtual void WriteStructured(LogLevel level, const std::string& message, const FailureDetailMap& fields) = 0;
};

// Logs the message ("%s") at the level with the "STR" category (plus "XTR" when the field
// "verbosity_int" holds a signed value above 0), then hands (level, message, fields) to every
// attached structured target whose filters accept that level and those categories, from a copy of
// the target list taken under the log lock and called without it. Without a logger only the log
// call happens (and drops the message).
void LogStructured(LogLevel level, const FailureDetailMap& fields, const std::string& message);

// A template argument of a structured log line: a null text is recorded (and printed) as "(null)".
inline FailureDetail StructuredLogArgument(const char* text)
{
    return FailureDetail(text != nullptr ? text : "(null)");
}
template <typename T>
FailureDetail StructuredLogArgument(const T& value)
{
    return FailureDetail(value);
}

// The core of LogStructuredTemplate: the template (named placeholders, printf and "%1" directives;
// see failure.h) filled with the arguments is the message, the named arguments are the fields.
void LogStructuredTemplateArray(LogLevel level, const char* templateText, FailureDetail* arguments,
                                size_t argumentCount);

// Logs one structured line from a template and its arguments:
//   LogStructuredTemplate(kLogLevelWarning, "Loading saved configs failed: {failure_reason}{#error_name!}",
//                         reason, "load_saved_client_config");
// gives the message "Loading saved configs failed: <reason>" with the fields "failure_reason" and
// "error_name_str". Each argument keeps its kind (bool, signed, unsigned, text).
template <typename... Args>
    requires(sizeof...(Args) >= 1 && sizeof...(Args) <= 16)
void LogStructuredTemplate(LogLevel level, const char* templateText, const Args&... args)
{
    FailureDetail arguments[] = {StructuredLogArgument(args)...};
    LogStructuredTemplateArray(level, templateText, arguments, sizeof...(Args));
}

}  // namespace Vesk
