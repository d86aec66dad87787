// LoadJsonFile: whole-file reads through the file providers, parsed by RapidJSON.
#include "foundation/files/json_file.h"

#include <cstdint>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "foundation/files/file_provider.h"
#include "foundation/files/streams.h"
#include "foundation/json_document.h"
#include "foundation/log_message.h"

namespace Vesk {

void LoadJsonFile(rapidjson::Document& document, const char* path)
{
    if (path == nullptr)
        return;
    std::unique_ptr<StdioStream> stream = OpenProviderFile(path, "r");
    if (stream == nullptr)
        return;

    // Zero-filled: a short read leaves zeros, which the parser meets as an early end of text.
    const int64_t size = stream->Size();
    std::vector<uint8_t> buffer(size > 0 ? size_t(size) : 0);
    ReadWholeStdioStream(stream.get(), buffer);
    buffer.push_back(0);

    // Numbers read exactly, as the double nearest to their text; the text ends at its first NUL.
    ParseJsonDocument(document, reinterpret_cast<const char*>(buffer.data()), buffer.size());
    if (document.HasParseError()) {
        LogMessage(kLogLevelAlways, kLogCategoryDbg, "%s parse error: %s (%u)", path,
                   rapidjson::GetParseError_En(document.GetParseError()),
                   static_cast<unsigned>(document.GetErrorOffset()));
    }
}

}  // namespace Vesk
