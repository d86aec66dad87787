// Log severities and categories: the printed level texts, the table of three-letter category
// codes (one bit each of a 64-bit mask) and its registration and printing.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "foundation/log_message.h"

namespace Vesk {

class AString;

// Severity 0 Okay, 1 Warning, 2 Error, 3 Always (kLogLevel* in log_message.h).
using LogLevel = uint32_t;
// One bit per category; 0 means uncategorised.
using LogCategory = uint64_t;

// The built-in categories not already named in log_message.h, and "STR" (structured entries),
// which takes bit 8 at start-up.
inline constexpr LogCategory kLogCategoryXtr = 1ull << 2;
inline constexpr LogCategory kLogCategoryPrf = 1ull << 3;
inline constexpr LogCategory kLogCategoryMem = 1ull << 4;
inline constexpr LogCategory kLogCategoryTst = 1ull << 7;
inline constexpr LogCategory kLogCategoryStr = 1ull << 8;

// The six-character text of a level: "  OKAY", "  WARN", " ERROR", "ALWAYS"; levels above 3 are
// not valid input and print as their number right-aligned in six characters (into scratch).
const char* LogLevelText(LogLevel level, char (&scratch)[16]);

// The table of 64 category codes. Entries 0 to 7 are built in, 8 is "STR"; the others read "???"
// until registered. Registration is serialised; reading is safe from any thread.
class LogCategoryTable {
public:
    static constexpr uint32_t kSize = 64;

    constexpr LogCategoryTable()
    {
        const char* builtIn[] = {"DBG", "GEN", "XTR", "PRF", "MEM", "DSK", "NET", "TST", "STR"};
        for (uint32_t i = 0; i < kSize; ++i) {
            const char* code = i < 9 ? builtIn[i] : "???";
            for (int c = 0; c < 4; ++c)
                codes[i][c] = code[c];
        }
    }

    // The bit of a three-letter code: an existing entry's bit, else a new entry's. 0 when the code
    // is new and all 64 entries are in use (the table is never overrun).
    LogCategory Register(const char* code);
    // The code of bit index (0 to 63); "???" for an unused entry.
    const char* Code(uint32_t index) const;
    // The codes of the set bits, lowest first, separated by ";" (empty for 0), appended to out.
    void Format(AString& out, LogCategory mask) const;

private:
    std::mutex registerMutex;
    std::atomic<uint32_t> lastUsedIndex{8};
    char codes[kSize][4] = {};
};

// The process-wide table.
LogCategoryTable& GetLogCategoryTable();

// RegisterLogCategory("NET") == kLogCategoryNet; see LogCategoryTable::Register.
LogCategory RegisterLogCategory(const char* code);
// Replaces out with the codes of the mask's bits ("DBG;NET"); empty for 0.
void FormatLogCategories(AString& out, LogCategory mask);

}  // namespace Vesk
