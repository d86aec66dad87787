#include "Ecosystem/ServicesAPI/Session/token_store.h"

#include "foundation/encodings.h"
#include "remoting/formats/json_conversion.h"

namespace Vesk::ServicesAPI {

std::optional<BindingProperty> DecodeJwtClaims(const std::string& token)
{
    const size_t first = token.find('.');
    if (first == std::string::npos)
        return std::nullopt;
    const size_t second = token.find('.', first + 1);
    if (second == std::string::npos || second == first + 1)
        return std::nullopt;
    std::optional<std::string> decoded = Base64UrlDecode(std::string_view(token).substr(first + 1, second - first - 1));
    if (!decoded || decoded->empty())
        return std::nullopt;
    BindingResult parsed = ParseJsonToBindingProperty(*decoded);
    if (!parsed.ok)
        return std::nullopt;
    return std::move(parsed.value);
}

bool TokenStore::Initialize()
{
    if (accessObserver == 0)
        accessObserver = accessToken.AddObserver([this](const OptionalText& token, uint32_t) { ExtractPuuid(token); });
    return true;
}

void TokenStore::ExtractPuuid(const OptionalText& token)
{
    if (!token) {
        // Signed out: the previous player's PUUID must not be used for the next one.
        if (puuid.Get())
            puuid.Set(std::nullopt);
        return;
    }
    std::optional<BindingProperty> claims = DecodeJwtClaims(*token);
    if (!claims)
        return;
    static const std::string kNone;
    const std::string& sub = claims->GetMember("sub").GetStringOr(kNone);
    if (!sub.empty())
        puuid.Set(sub);
}

}  // namespace Vesk::ServicesAPI
