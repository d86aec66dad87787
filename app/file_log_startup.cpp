// File logging at start-up and the console line format.
#include "app/file_log_startup.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "app/command_line.h"
#include "app/log_context.h"
#include "foundation/file_logging/async_file_logger.h"
#include "foundation/logging/logger.h"

namespace Vesk::Client {

namespace {

constexpr const char* kConsoleTemplate = "#D| #L| #G| #M";

// The console targets keep their own format unless the logging thread is inside a named context.
const char* ConsoleTemplate(const LogEntry&)
{
    const char* current = CurrentLogTemplate();
    return std::strcmp(current, kPlainLogTemplate) == 0 ? nullptr : current;
}

void SetConsoleFormat(LogTargetHooks* hooks)
{
    if (hooks == nullptr)
        return;
    LogTarget* target = LogTarget::FromHooks(hooks);
    LogTargetSettings settings;
    settings.minimumLevel = target->GetMinimumLevel();
    settings.acceptedCategories = target->GetAcceptedCategories();
    settings.mutedCategories = target->GetMutedCategories();
    settings.lineTemplate = kConsoleTemplate;
    settings.templateProvider = ConsoleTemplate;
    target->ApplySettings(settings);
}

}  // namespace

FileLogOptions ReadFileLogOptions(const std::vector<std::string>& arguments)
{
    FileLogOptions options;
    if (auto text = GetOptionValue("--log-cessation-size", arguments)) {
        const uint64_t size = ParseLeadingUnsigned(*text, UINT64_MAX).value_or(0);
        if (size != 0)
            options.cessationSize = size;
    }
    if (auto text = GetOptionValue("--log-rotation-count", arguments))
        options.rotationCount = uint32_t(ParseLeadingUnsigned(*text, UINT32_MAX).value_or(0));
    return options;
}

void StartFileLogging(std::unique_ptr<AsyncFileLogger>& target, const std::string& logDirectory,
                      const std::string& applicationName, uint32_t rotationCount,
                      const std::function<void(const std::string&)>& addCrashAttachment)
{
    const uint32_t keep = rotationCount == 0 ? kDefaultLogRotationCount : rotationCount;
    const std::string folder = MakeLogFolder(logDirectory.c_str());
    target.reset();
    target = std::make_unique<AsyncFileLogger>(folder, applicationName, int32_t(keep > INT32_MAX ? INT32_MAX : keep),
                                               true, [](const LogEntry&) { return CurrentLogTemplate(); });

    SetConsoleFormat(Logger::GetStdOutTarget());
    SetConsoleFormat(Logger::GetDebuggerTarget());

    if (addCrashAttachment) {
        if (const char* path = GetCurrentLogFilePath(); path != nullptr && *path != '\0')
            addCrashAttachment(path);
    }
}

}  // namespace Vesk::Client
