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

}  // namespace Vesk
