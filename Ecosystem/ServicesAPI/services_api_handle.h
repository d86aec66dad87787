// The handle of the process's services library that start-up hands to every plug-in: pointers to
// the library's parts (null where the library has none) and its update. Borrowed: the library
// and its parts live for the whole process. Light on purpose: every product plug-in includes it,
// and it needs no link to the library (MakeServicesApiHandle in Client/services_client.h fills it).
#pragma once

#include <functional>

namespace Vesk::ServicesAPI {
class ClientConfigProvider;
class GameSessionTokenSource;
class MessagingNotificationSource;
class PlayerAliasSource;
class SmogworxShoppe;
class SummonerTokenSource;
class TokenStore;
}  // namespace Vesk::ServicesAPI

namespace Vesk::Client {

struct ServicesApiHandle {
    ServicesAPI::ClientConfigProvider* configStore = nullptr;
    ServicesAPI::PlayerAliasSource* identityHolder = nullptr;
    ServicesAPI::TokenStore* playerSessionTokenHolder = nullptr;  // access, user-info, entitlements
    ServicesAPI::GameSessionTokenSource* gameSessionTokenHolder = nullptr;
    ServicesAPI::MessagingNotificationSource* messagingTable = nullptr;
    ServicesAPI::SummonerTokenSource* summonerTokens = nullptr;
    ServicesAPI::SmogworxShoppe* shoppe = nullptr;
    // Advances every part (token refreshes, request completions, configuration readiness).
    std::function<void()> update;
};

}  // namespace Vesk::Client
