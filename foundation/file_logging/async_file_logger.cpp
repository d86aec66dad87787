// AsyncFileLogger: the application's log file with its name pattern, worker, pruning and
// cessation; the log folders.
#include "foundation/file_logging/async_file_logger.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

#include "foundation/clocks.h"
#include "foundation/files/file_provider.h"
#include "foundation/files/paths.h"
#include "foundation/files/streams.h"
#include "foundation/log_message.h"
#include "foundation/logging/logger.h"

namespace Vesk {

namespace {

struct CurrentLogFile {
    std::mutex mutex;
    const AsyncFileLogger* owner = nullptr;
    std::string path;
};

CurrentLogFile& Current()
{
    static CurrentLogFile* current = new CurrentLogFile();  // read until the process ends
    return *current;
}

bool AllDigits(const std::string& text, size_t begin, size_t end)
{
    if (begin >= end)
        return false;
    for (size_t i = begin; i < end; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

// "YYYY-MM-DDTHH-MM-SS_<pid>_" followed by ".log" or ".<digits>.log".
bool IsOwnLogFileName(const std::string& name)
{
    static const char kShape[] = "0000-00-00T00-00-00_";
    const size_t stampLength = sizeof(kShape) - 1;
    if (name.size() < stampLength)
        return false;
    for (size_t i = 0; i < stampLength; ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(name[i])) != 0;
        if (kShape[i] == '0' ? !digit : name[i] != kShape[i])
            return false;
    }
    const size_t pidEnd = name.find('_', stampLength);
    if (pidEnd == std::string::npos || !AllDigits(name, stampLength, pidEnd))
        return false;
    const std::string rest = name.substr(pidEnd + 1);
    if (rest == ".log")
        return true;
    return rest.size() > 5 && rest[0] == '.' && rest.compare(rest.size() - 4, 4, ".log") == 0 &&
           AllDigits(rest, 1, rest.size() - 4);
}

}  // namespace

void PruneOwnLogFiles(const std::string& folderText, int32_t keepCount)
{
    std::string folder = folderText;
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\')
        folder.push_back('/');
    if (keepCount < 1)
        keepCount = 1;
    if (!DirectoryExists(folder.empty() ? "." : folder.c_str()))
        return;

    std::multimap<int64_t, std::string> byAge;
    const std::string pattern = folder + "*.log";
    for (auto finder = FindFilesByPattern(pattern.c_str(), 0); finder && finder->IsValid();
         finder->Next()) {
        if (finder->IsDirectory() || !IsOwnLogFileName(finder->Name()))
            continue;
        const std::string full = folder + finder->Name();
        struct stat info;
        if (stat(full.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        byAge.emplace(int64_t(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000, full);
    }
    const double start = GetSteadyTimeMs();
    size_t remaining = byAge.size();
    for (auto it = byAge.begin(); it != byAge.end() && remaining > size_t(keepCount); ++it) {
        if (GetSteadyTimeMs() - start > 1000)
            break;
        DeleteFileIfExists(it->second.c_str());
        --remaining;
    }
}

AsyncFileLogger::AsyncFileLogger(const std::string& folderText, const std::string& namePartText,
                                 int32_t keepCountValue, bool utf8PathsValue,
                                 TemplateProvider templateProvider)
    : folder(folderText),
      namePart(namePartText),
      keepCount(keepCountValue < 1 ? 1 : keepCountValue),
      utf8Paths(utf8PathsValue)
{
    Logger::Create();

    LogTargetSettings settings;
    settings.minimumLevel = 0;
    settings.acceptedCategories = 0;
    settings.mutedCategories = 0;
    settings.lineTemplate = "#H| #L| #M";
    settings.templateProvider = std::move(templateProvider);

    FileLogTargetConfig config;
    config.path = folder + "#D_#P_" + namePart + extension;
    config.utf8Paths = utf8Paths;
    config.unbuffered = false;
    config.sizeCap = 0;
    target.Configure(settings, config);

    if (target.IsOpen())
        target.StartWorker();

    {
        CurrentLogFile& current = Current();
        std::lock_guard<std::mutex> guard(current.mutex);
        current.owner = this;
        current.path = target.GetPath();
    }

    if (namePart.empty())
        PruneOwnLogFiles(folder, keepCount);
    else
        PruneOldFiles(folder, namePart, extension, keepCount, utf8Paths);
}

AsyncFileLogger::~AsyncFileLogger()
{
    {
        CurrentLogFile& current = Current();
        std::lock_guard<std::mutex> guard(current.mutex);
        if (current.owner == this) {
            current.owner = nullptr;
            current.path.clear();
        }
    }
    target.DetachLocked();
    Logger::Release();
}

void AsyncFileLogger::CheckCessation(uint64_t size)
{
    if (!target.IsAttached() || target.GetWrittenBytes() < size)
        return;
    LogMessage(kLogLevelError, kLogCategoryDbg,
               "Maximum log file size (%llu) reached, ceasing further log writes.",
               static_cast<unsigned long long>(size));
    target.Flush();
    target.DetachLocked();
}

std::string MakeLogsRoot()
{
    const std::string root = GetGameDirectory() + "/Logs/";
    CreateDirectoryPath(root);
    return root;
}

std::string MakeLogFolder(const char* subfolder)
{
    const std::string folder =
        GetGameDirectory() + "/Logs/" + (subfolder != nullptr ? subfolder : "") + "/";
    CreateDirectoryPath(folder);
    if (access(folder.c_str(), W_OK) != 0)
        return std::string();
    return folder;
}

const char* GetCurrentLogFilePath()
{
    CurrentLogFile& current = Current();
    std::lock_guard<std::mutex> guard(current.mutex);
    return current.owner != nullptr ? current.path.c_str() : nullptr;
}

}  // namespace Vesk
