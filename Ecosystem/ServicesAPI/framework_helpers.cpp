#include "Ecosystem/ServicesAPI/framework_helpers.h"

#include "foundation/logging/format.h"

namespace Vesk::ServicesAPI {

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
