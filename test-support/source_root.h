// Where the repository's checkout lies, for tests that read data from it (the npm test data
// under build/npm), and where the build tree lies, for tests that run built executables. Made at configure time, so that no compile command or source carries the
// checkout's absolute path: objects compiled in one checkout are reused by another from the
// compiler cache, and __FILE__ is relative there.
#pragma once

#include <string>

namespace Vesk::Testing {

// The absolute path of the checkout, without a trailing slash.
const std::string& SourceRoot();
// The absolute path of the build tree these tests were built in, without a trailing slash.
const std::string& BuildRoot();

}  // namespace Vesk::Testing
