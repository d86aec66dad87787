// Record <-> value conversion of a 20-field record with nested vectors and optionals, against
// nlohmann-json on the same record. Compare BM_Vesk* with BM_Nlohmann* of the same direction.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "foundation/binding/binding_manager.h"
#include "foundation/conversion/binding_conversion.h"
#include "foundation/conversion/field_converters.h"

namespace Bench {

struct Item {
    int32_t id = 0;
    std::string name;
    double weight = 0;
};

struct Record {
    int32_t f1 = 0;
    uint32_t f2 = 0;
    int64_t f3 = 0;
    uint64_t f4 = 0;
    double f5 = 0;
    float f6 = 0;
    bool f7 = false;
    std::string f8;
    std::string f9;
    int16_t f10 = 0;
    Item f11;
    std::vector<Item> f12;
    std::vector<int32_t> f13;
    std::vector<std::string> f14;
    std::optional<int32_t> f15;
    std::optional<Item> f16;
    std::optional<std::string> f17;
    uint8_t f18 = 0;
    std::string f19;
    double f20 = 0;
};

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Item, id, name, weight)

template <typename T>
void OptionalToJson(nlohmann::json& j, const char* key, const std::optional<T>& value) {
    j[key] = value ? nlohmann::json(*value) : nlohmann::json();
}
template <typename T>
void OptionalFromJson(const nlohmann::json& j, const char* key, std::optional<T>& value) {
    auto position = j.find(key);
    if (position != j.end() && !position->is_null()) {
        value = position->get<T>();
    }
}

void to_json(nlohmann::json& j, const Record& r) {
    j = nlohmann::json{{"f1", r.f1},   {"f2", r.f2},   {"f3", r.f3},   {"f4", r.f4},   {"f5", r.f5},
                       {"f6", r.f6},   {"f7", r.f7},   {"f8", r.f8},   {"f9", r.f9},   {"f10", r.f10},
                       {"f11", r.f11}, {"f12", r.f12}, {"f13", r.f13}, {"f14", r.f14}, {"f18", r.f18},
                       {"f19", r.f19}, {"f20", r.f20}};
    OptionalToJson(j, "f15", r.f15);
    OptionalToJson(j, "f16", r.f16);
    OptionalToJson(j, "f17", r.f17);
}

void from_json(const nlohmann::json& j, Record& r) {
    j.at("f1").get_to(r.f1);
    j.at("f2").get_to(r.f2);
    j.at("f3").get_to(r.f3);
    j.at("f4").get_to(r.f4);
    j.at("f5").get_to(r.f5);
    j.at("f6").get_to(r.f6);
    j.at("f7").get_to(r.f7);
    j.at("f8").get_to(r.f8);
    j.at("f9").get_to(r.f9);
    j.at("f10").get_to(r.f10);
    j.at("f11").get_to(r.f11);
    j.at("f12").get_to(r.f12);
    j.at("f13").get_to(r.f13);
    j.at("f14").get_to(r.f14);
    OptionalFromJson(j, "f15", r.f15);
    OptionalFromJson(j, "f16", r.f16);
    OptionalFromJson(j, "f17", r.f17);
    j.at("f18").get_to(r.f18);
    j.at("f19").get_to(r.f19);
    j.at("f20").get_to(r.f20);
}

Record MakeRecord() {
    Record r;
    r.f1 = -1;
    r.f2 = 2;
    r.f3 = -3000000000ll;
    r.f4 = 4000000000ull;
    r.f5 = 5.5;
    r.f6 = 6.25f;
    r.f7 = true;
    r.f8 = "eight";
    r.f9 = "a somewhat longer text for field nine";
    r.f10 = -10;
    r.f11 = {11, "eleven", 1.1};
    for (int i = 0; i < 8; ++i) {
        r.f12.push_back({i, "item" + std::to_string(i), i * 0.5});
        r.f13.push_back(i * 13);
        r.f14.push_back("word" + std::to_string(i));
    }
    r.f15 = 15;
    r.f16 = Item{16, "sixteen", 1.6};
    r.f18 = 18;
    r.f19 = "nineteen";
    r.f20 = 20.0;
    return r;
}

struct Registry {
    Registry() {
        using namespace Vesk;
        manager.DeclareType(sizeof(Item), "Item", StaticType::Id<Item>(), false)
            .AddField("id", &Item::id)
            .AddField("name", &Item::name)
            .AddField("weight", &Item::weight);
        manager.DeclareType(sizeof(Record), "Record", StaticType::Id<Record>(), false)
            .AddField("f1", &Record::f1).AddField("f2", &Record::f2).AddField("f3", &Record::f3)
            .AddField("f4", &Record::f4).AddField("f5", &Record::f5).AddField("f6", &Record::f6)
            .AddField("f7", &Record::f7).AddField("f8", &Record::f8).AddField("f9", &Record::f9)
            .AddField("f10", &Record::f10).AddField("f11", &Record::f11).AddField("f12", &Record::f12)
            .AddField("f13", &Record::f13).AddField("f14", &Record::f14).AddField("f15", &Record::f15)
            .AddField("f16", &Record::f16).AddField("f17", &Record::f17).AddField("f18", &Record::f18)
            .AddField("f19", &Record::f19).AddField("f20", &Record::f20);
        type = manager.FindType(StaticType::Id<Record>());
    }
    Vesk::BindingManager manager;
    const Vesk::BindingType* type = nullptr;
};

Registry& GetRegistry() {
    static Registry registry;
    return registry;
}

void BM_VeskToValue(benchmark::State& state) {
    Registry& registry = GetRegistry();
    const Record record = MakeRecord();
    for (auto _ : state) {
        Vesk::BindingResult result;
        Vesk::ConvertStructToBindingProperty(result, &record, registry.type, &registry.manager);
        benchmark::DoNotOptimize(result.ok);
    }
}
BENCHMARK(BM_VeskToValue);

void BM_NlohmannToJson(benchmark::State& state) {
    const Record record = MakeRecord();
    for (auto _ : state) {
        nlohmann::json j = record;
        benchmark::DoNotOptimize(j.size());
    }
}
BENCHMARK(BM_NlohmannToJson);

void BM_VeskFromValue(benchmark::State& state) {
    Registry& registry = GetRegistry();
    Vesk::BindingResult value;
    const Record source = MakeRecord();
    Vesk::ConvertStructToBindingProperty(value, &source, registry.type, &registry.manager);
    for (auto _ : state) {
        Record record;
        Vesk::BindingResult status;
        Vesk::AssignStructFromBindingProperty(status, &record, value.value, "<value>", registry.type,
                                              &registry.manager, 0);
        benchmark::DoNotOptimize(record.f1);
    }
}
BENCHMARK(BM_VeskFromValue);

void BM_NlohmannFromJson(benchmark::State& state) {
    const nlohmann::json j = MakeRecord();
    for (auto _ : state) {
        Record record = j.get<Record>();
        benchmark::DoNotOptimize(record.f1);
    }
}
BENCHMARK(BM_NlohmannFromJson);

}  // namespace Bench
