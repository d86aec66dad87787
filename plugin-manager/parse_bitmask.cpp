#include "plugin-manager/parse_bitmask.h"

#include <charconv>
#include <string>

namespace Vesk::Client {

MaybeType<Failure, uint64_t> ParseBitmask(const AString& text)
{
    const std::string value(text.View());
    uint64_t mask = 0;
    const char* begin = value.data();
    const char* end = begin + value.size();
    // from_chars takes no sign and no blanks for unsigned values; the whole text must be the number.
    const auto [stop, error] = std::from_chars(begin, end, mask, 10);
    if (value.empty() || error != std::errc() || stop != end)
        return Failure("Failed to parse string (\"" + value + "\") as Bitmask value.");
    return mask;
}

}  // namespace Vesk::Client
