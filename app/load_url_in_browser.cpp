// LoadURLInBrowser and the xdg-open starter.
#include "app/load_url_in_browser.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "foundation/log_message.h"
#include "foundation/process/process.h"
#include "foundation/system/string_utils.h"

namespace Vesk::Client {

namespace {

// "http://x" or "https://x" with something after the scheme, compared without case.
bool HasWebScheme(const std::string& url) {
    const std::string lower = ToLowerCopy(url);
    for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
        if (lower.size() > scheme.size() && StartsWith(lower, scheme)) {
            return true;
        }
    }
    return false;
}

bool HasControlCharacter(const std::string& url) {
    for (char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return true;
        }
    }
    return false;
}

std::string FindOnPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::string_view remaining = path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!remaining.empty()) {
        const size_t colon = remaining.find(':');
        const std::string_view folder = remaining.substr(0, colon);
        remaining = colon == std::string_view::npos ? std::string_view() : remaining.substr(colon + 1);
        if (folder.empty() || folder.front() != '/') {
            continue;  // relative entries would depend on the working directory
        }
        std::string candidate(folder);
        candidate.append("/").append(program);
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::string();
}

}  // namespace

int StartXdgOpen(const std::string& url) {
    const std::string opener = FindOnPath("xdg-open");
    if (opener.empty()) {
        return ENOENT;
    }
    const std::vector<std::string> arguments = {url};
    if (!processSpawnA(opener.c_str(), nullptr, arguments, nullptr)) {
        return errno != 0 ? errno : EINVAL;
    }
    return 0;
}

bool LoadURLInBrowser(const std::string& url, const UrlOpener& opener) {
    if (url.empty()) {
        LogMessage(kLogLevelError, kLogCategoryGen, "LoadURLInBrowser: URL is empty");
        return false;
    }
    if (url.find_first_of("'\"") != std::string::npos) {
        LogMessage(kLogLevelError, kLogCategoryGen, "LoadURLInBrowser: URL contains a single or double quote: %s",
                   url.c_str());
        return false;
    }
    if (!HasWebScheme(url) || HasControlCharacter(url)) {
        LogMessage(kLogLevelError, kLogCategoryGen, "LoadURLInBrowser: only http and https URLs are opened: %s",
                   url.c_str());
        return false;
    }
    const int code = opener ? opener(url) : StartXdgOpen(url);
    if (code != 0) {
        LogMessage(kLogLevelError, kLogCategoryGen, "LoadURLInBrowser: ShellExecute() returned %i for URL: %s", code,
                   url.c_str());
        return false;
    }
    return true;
}

}  // namespace Vesk::Client
