// Small generic helpers shared by many plug-ins: JSON texts to values ("Failed to deserialize"),
// a list of texts read from a value, and a file served as the streamed body of a route result.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/failures/failure.h"
#include "foundation/failures/maybe_type.h"
#include "foundation/values/binding_property.h"
#include "remoting/bindings/remoting_result.h"

namespace Vesk {
class BindingManager;
}

namespace Vesk::Client {

// Parses each text as JSON into the member of its name. An empty map gives the empty value; any
// text that does not parse fails the whole conversion with "Failed to deserialize" (code 0).
MaybeType<Failure, BindingProperty> DeserializeJsonMembers(const std::unordered_map<std::string, std::string>& members);
// One JSON text; "Failed to deserialize" (code 0) when it does not parse (also when empty).
MaybeType<Failure, BindingProperty> DeserializeJsonText(const std::string& text);

// Reads a list of texts from `value` (named "<value>" in messages). On failure `failure` gets a
// code 0 failure with the conversion's message and the result is false.
bool AssignStringListOrFail(const BindingManager* manager, std::vector<std::string>& list,
                            const BindingProperty& value, Failure& failure);

// A file served as a streamed body. The size is 64-bit, so files of 4 GiB and more report their
// real size.
class FileBodyStream : public RemotingBodyStream {
public:
    ~FileBodyStream() override;
    // Opens the path for reading; null when it cannot be opened.
    static std::unique_ptr<FileBodyStream> Open(const std::string& path);
    // Takes an opened stream (closed with the wrapper); null for a null stream.
    static std::unique_ptr<FileBodyStream> Wrap(std::FILE* file);

    // Reads up to `count` bytes; `more` is set while the file has not reached its end. False (and
    // `count` and `more` unchanged) on a short read that is not the end of the file.
    bool Read(void* buffer, size_t& count, bool& more, uint32_t timeoutMilliseconds) override;
    uint64_t GetExpectedSize() const override { return size; }
    uint64_t Size() const { return size; }

private:
    FileBodyStream(std::FILE* file, uint64_t size) : file(file), size(size) {}
    std::FILE* file;
    uint64_t size;
};

}  // namespace Vesk::Client
