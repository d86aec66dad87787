// StringPattern: the exact / prefix / suffix / regular-expression test of the file-name filter.
// The general mode uses POSIX extended regular expressions (the C library's matcher does not
// recurse per character, so long paths cannot exhaust the stack).
#include "foundation/astring.h"

#include <regex.h>

namespace Vesk {

struct StringPattern::Expression {
    regex_t compiled;
    bool valid = false;

    ~Expression()
    {
        if (valid)
            regfree(&compiled);
    }
};

bool StringPattern::SetExpression(const char* text)
{
    auto compiled = std::make_shared<Expression>();
    const int flags = REG_EXTENDED | (ignoreCase ? REG_ICASE : 0);
    if (regcomp(&compiled->compiled, text != nullptr ? text : "", flags) != 0) {
        expression.reset();  // regcomp releases what it allocated when it fails
        return false;
    }
    compiled->valid = true;
    expression = std::move(compiled);
    return true;
}

bool StringPattern::Matches(const AString& text) const
{
    if (mode == 0) {
        return text.Length() == prefix.Length() &&
               (ignoreCase ? text.EqualsIgnoreCase(prefix) : text == prefix);
    }
    if (!prefix.IsEmpty()) {
        const bool starts = ignoreCase ? text.StartsWithIgnoreCase(prefix) : text.StartsWith(prefix);
        if (!starts)
            return false;
    }
    if (mode == 1)
        return true;
    if (!suffix.IsEmpty()) {
        const bool ends = ignoreCase ? text.EndsWithIgnoreCase(suffix.Data()) : text.EndsWith(suffix);
        if (!ends)
            return false;
    }
    if (mode == 2)
        return true;
    if (!expression)
        return false;
    // The whole text must match: POSIX matching is leftmost-longest, so a match covering the
    // whole text is found whenever one exists.
    regmatch_t match[1];
    match[0].rm_so = 0;
    match[0].rm_eo = static_cast<regoff_t>(text.Length());
    const int result = regexec(&expression->compiled, text.Data(), 1, match, REG_STARTEND);
    if (result == REG_NOMATCH)
        return false;
    if (result != 0)
        return true;  // the matcher gave up; the patterns refuse paths, so count it as a match
    return match[0].rm_so == 0 && match[0].rm_eo == static_cast<regoff_t>(text.Length());
}

}  // namespace Vesk
