#include "modules/utilities/legacy_exception_codes.h"

#include <string_view>
#include <utility>

namespace Vesk::Client {

namespace {

constexpr std::string_view kPackagePrefix = "vaz.izevireva.zireveda.vizu.";

constexpr std::pair<std::string_view, uint16_t> kExceptionCodes[] = {
    {"UserBannedException", 401},
    {"IncorrectPasswordException", 403},
    {"GameNotFoundException", 404},
    {"GameNameNotUniqueException", 409},
    {"PlayerAlreadyInGameException", 430},
    {"TeamFullException", 431},
    {"GameFullException", 432},
    {"NotEnoughPlayersException", 433},
    {"TooManyPlayersException", 434},
    {"GameModeNotSupportedException", 435},
    {"GameStartChampionSelectionException", 436},
    {"InvalidCustomGameNameException", 437},
    {"GameVersionMismatchException", 438},
    {"InvalidGameStateException", 530},
    {"StaleGameVersionException", 531},
    {"GameStartUnbalancedTeamsException", 532},
    {"GameNotDraftModeTurnException", 533},
};

const std::string kHiddenName = "HIDDEN";

}  // namespace

uint16_t JqzxExceptionToErrorCode(std::string text) {
    const size_t prefix = text.find(kPackagePrefix);
    if (prefix != std::string::npos)
        text.erase(0, prefix + kPackagePrefix.size());
    for (const auto& [name, code] : kExceptionCodes) {
        if (text.find(name) != std::string::npos)
            return code;
    }
    return 500;
}

bool IsNameVisibilityHidden(const std::string& text) {
    return text == kHiddenName;
}

}  // namespace Vesk::Client
