// Structured logging and Failure::Log.
#include "foundation/telemetry/structured_logging.h"

#include <cstring>
#include <vector>

#include "foundation/log_message.h"
#include "foundation/logging/logger.h"

namespace Vesk {

namespace {

constexpr size_t kMaxStructuredTargets = 1024;
constexpr const char* kStructuredTargetPrefix = "StructuredLogTarget";

}  // namespace

const char* StructuredLogTarget::GetName() const
{
    return kStructuredTargetPrefix;
}

void LogStructured(LogLevel level, const FailureDetailMap& fields, const std::string& message)
{
    LogCategory categories = kLogCategoryStr;
    auto verbosity = fields.find("verbosity_int");
    if (verbosity != fields.end() && verbosity->second.kind == FailureDetailKind::Signed &&
        verbosity->second.signedValue > 0)
        categories |= kLogCategoryXtr;

    LogMessage(level, categories, "%s", message.c_str());

    const std::vector<LogTargetHooks*> targets = Logger::CopyTargets(kMaxStructuredTargets);
    if (targets.empty())
        return;
    LogEntry entry;
    entry.level = level;
    entry.categories = categories;
    entry.message = message.c_str();
    const size_t prefixLength = std::strlen(kStructuredTargetPrefix);
    for (LogTargetHooks* hooks : targets) {
        const char* name = hooks->name(hooks);
        if (name == nullptr || std::strncmp(name, kStructuredTargetPrefix, prefixLength) != 0)
            continue;
        auto* target = dynamic_cast<StructuredLogTarget*>(LogTarget::FromHooks(hooks));
        if (target == nullptr)
            continue;
        if (LogTargetAccepts(hooks->getMinimumLevel(hooks), hooks->getAcceptedCategories(hooks),
                             hooks->getMutedCategories(hooks), entry))
            target->WriteStructured(level, message, fields);
    }
}

void LogStructuredTemplateArray(LogLevel level, const char* templateText, FailureDetail* arguments,
                                size_t argumentCount)
{
    FailureDetailMap fields;
    const std::string message = FormatFailureMessage(templateText, arguments, argumentCount, fields);
    LogStructured(level, fields, message);
}

const Failure& Failure::Log(uint32_t severity) const
{
    const char* text = GetMessage();
    LogStructured(severity, GetDetails(), std::string(text != nullptr ? text : ""));
    return *this;
}

}  // namespace Vesk
