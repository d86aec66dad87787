// JsonTextBuilder: writes compact JSON text by hand (objects with string, integer and boolean
// members), e.g. the environment description handed to the launcher library. RapidJSON stays in
// the .cpp file.
//
//   JsonTextBuilder json;
//   json.BeginObject();
//   json.WriteMember("port", 8443);
//   json.EndObject();
//   const char* text = json.GetText();    // {"port":8443}
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/astring.h"

namespace Vesk {

class JsonTextBuilder {
public:
    JsonTextBuilder();
    ~JsonTextBuilder();
    JsonTextBuilder(const JsonTextBuilder&) = delete;
    JsonTextBuilder& operator=(const JsonTextBuilder&) = delete;

    void BeginObject();
    // The name as a key, then an object as its value.
    void BeginObjectMember(const char* name);
    void EndObject();
    void WriteMember(const char* name, const char* value);
    void WriteMember(const char* name, const AString& value);
    void WriteMember(const char* name, int32_t value);
    void WriteMember(const char* name, bool value);

    // The text written so far, terminated (the terminator is not part of it). Valid until the
    // next write; may be called any number of times.
    const char* GetText();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace Vesk
