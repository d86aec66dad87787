// Command-line texts and argument vectors.
//
// Child processes are started with an argument vector, so no argument is ever quoted, parsed by a
// shell or split again: an argument holding blanks, quotes or shell characters reaches the child
// as exactly one argument. The two text forms here exist for the places where a single
// command-line text appears: BuildProcessCommandLine writes the text that a Windows-style
// launcher would build from an argument list (for logs and for callers that store command
// lines), and SplitCommandLine turns such a text back into an argument vector.
//
// Every function is a pure function of its arguments and may be called from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Vesk {

// The command line of the application and its arguments, built by the quoting rule of the
// platform launchers:
// - the application is wrapped in double quotes when it contains a blank anywhere (a text that
//   already carries quotes is wrapped again);
// - every argument follows one blank. An argument whose first and last characters are double
//   quotes (a lone '"' included) counts as already wrapped and is appended unchanged. Any other
//   argument is wrapped, except that with quoteOnlyWhenNeeded only arguments holding a blank are;
// - wrapping appends '"', the text unchanged (embedded quotes are not escaped), one more
//   backslash when the line then ends with a backslash, and the closing '"'.
// The text is informational: spawning never parses it.
std::string BuildProcessCommandLine(std::string_view application, const std::vector<std::string>& arguments,
                                    bool quoteOnlyWhenNeeded);

// The argument a child receives for an argument of the caller's list. Callers that wrote an
// argument already wrapped in double quotes (at least two characters, the first and the last
// one a '"') meant one argument without those quotes, which is what a child parsing the built
// command line sees; that one pair is removed. Every other argument is passed unchanged, an
// empty one included, quotes and backslashes inside it untouched.
std::string ChildArgument(std::string_view argument);

// Splits one command-line text into arguments, never through a shell. The rule is the one of the
// platform's C runtime (2008 and later):
// - leading blanks and tabs are skipped; the first argument, the program, runs to the first blank
//   or tab outside double quotes; its quotes only switch quoting on and off and are dropped, its
//   backslashes are literal;
// - the other arguments are separated by blanks and tabs outside double quotes; a '"' starts or
//   ends a quoted part, and inside a quoted part "" gives one literal '"';
// - 2n backslashes followed by '"' give n backslashes and the '"' acts as a quote; 2n + 1
//   backslashes followed by '"' give n backslashes and a literal '"'; backslashes followed by
//   anything else are literal;
// - an argument ends at a blank or tab outside quotes or at the end of the text; "" gives an
//   empty argument; an unclosed quote runs to the end of the text.
// An empty or blank text gives no arguments.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

}  // namespace Vesk
