// Loading the framework's own JSON files (settings rules and similar) into RapidJSON's document
// model through the registered file providers, so that files on disk and inside mounted archives
// are read alike.
#pragma once

#include <rapidjson/fwd.h>

namespace Vesk {

// Opens the path in mode "r" through the file providers, reads it whole and parses it with the
// default grammar (ParseJsonDocument: numbers read exactly, one beyond the largest double
// refused as too big). A file that no provider opens leaves the document untouched and logs nothing; a
// parse error logs "<path> parse error: <message> (<offset>)" once and is recorded in the
// document (whose value then stays as it was). Callers test the document's parse error or type.
void LoadJsonFile(rapidjson::Document& document, const char* path);

}  // namespace Vesk
