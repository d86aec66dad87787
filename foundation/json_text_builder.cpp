// JsonTextBuilder over RapidJSON's compact writer and string buffer.
#include "foundation/json_text_builder.h"

#include <cstring>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace Vesk {

struct JsonTextBuilder::Impl {
    rapidjson::StringBuffer buffer{nullptr, 256};
    rapidjson::Writer<rapidjson::StringBuffer> writer{buffer};
};

JsonTextBuilder::JsonTextBuilder() : impl(std::make_unique<Impl>()) {}

JsonTextBuilder::~JsonTextBuilder() = default;

void JsonTextBuilder::BeginObject()
{
    impl->writer.StartObject();
}

void JsonTextBuilder::BeginObjectMember(const char* name)
{
    impl->writer.Key(name, static_cast<rapidjson::SizeType>(std::strlen(name)));
    impl->writer.StartObject();
}

void JsonTextBuilder::EndObject()
{
    impl->writer.EndObject();
}

void JsonTextBuilder::WriteMember(const char* name, const char* value)
{
    impl->writer.Key(name, static_cast<rapidjson::SizeType>(std::strlen(name)));
    impl->writer.String(value, static_cast<rapidjson::SizeType>(std::strlen(value)));
}

void JsonTextBuilder::WriteMember(const char* name, const AString& value)
{
    WriteMember(name, value.Data());
}

void JsonTextBuilder::WriteMember(const char* name, int32_t value)
{
    impl->writer.Key(name, static_cast<rapidjson::SizeType>(std::strlen(name)));
    impl->writer.Int(value);
}

void JsonTextBuilder::WriteMember(const char* name, bool value)
{
    impl->writer.Key(name, static_cast<rapidjson::SizeType>(std::strlen(name)));
    impl->writer.Bool(value);
}

const char* JsonTextBuilder::GetText()
{
    // GetString terminates the buffer without counting the terminator in its size.
    return impl->buffer.GetString();
}

}  // namespace Vesk
