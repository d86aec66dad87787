#include "app/crash-reporter/crash_reporter.h"

#include <openssl/rand.h>
#include <sys/stat.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/crash-reporter/crash_handler.h"
#include "foundation/clocks.h"
#include "foundation/files/paths.h"
#include "foundation/http/http_client.h"
#include "foundation/log_message.h"
#include "foundation/logging/logger.h"

namespace Vesk::Client {

namespace {

constexpr const char* kUploadedSuffix = ".uploaded";
constexpr size_t kMaxAttachmentBytes = 16u * 1024u * 1024u;

std::atomic<uint32_t> buildNumber{0};
std::mutex instanceMutex;
std::unique_ptr<CrashReporter> instance;

// Runs in the crash handler after the crash file is written: the log lines written so far.
void FlushLogsBeforeExit()
{
    Logger::FlushAll();
}

std::string ExecutableFileName()
{
    char buffer[PATH_MAX] = {};
    if (!GetExecutablePath(sizeof(buffer), buffer))
        return {};
    return PathGetFileName(buffer);
}

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool IsLowerHex(const std::string& text)
{
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

bool IsIdentifierText(const std::string& text)
{
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_'))
            return false;
    }
    return true;
}

// A form field name or file name inside quotes: quotes and line breaks become '_'.
std::string QuotedSafe(const std::string& text)
{
    std::string out = text;
    for (char& c : out) {
        if (c == '"' || c == '\r' || c == '\n' || c == '\\')
            c = '_';
    }
    return out;
}

std::string ReadTail(const std::string& path, size_t maxBytes, bool& found)
{
    std::ifstream file(path, std::ios::binary);
    found = static_cast<bool>(file);
    if (!found)
        return {};
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    const std::streamoff start = size > static_cast<std::streamoff>(maxBytes) ? size - static_cast<std::streamoff>(maxBytes) : 0;
    file.seekg(start, std::ios::beg);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string RandomBoundary()
{
    unsigned char bytes[12] = {};
    RAND_bytes(bytes, sizeof(bytes));
    static const char digits[] = "0123456789abcdef";
    std::string out = "----OmbrelCrashForm";
    for (const unsigned char byte : bytes) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 15]);
    }
    return out;
}

}  // namespace

std::string MakeCrashUploadUrl(const CrashUploadSettings& settings, std::string& error)
{
    if (settings.endpoint.empty() || settings.projectId.empty() || settings.uploadKey.empty()) {
        error = "the crash upload endpoint, project id and upload key are not all set";
        return {};
    }
    if (settings.endpoint.rfind("https://", 0) != 0) {
        error = "the crash upload endpoint is not an https URL";
        return {};
    }
    if (!IsIdentifierText(settings.projectId)) {
        error = "the crash upload project id holds characters other than letters, digits, '-' and '_'";
        return {};
    }
    if (settings.uploadKey.size() != 32 || !IsLowerHex(settings.uploadKey)) {
        error = "the crash upload key is not 32 lower-case hexadecimal digits";
        return {};
    }
    std::string base = settings.endpoint;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + "/api/" + settings.projectId + "/minidump/?sentry_key=" + settings.uploadKey;
}

std::string MakeCrashRelease(const std::string& version)
{
    const size_t first = version.find('.');
    if (first == std::string::npos)
        return {};
    const size_t second = version.find('.', first + 1);
    return version.substr(0, first) + "." + version.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

CrashUploadForm BuildCrashUploadForm(const std::string& crashFilePath, const std::string& crashFileText,
                                     size_t maxAttachmentBytes)
{
    CrashUploadForm form;
    const std::string boundary = RandomBoundary();
    form.contentType = "multipart/form-data; boundary=" + boundary;
    CrashFileContents contents;
    ParseCrashFile(crashFileText, contents);
    std::string& body = form.body;
    const auto part = [&](const std::string& name, const std::string* fileName, const std::string& data) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + QuotedSafe(name) + "\"";
        if (fileName != nullptr)
            body += "; filename=\"" + QuotedSafe(*fileName) + "\"\r\nContent-Type: application/octet-stream";
        body += "\r\n\r\n" + data + "\r\n";
    };
    static const std::string kAttachmentPrefix = "attachment:";
    for (const auto& [key, value] : contents.annotations) {
        if (key.rfind(kAttachmentPrefix, 0) == 0) {
            bool found = false;
            const std::string data = ReadTail(value, maxAttachmentBytes, found);
            if (!found)
                continue;
            const std::string fileName = key.substr(kAttachmentPrefix.size());
            part(key, &fileName, data);
        } else {
            part(key, nullptr, value);
        }
    }
    const std::string dumpName = PathGetFileName(crashFilePath);
    part("upload_file_minidump", &dumpName, crashFileText);
    body += "--" + boundary + "--\r\n";
    return form;
}

// ---- The upload pass.

struct CrashReporter::Uploader {
    std::atomic<bool> stopping{false};
    std::thread thread;

    void Run(const std::string& directory, const std::string& url, const CrashUploadSettings& settings)
    {
        pthread_setname_np(pthread_self(), "CrashUpload");
        std::vector<std::string> pending;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
            const std::string path = entry.path().string();
            if (path.size() > 4 && path.compare(path.size() - 4, 4, ".dmp") == 0 &&
                !std::filesystem::exists(path + kUploadedSuffix, error))
                pending.push_back(path);
        }
        if (pending.empty())
            return;
        HttpClientOptions options;
        options.loadSystemRoots = true;
        options.trustedCertificatesPem = settings.extraTrustedCertificatesPem;
        options.defaultAccept = "*/*";
        HttpClient client(options);
        for (const std::string& path : pending) {
            if (stopping)
                return;
            bool found = false;
            const std::string text = ReadTail(path, kMaxAttachmentBytes, found);
            if (!found)
                continue;
            const CrashUploadForm form = BuildCrashUploadForm(path, text, kMaxAttachmentBytes);
            HttpRequest request;
            request.method = "POST";
            request.url = url;
            request.headers = {{"Content-Type", form.contentType}};
            request.body = form.body;
            request.timeoutSeconds = 60;
            const std::string name = PathGetFileName(path);
            LogMessage(kLogLevelOkay, kLogCategoryGen, "Uploading crash report %s", name.c_str());
            HttpRequestHandle handle = client.Send(std::move(request));
            while (!handle.result.WaitFor(std::chrono::milliseconds(100))) {
                if (stopping) {
                    client.Cancel(handle.id);
                    return;
                }
            }
            const HttpResponse response = handle.result.Get();
            if (response.ok) {
                std::ofstream marker(path + kUploadedSuffix, std::ios::binary | std::ios::trunc);
                LogMessage(kLogLevelOkay, kLogCategoryGen, "Crash report %s uploaded", name.c_str());
            } else if (response.status != 0) {
                LogMessage(kLogLevelWarning, kLogCategoryGen, "Crash report %s upload failed with status %d",
                           name.c_str(), response.status);
            } else {
                LogMessage(kLogLevelWarning, kLogCategoryGen, "Crash report %s upload failed: %s", name.c_str(),
                           response.error.c_str());
            }
        }
    }
};

// ---- The reporter.

CrashReporter::CrashReporter(const CrashReporterConfig& config) : table(std::make_unique<CrashAnnotationTable>())
{
    table->Set("sentry[contexts][app][app_version]", config.appVersion);
    table->Set("sentry[contexts][app][app_build]", std::to_string(GetCrashReportingBuildNumber()));
    table->Set("sentry[contexts][app][app_name]", ExecutableFileName());
    table->Set("sentry[contexts][app][app_start_time]", FormatIso8601Ms(NowMs()));
    table->Set("sentry[contexts][app][build_type]", "PUBLIC");
    table->Set("sentry[tags][version.number]", config.appVersion);
    table->Set("sentry[tags][version.type]", "PUBLIC");
    const std::string release = MakeCrashRelease(config.appVersion);
    if (!release.empty())
        table->Set("sentry[release]", release);

    reportsDirectory = JoinPaths(config.databaseDirectory, "reports");
    if (CreateDirectoryPath(config.databaseDirectory))
        ::chmod(config.databaseDirectory.c_str(), 0700);
    handlerRunning = InstallCrashSignalHandler(reportsDirectory, table.get(), &FlushLogsBeforeExit);
    if (!handlerRunning)
        LogMessage(kLogLevelWarning, kLogCategoryDbg, "Error starting Crashpad handler");
}

CrashReporter::~CrashReporter()
{
    StopUploads();
    if (handlerRunning)
        UninstallCrashSignalHandler();
}

void CrashReporter::SetAnnotation(const std::string& key, const std::string& value)
{
    table->Set(key, value);
}

std::string CrashReporter::GetAnnotation(const std::string& key) const
{
    return table->Get(key);
}

bool CrashReporter::StartUploads(const CrashUploadSettings& settings)
{
    std::string error;
    const std::string url = MakeCrashUploadUrl(settings, error);
    if (url.empty()) {
        LogMessage(kLogLevelOkay, kLogCategoryGen, "Crash reports are not uploaded: %s", error.c_str());
        return false;
    }
    StopUploads();
    uploader = std::make_unique<Uploader>();
    Uploader* running = uploader.get();
    const std::string directory = reportsDirectory;
    uploader->thread = std::thread([running, directory, url, settings]() { running->Run(directory, url, settings); });
    return true;
}

void CrashReporter::StopUploads()
{
    if (!uploader)
        return;
    uploader->stopping = true;
    if (uploader->thread.joinable())
        uploader->thread.join();
    uploader.reset();
}

// ---- The process-wide reporter.

void SetCrashReportingBuildNumber(uint32_t number)
{
    buildNumber = number;
}

uint32_t GetCrashReportingBuildNumber()
{
    return buildNumber;
}

void StartCrashReporting(const CrashReporterConfig& config)
{
    std::lock_guard lock(instanceMutex);
    if (GetCrashReportingBuildNumber() == 0 || instance)
        return;
    instance = std::make_unique<CrashReporter>(config);
}

CrashReporter* GetCrashReporter()
{
    std::lock_guard lock(instanceMutex);
    return instance.get();
}

void StopCrashUploads()
{
    std::lock_guard lock(instanceMutex);
    if (instance)
        instance->StopUploads();
}

bool ConfigureCrashUploads(const CrashUploadSettings& settings)
{
    std::lock_guard lock(instanceMutex);
    return instance && instance->StartUploads(settings);
}

void EndCrashReporting()
{
    std::lock_guard lock(instanceMutex);
    instance.reset();
}

void SetCrashAnnotation(const std::string& key, const std::string& value)
{
    std::lock_guard lock(instanceMutex);
    if (instance)
        instance->SetAnnotation("sentry[" + key + "]", value);
}

void AddCrashAttachment(const std::string& path)
{
    std::lock_guard lock(instanceMutex);
    if (!instance)
        return;
    const size_t separator = path.find_last_of("/\\");
    instance->SetAnnotation("attachment:" + (separator == std::string::npos ? path : path.substr(separator + 1)), path);
}

void SetCrashUser(const std::string& userName, const std::string& userId)
{
    std::lock_guard lock(instanceMutex);
    if (!instance)
        return;
    instance->SetAnnotation("sentry[user][username]", userName);
    instance->SetAnnotation("sentry[user][id]", userId);
}

}  // namespace Vesk::Client
