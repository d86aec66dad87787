// Where the repository's checkout lies, for tests that read data from it (the npm test data
// under build/npm). Made at configure time, so that no compile command or source carries the
// checkout's absolute path: objects compiled in one checkout are reused by another from the
// compiler cache, and __FILE__ is relative there.
#pragma once

#include <string>

namespace Vesk::Testing {

// The absolute path of the checkout, without a trailing slash.
const std::string& SourceRoot();

}  // namespace Vesk::Testing
