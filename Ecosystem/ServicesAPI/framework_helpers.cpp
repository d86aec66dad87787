#include "Ecosystem/ServicesAPI/framework_helpers.h"

#include "foundation/logging/format.h"

namespace Vesk::ServicesAPI {

std::string PercentEncode(std::string_view text)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            encoded.push_back(c);
        } else {
            encoded.push_back('%');
            encoded.push_back(kDigits[byte >> 4]);
            encoded.push_back(kDigits[byte & 0xF]);
        }
    }
    return encoded;
}

void AppendQueryParameter(std::string& url, std::string_view name, std::string_view value)
{
    url.push_back(url.find('?') == std::string::npos ? '?' : '&');
    url.append(name);
    url.push_back('=');
    url.append(PercentEncode(value));
}

std::string FormatStdString1(const char* format, const char* value)
{
    return FormatStdString(format, value != nullptr ? value : "(null)");
}

Failure TemplateFailure1(const char* format, const char* value)
{
    return Failure(format, value != nullptr ? value : "(null)");
}

Failure& AddDetail(Failure& failure, const char* name, std::string value)
{
    failure.GetDetailMap()[name] = FailureDetail(std::move(value));
    return failure;
}

}  // namespace Vesk::ServicesAPI
