// Test helpers of the tracing tests: JSON validity through the system's own jq and python3.
#pragma once

#include <cstdlib>
#include <string>

#include "gtest/gtest.h"

namespace Vesk::Client::Testing {

// Expects jq and python3's json module (where installed) to accept the file as one document.
inline void ExpectValidJsonFile(const std::string& path) {
    if (std::system("command -v jq >/dev/null 2>&1") == 0) {
        EXPECT_EQ(std::system(("jq -e . '" + path + "' >/dev/null").c_str()), 0) << path;
    }
    if (std::system("command -v python3 >/dev/null 2>&1") == 0) {
        EXPECT_EQ(std::system(("python3 -c 'import json,sys; json.load(open(sys.argv[1], encoding=\"utf-8\"))' '" +
                               path + "'")
                                  .c_str()),
                  0)
            << path;
    }
}

}  // namespace Vesk::Client::Testing
