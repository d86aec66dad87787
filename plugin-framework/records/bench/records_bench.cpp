// The same lobby records described with the kit (kit_records.cpp) and declared by hand with AddField
// chains and hand-written equalities (hand_records.cpp): declaring them all, converting a lobby to
// a value and back, and comparing two equal lobbies. The two record files are also the subjects of
// the compile-cost comparison (README).
#include <benchmark/benchmark.h>

#include "foundation/binding/binding_manager.h"
#include "foundation/conversion/binding_conversion.h"
#include "plugin-framework/records/bench/hand_records.h"
#include "plugin-framework/records/bench/kit_records.h"

namespace {

using namespace Vesk;
using namespace Vesk::Client::RecordsBench;

const std::vector<std::string> kTags = {"Plugins", "Plugin qzv-lobby"};

template <typename Lobby>
Lobby MakeLobby()
{
    Lobby lobby;
    lobby.partyId = "8f0b4e1c-58f4-4a3e-9b0e-2f6b1f0c9d11";
    lobby.partyType = "open";
    for (uint64_t index = 0; index < 5; ++index) {
        auto& member = lobby.members.emplace_back();
        member.summonerId = 1000 + index;
        member.summonerName = "Summoner " + std::to_string(index);
        member.puuid = "puuid-" + std::to_string(index);
        member.firstPositionPreference = "TOP";
        member.secondPositionPreference = "FILL";
        member.memberData = std::unordered_map<std::string, std::string>{{"a", "1"}, {"b", "2"}};
        member.playerSlots.resize(2);
        member.playerSlots[0].perks = "{\"perkIds\":[8005,9111,9104,8299,8473,8242]}";
    }
    lobby.localMember = lobby.members[0];
    lobby.invitations.resize(3);
    lobby.gameConfig.allowablePremadeSizes = {1, 2, 3, 4, 5};
    lobby.gameConfig.gameMode = "CLASSIC";
    lobby.restrictions.emplace();
    lobby.mucJwtDto.jwt = std::string(400, 'j');
    lobby.scarcePositions = {"SUPPORT"};
    return lobby;
}

void BM_DeclareKit(benchmark::State& state)
{
    for (auto _ : state) {
        BindingManager manager;
        Kit::DeclareBenchRecords(manager, "QzvLobby", kTags);
        benchmark::DoNotOptimize(manager.FindTypeByName("QzvLobbyLobbyDto"));
    }
}
BENCHMARK(BM_DeclareKit);

void BM_DeclareHand(benchmark::State& state)
{
    for (auto _ : state) {
        BindingManager manager;
        Hand::DeclareBenchRecords(manager, "QzvLobby", kTags);
        benchmark::DoNotOptimize(manager.FindTypeByName("QzvLobbyLobbyDto"));
    }
}
BENCHMARK(BM_DeclareHand);

void BM_RoundTripKit(benchmark::State& state)
{
    const Kit::LobbyDto lobby = MakeLobby<Kit::LobbyDto>();
    for (auto _ : state) {
        const BindingProperty value = Client::Records::ToBindingProperty(lobby);
        MaybeType<Failure, Kit::LobbyDto> back = Client::Records::FromBindingProperty<Kit::LobbyDto>(value);
        benchmark::DoNotOptimize(back.IsFailed());
    }
}
BENCHMARK(BM_RoundTripKit);

void BM_RoundTripHand(benchmark::State& state)
{
    BindingManager manager;
    Hand::DeclareBenchRecords(manager, "QzvLobby", kTags);
    const BindingType* declaration = manager.FindType(StaticType::Id<Hand::LobbyDto>());
    const Hand::LobbyDto lobby = MakeLobby<Hand::LobbyDto>();
    for (auto _ : state) {
        BindingResult value;
        ConvertStructToBindingProperty(value, &lobby, declaration, &manager);
        Hand::LobbyDto back;
        BindingResult status;
        AssignStructFromBindingProperty(status, &back, value.value, "LobbyDto", declaration, &manager, 0);
        benchmark::DoNotOptimize(status.ok);
    }
}
BENCHMARK(BM_RoundTripHand);

void BM_EqualKit(benchmark::State& state)
{
    const Kit::LobbyDto lobby = MakeLobby<Kit::LobbyDto>();
    const Kit::LobbyDto copy = lobby;
    for (auto _ : state)
        benchmark::DoNotOptimize(lobby == copy);
}
BENCHMARK(BM_EqualKit);

void BM_EqualHand(benchmark::State& state)
{
    const Hand::LobbyDto lobby = MakeLobby<Hand::LobbyDto>();
    const Hand::LobbyDto copy = lobby;
    for (auto _ : state)
        benchmark::DoNotOptimize(lobby == copy);
}
BENCHMARK(BM_EqualHand);

}  // namespace
