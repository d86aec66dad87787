// Crash reporting of the back end: the process-wide CrashReporter, which keeps the crash
// annotations (the form fields of a report), installs the crash handler (crash_handler.h) and
// uploads the crash files that earlier runs left in its database.
//
//   StartCrashReporting({version, databaseDirectory, ""});   // once, by start-up
//   ConfigureCrashUploads(settings);                          // when the upload settings are known
//   SetCrashAnnotation("environment", "EUW1");               // "sentry[environment]"
//   AddCrashAttachment("/.../Logs/x.log");                    // "attachment:x.log"
//   StopCrashUploads();                                       // at the end of the run
//
// Thread-safe: the setters lock the reporter's table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vesk::Client {

class CrashAnnotationTable;

struct CrashReporterConfig {
    std::string appVersion;
    std::string databaseDirectory;
    std::string parentHandlerPipe;  // always empty here: the back end has its own handler
};

// Where crash reports are uploaded: "<endpoint>/api/<projectId>/minidump/?sentry_key=<uploadKey>".
// All three are settings; nothing is built in.
struct CrashUploadSettings {
    std::string endpoint;   // "https://host[:port]"
    std::string projectId;  // letters, digits, '-' and '_'
    std::string uploadKey;  // 32 lower-case hexadecimal digits
    std::string extraTrustedCertificatesPem;
};

// The upload URL, or empty (with the reason in `error`) when a setting is missing or malformed.
std::string MakeCrashUploadUrl(const CrashUploadSettings& settings, std::string& error);

// "%1.%2" of the first two "."-separated parts of the version; empty with fewer than two parts.
std::string MakeCrashRelease(const std::string& version);

class CrashReporter {
public:
    explicit CrashReporter(const CrashReporterConfig& config);
    ~CrashReporter();
    CrashReporter(const CrashReporter&) = delete;
    CrashReporter& operator=(const CrashReporter&) = delete;

    // The name under which another process reaches the crash handler. The handler here lives in
    // this process, so there is none: always empty.
    std::string GetHandlerPipeName() const { return {}; }
    // Sets the annotation under its full key ("sentry[...]" or "attachment:...").
    void SetAnnotation(const std::string& key, const std::string& value);
    std::string GetAnnotation(const std::string& key) const;
    const std::string& ReportsDirectory() const { return reportsDirectory; }
    bool HandlerRunning() const { return handlerRunning; }

    // Starts one pass over the crash files not uploaded yet (a thread named "CrashUpload").
    // False when the settings are incomplete; nothing is uploaded then.
    bool StartUploads(const CrashUploadSettings& settings);
    // Ends the upload pass (a transfer in flight is cancelled) and waits for its thread.
    void StopUploads();

private:
    struct Uploader;

    std::unique_ptr<CrashAnnotationTable> table;
    std::string reportsDirectory;
    bool handlerRunning = false;
    std::unique_ptr<Uploader> uploader;
};

// The build number read by StartCrashReporting; 0 (the default) keeps crash reporting off.
void SetCrashReportingBuildNumber(uint32_t buildNumber);
uint32_t GetCrashReportingBuildNumber();

// Creates the process-wide reporter when the build number is not 0 and none exists yet.
void StartCrashReporting(const CrashReporterConfig& config);
// The process-wide reporter, or null.
CrashReporter* GetCrashReporter();
// Stops the upload pass of the process-wide reporter (the handler stays installed).
void StopCrashUploads();
// Starts the upload pass of the process-wide reporter; false without a reporter or settings.
bool ConfigureCrashUploads(const CrashUploadSettings& settings);
// Deletes the process-wide reporter (tests; the product keeps it until the process ends).
void EndCrashReporting();

// Each does nothing without a reporter.
void SetCrashAnnotation(const std::string& key, const std::string& value);  // "sentry[<key>]"
void AddCrashAttachment(const std::string& path);                          // "attachment:<file name>"
void SetCrashUser(const std::string& userName, const std::string& userId);

// One multipart form of an upload: the crash file's annotations as fields (the attachment
// annotations as files read from their paths, each cut to its last `maxAttachmentBytes`), and
// the crash file itself as "upload_file_minidump".
struct CrashUploadForm {
    std::string contentType;
    std::string body;
};
CrashUploadForm BuildCrashUploadForm(const std::string& crashFilePath, const std::string& crashFileText,
                                     size_t maxAttachmentBytes);

}  // namespace Vesk::Client
