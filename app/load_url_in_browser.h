// Opening a web page in the user's default browser through "xdg-open", started with an argument
// vector (no shell). Only absolute http and https URLs are opened: other schemes (file:, protocol
// handlers) are refused, as are empty URLs and URLs holding a quote. Every refusal and failure is
// logged.
#pragma once

#include <functional>
#include <string>

namespace Vesk::Client {

// Starts the browser for a checked URL: 0 when it started, otherwise an error code (errno).
using UrlOpener = std::function<int(const std::string& url)>;

// Checks the URL and hands it to `opener` (empty: StartXdgOpen). False when refused or failed.
bool LoadURLInBrowser(const std::string& url, const UrlOpener& opener = {});

// Starts "xdg-open <url>" found on PATH, detached; 0 or errno.
int StartXdgOpen(const std::string& url);

}  // namespace Vesk::Client
