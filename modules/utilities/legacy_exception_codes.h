// The legacy data service's exception class names as HTTP-style status codes, and the check for
// hidden player names.
#pragma once

#include <cstdint>
#include <string>

namespace Vesk::Client {

// The code of the first known exception class named in the failure text (after the service's
// package prefix when present); 500 for any other text.
uint16_t JqzxExceptionToErrorCode(std::string text);

// True when the text is exactly "HIDDEN".
bool IsNameVisibilityHidden(const std::string& text);

}  // namespace Vesk::Client
