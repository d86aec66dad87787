// Command-line texts: the launcher quoting rule and the C-runtime splitting rule.
#include "foundation/process/command_line.h"

namespace Vesk {
namespace {

bool IsAlreadyWrapped(std::string_view argument)
{
    return !argument.empty() && argument.front() == '"' && argument.back() == '"';
}

void AppendWrapped(std::string& line, std::string_view text)
{
    line += '"';
    line += text;
    if (!line.empty() && line.back() == '\\')
        line += '\\';
    line += '"';
}

bool IsBlankOrTab(char c)
{
    return c == ' ' || c == '\t';
}

}  // namespace

std::string BuildProcessCommandLine(std::string_view application, const std::vector<std::string>& arguments,
                                    bool quoteOnlyWhenNeeded)
{
    std::string line;
    if (application.find(' ') != std::string_view::npos) {
        line += '"';
        line += application;
        line += '"';
    } else {
        line += application;
    }
    for (const std::string& argument : arguments) {
        line += ' ';
        const bool wrap = !IsAlreadyWrapped(argument) &&
                          (!quoteOnlyWhenNeeded || argument.find(' ') != std::string::npos);
        if (wrap)
            AppendWrapped(line, argument);
        else
            line += argument;
    }
    return line;
}

std::string ChildArgument(std::string_view argument)
{
    if (argument.size() >= 2 && IsAlreadyWrapped(argument))
        return std::string(argument.substr(1, argument.size() - 2));
    return std::string(argument);
}

std::vector<std::string> SplitCommandLine(std::string_view commandLine)
{
    std::vector<std::string> arguments;
    size_t at = 0;
    const size_t end = commandLine.size();
    while (at < end && IsBlankOrTab(commandLine[at]))
        ++at;
    if (at == end)
        return arguments;

    // The program: quotes toggle, backslashes are literal.
    {
        std::string program;
        bool inQuotes = false;
        while (at < end && (inQuotes || !IsBlankOrTab(commandLine[at]))) {
            if (commandLine[at] == '"')
                inQuotes = !inQuotes;
            else
                program += commandLine[at];
            ++at;
        }
        arguments.push_back(std::move(program));
    }

    for (;;) {
        while (at < end && IsBlankOrTab(commandLine[at]))
            ++at;
        if (at == end)
            break;
        std::string argument;
        bool inQuotes = false;
        for (;;) {
            size_t backslashes = 0;
            while (at < end && commandLine[at] == '\\') {
                ++backslashes;
                ++at;
            }
            bool copyCharacter = true;
            if (at < end && commandLine[at] == '"') {
                if (backslashes % 2 == 0) {
                    if (inQuotes && at + 1 < end && commandLine[at + 1] == '"') {
                        ++at;  // "" inside quotes: one literal quote, quoting goes on
                    } else {
                        copyCharacter = false;
                        inQuotes = !inQuotes;
                    }
                }
                backslashes /= 2;
            }
            argument.append(backslashes, '\\');
            if (at == end || (!inQuotes && IsBlankOrTab(commandLine[at])))
                break;
            if (copyCharacter)
                argument += commandLine[at];
            ++at;
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

}  // namespace Vesk
