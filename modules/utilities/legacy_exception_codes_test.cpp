#include "modules/utilities/legacy_exception_codes.h"

#include <gtest/gtest.h>

namespace Vesk::Client {
namespace {

TEST(LegacyExceptionCodesTest, ClassNamesGiveTheirCodes) {
    struct Row {
        const char* text;
        uint16_t code;
    };
    const Row rows[] = {
        {"vaz.izevireva.zireveda.vizu.UserBannedException", 401},
        {"vaz.izevireva.zireveda.vizu.IncorrectPasswordException", 403},
        {"vaz.izevireva.zireveda.vizu.GameNotFoundException: no game 12", 404},
        {"vaz.izevireva.zireveda.vizu.GameNameNotUniqueException", 409},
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
        // The first row named wins; only the text after the package prefix counts.
        {"TeamFullException caused by UserBannedException", 401},
        {"GameFullException at vaz.izevireva.zireveda.vizu.TeamFullException", 431},
        {"gamenotfoundexception", 500},
        {"", 500},
        {"SomethingElseException", 500},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(JqzxExceptionToErrorCode(row.text), row.code);
    }
}

TEST(LegacyExceptionCodesTest, HiddenNameIsExact) {
    const std::pair<const char*, bool> rows[] = {
        {"HIDDEN", true}, {"hidden", false}, {"HIDDEN ", false}, {"", false}, {"VISIBLE", false}};
    for (const auto& [text, hidden] : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(IsNameVisibilityHidden(text), hidden);
    }
    EXPECT_FALSE(IsNameVisibilityHidden(std::string("HIDDEN\0", 7)));
}

}  // namespace
}  // namespace Vesk::Client
