// Level texts and the category code table.
#include "foundation/logging/log_categories.h"

#include <cstdio>

#include "foundation/astring.h"

namespace Vesk {

const char* LogLevelText(LogLevel level, char (&scratch)[16])
{
    static const char* const kTexts[] = {"  OKAY", "  WARN", " ERROR", "ALWAYS"};
    if (level < 4)
        return kTexts[level];
    std::snprintf(scratch, sizeof(scratch), "%6u", level);
    return scratch;
}

LogCategory LogCategoryTable::Register(const char* code)
{
    char key[4] = {};
    for (int i = 0; i < 3 && code != nullptr && code[i] != '\0'; ++i)
        key[i] = code[i];

    std::lock_guard<std::mutex> lock(registerMutex);
    const uint32_t last = lastUsedIndex.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i <= last; ++i) {
        if (codes[i][0] == key[0] && codes[i][1] == key[1] && codes[i][2] == key[2])
            return 1ull << i;
    }
    if (last + 1 >= kSize)
        return 0;
    const uint32_t index = last + 1;
    for (int c = 0; c < 4; ++c)
        codes[index][c] = key[c];
    lastUsedIndex.store(index, std::memory_order_release);
    return 1ull << index;
}

const char* LogCategoryTable::Code(uint32_t index) const
{
    if (index >= kSize || index > lastUsedIndex.load(std::memory_order_acquire))
        return "???";
    return codes[index];
}

void LogCategoryTable::Format(AString& out, LogCategory mask) const
{
    bool first = true;
    for (uint32_t bit = 0; bit < kSize; ++bit) {
        if ((mask & (1ull << bit)) == 0)
            continue;
        if (!first)
            out.PushBack(';');
        out.Append(Code(bit));
        first = false;
    }
}

LogCategoryTable& GetLogCategoryTable()
{
    // Constant-initialised, so it is ready before any static initialiser registers a code.
    static constinit LogCategoryTable table;
    return table;
}

LogCategory RegisterLogCategory(const char* code)
{
    return GetLogCategoryTable().Register(code);
}

void FormatLogCategories(AString& out, LogCategory mask)
{
    out.Clear();
    GetLogCategoryTable().Format(out, mask);
}

}  // namespace Vesk
