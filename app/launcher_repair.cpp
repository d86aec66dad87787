// The repair request sent to the launcher client when a run ends on corrupt or bad data.
#include "app/app.h"

#include "foundation/http/http_client.h"
#include "foundation/log_message.h"

namespace Vesk::Client {

void App::RequestLauncherRepair(const std::string& failureIdentifier, std::optional<uint16_t> launcherPort,
                                const std::optional<std::string>& launcherAuthToken, bool repairAllowed)
{
    if (steps.sendTelemetryEvent)
        steps.sendTelemetryEvent("mupa__patcher_operation", {{"patcher", "chunking"},
                                                              {"operation_type", "startup"},
                                                              {"success", "failure"},
                                                              {"failure_identifier", failureIdentifier}});
    LogMessage(kLogLevelError, kLogCategoryDbg, "Corrupt data found: %s", failureIdentifier.c_str());
    if (!repairAllowed || options.developerFeatures || !launcherPort || !launcherAuthToken ||
        launcherAuthToken->empty())
        return;

    HttpClientOptions clientOptions;
    clientOptions.trustedCertificatesPem = launcherTrustedPem;
    HttpClient client(clientOptions);
    HttpRequest request;
    request.method = "PUT";
    request.url = "https://127.0.0.1:" + std::to_string(*launcherPort) + "/product-integration/v1/app-repair/apply";
    request.headers.push_back({"content-type", "application/json"});
    request.body = R"({"repairCode":"integrity_check_failed"})";
    request.userName = "vesk";
    request.password = *launcherAuthToken;
    request.timeoutSeconds = 5;
    HttpRequestHandle handle = client.Send(std::move(request));
    handle.result.Get();
}

}  // namespace Vesk::Client
