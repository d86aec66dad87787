// JSON text -> native record for a large store-like response and a 1 MB envelope with a free-form
// member, through the services path (parse to BindingProperty, then ConvertFromBindingProperty),
// against RapidJSON filling the same structs straight from its document and nlohmann-json's
// from_json; and one promise pass with 10, 1 000 and 10 000 long-pending promises. Repetitions of
// ours and the peers are interleaved; the end prints ours / peer (median) with the spread.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "Ecosystem/ServicesAPI/promises.h"
#include "Ecosystem/ServicesAPI/record_conversion.h"
#include "foundation/binding/binding_manager.h"

namespace Bench {

using namespace Vesk;
using namespace Vesk::ServicesAPI;

struct Price {
    AString currency;
    int64_t amount = 0;
};

struct Entry {
    AString id;
    AString name;
    int64_t createdMs = 0;
    int32_t quantity = 0;
    bool active = false;
    double weight = 0;
    Array<AString> tags;
    Array<Price> prices;
    VectorMap<AString, AString> labels;
};

struct StoreResponse {
    AString storeId;
    AString name;
    Array<Entry> entries;
};

struct Envelope {
    AString status;
    BindingProperty data;
};

void Declare(BindingManager& manager)
{
    auto price = manager.DeclareType(sizeof(Price), "Price", StaticType::Id<Price>(), false);
    AddServicesField(price, "currency", &Price::currency);
    AddServicesField(price, "amount", &Price::amount);
    auto entry = manager.DeclareType(sizeof(Entry), "Entry", StaticType::Id<Entry>(), false);
    AddServicesField(entry, "id", &Entry::id);
    AddServicesField(entry, "name", &Entry::name);
    AddServicesField(entry, "createdMs", &Entry::createdMs);
    AddServicesField(entry, "quantity", &Entry::quantity);
    AddServicesField(entry, "active", &Entry::active);
    AddServicesField(entry, "weight", &Entry::weight);
    AddServicesField(entry, "tags", &Entry::tags);
    AddServicesField(entry, "prices", &Entry::prices);
    AddServicesField(entry, "labels", &Entry::labels);
    auto store = manager.DeclareType(sizeof(StoreResponse), "StoreResponse", StaticType::Id<StoreResponse>(), false);
    AddServicesField(store, "storeId", &StoreResponse::storeId);
    AddServicesField(store, "name", &StoreResponse::name);
    AddServicesField(store, "entries", &StoreResponse::entries);
    auto envelope = manager.DeclareType(sizeof(Envelope), "Envelope", StaticType::Id<Envelope>(), false);
    AddServicesField(envelope, "status", &Envelope::status);
    AddServicesField(envelope, "data", &Envelope::data);
}

std::string StoreJson(int entries)
{
    std::string text = "{\"storeId\":\"store-1\",\"name\":\"Main store\",\"entries\":[";
    for (int i = 0; i < entries; ++i) {
        if (i > 0)
            text += ',';
        const std::string n = std::to_string(i);
        text += "{\"id\":\"item-" + n + "-5f3c2a9e\",\"name\":\"Item number " + n + "\",\"createdMs\":" +
                std::to_string(1700000000000LL + i) + ",\"quantity\":" + std::to_string(i % 7) +
                ",\"active\":" + (i % 2 ? "true" : "false") + ",\"weight\":" + std::to_string(i * 0.25) +
                ",\"tags\":[\"new\",\"sale\",\"t" + n + "\"],\"prices\":[{\"currency\":\"RP\",\"amount\":" +
                std::to_string(975 + i) + "},{\"currency\":\"IP\",\"amount\":" + std::to_string(6300 + i) +
                "}],\"labels\":{\"category\":\"skin\",\"rarity\":\"epic\",\"slot\":\"s" + n + "\"}}";
    }
    return text + "]}";
}

std::string EnvelopeJson(size_t bytes)
{
    std::string text = "{\"status\":\"ok\",\"data\":{\"items\":[";
    for (int i = 0; text.size() < bytes; ++i) {
        if (i > 0)
            text += ',';
        text += "{\"itemId\":" + std::to_string(i) + ",\"inventoryType\":\"CHAMPION_SKIN\",\"owned\":true," +
                "\"purchaseDate\":\"2026-01-0" + std::to_string(i % 9 + 1) + "T10:00:00Z\",\"ownershipType\":\"OWNED\"," +
                "\"payload\":{\"level\":" + std::to_string(i % 30) + ",\"xp\":" + std::to_string(i * 13) + "}}";
    }
    return text + "]}}";
}

// --- RapidJSON straight into the structs ------------------------------------------------------

AString RapidText(const rapidjson::Value& object, const char* key)
{
    auto member = object.FindMember(key);
    if (member == object.MemberEnd() || !member->value.IsString())
        return AString();
    return AString(member->value.GetString(), member->value.GetStringLength());
}

int64_t RapidInt(const rapidjson::Value& object, const char* key)
{
    auto member = object.FindMember(key);
    return member != object.MemberEnd() && member->value.IsInt64() ? member->value.GetInt64() : 0;
}

bool RapidStore(const std::string& json, StoreResponse& out)
{
    rapidjson::Document document;
    document.Parse(json.c_str(), json.size());
    if (document.HasParseError() || !document.IsObject())
        return false;
    out.storeId = RapidText(document, "storeId");
    out.name = RapidText(document, "name");
    auto entries = document.FindMember("entries");
    if (entries == document.MemberEnd() || !entries->value.IsArray())
        return false;
    out.entries.clear();
    out.entries.resize(entries->value.Size());
    size_t index = 0;
    for (const rapidjson::Value& item : entries->value.GetArray()) {
        Entry& entry = out.entries[index++];
        entry.id = RapidText(item, "id");
        entry.name = RapidText(item, "name");
        entry.createdMs = RapidInt(item, "createdMs");
        entry.quantity = static_cast<int32_t>(RapidInt(item, "quantity"));
        auto active = item.FindMember("active");
        entry.active = active != item.MemberEnd() && active->value.IsBool() && active->value.GetBool();
        auto weight = item.FindMember("weight");
        entry.weight = weight != item.MemberEnd() && weight->value.IsNumber() ? weight->value.GetDouble() : 0;
        auto tags = item.FindMember("tags");
        if (tags != item.MemberEnd() && tags->value.IsArray()) {
            for (const rapidjson::Value& tag : tags->value.GetArray())
                entry.tags.emplace_back(tag.GetString(), tag.GetStringLength());
        }
        auto prices = item.FindMember("prices");
        if (prices != item.MemberEnd() && prices->value.IsArray()) {
            for (const rapidjson::Value& price : prices->value.GetArray())
                entry.prices.push_back(Price{RapidText(price, "currency"), RapidInt(price, "amount")});
        }
        auto labels = item.FindMember("labels");
        if (labels != item.MemberEnd() && labels->value.IsObject()) {
            for (const auto& label : labels->value.GetObject())
                entry.labels[std::string_view(label.name.GetString(), label.name.GetStringLength())] =
                    AString(label.value.GetString(), label.value.GetStringLength());
        }
    }
    return true;
}

// The RapidJSON peer keeps the free-form member as its own document.
struct RapidEnvelope {
    AString status;
    rapidjson::Document data;
};

bool RapidEnvelopeRead(const std::string& json, RapidEnvelope& out)
{
    rapidjson::Document document;
    document.Parse(json.c_str(), json.size());
    if (document.HasParseError() || !document.IsObject())
        return false;
    out.status = RapidText(document, "status");
    auto data = document.FindMember("data");
    if (data != document.MemberEnd())
        out.data.CopyFrom(data->value, out.data.GetAllocator());
    return true;
}

// --- nlohmann from_json into the same structs -------------------------------------------------

AString NlohmannText(const nlohmann::json& object, const char* key)
{
    auto member = object.find(key);
    if (member == object.end() || !member->is_string())
        return AString();
    const auto& text = member->get_ref<const std::string&>();
    return AString(text.data(), static_cast<uint32_t>(text.size()));
}

void from_json(const nlohmann::json& j, Price& price)
{
    price.currency = NlohmannText(j, "currency");
    price.amount = j.value("amount", int64_t{0});
}

void from_json(const nlohmann::json& j, Entry& entry)
{
    entry.id = NlohmannText(j, "id");
    entry.name = NlohmannText(j, "name");
    entry.createdMs = j.value("createdMs", int64_t{0});
    entry.quantity = j.value("quantity", 0);
    entry.active = j.value("active", false);
    entry.weight = j.value("weight", 0.0);
    for (const auto& tag : j.at("tags")) {
        const auto& text = tag.get_ref<const std::string&>();
        entry.tags.emplace_back(text.data(), static_cast<uint32_t>(text.size()));
    }
    for (const auto& price : j.at("prices"))
        entry.prices.push_back(price.get<Price>());
    for (const auto& [key, value] : j.at("labels").items()) {
        const auto& text = value.get_ref<const std::string&>();
        entry.labels[key] = AString(text.data(), static_cast<uint32_t>(text.size()));
    }
}

void from_json(const nlohmann::json& j, StoreResponse& store)
{
    store.storeId = NlohmannText(j, "storeId");
    store.name = NlohmannText(j, "name");
    const auto& entries = j.at("entries");
    store.entries.resize(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        from_json(entries[i], store.entries[i]);
}

struct NlohmannEnvelope {
    AString status;
    nlohmann::json data;
};

// --- benchmarks -------------------------------------------------------------------------------

struct Fixture {
    Fixture()
    {
        Declare(manager);
        store = StoreJson(600);
        envelope = EnvelopeJson(1 << 20);
    }
    BindingManager manager;
    std::string store;
    std::string envelope;
};

Fixture& Data()
{
    static Fixture fixture;
    return fixture;
}

void BM_Store_Ours(benchmark::State& state)
{
    for (auto _ : state) {
        StoreResponse out;
        if (!DecodeJsonResponse(Data().store, out, Data().manager))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Data().store.size()));
}
void BM_Store_RapidJsonDirect(benchmark::State& state)
{
    for (auto _ : state) {
        StoreResponse out;
        if (!RapidStore(Data().store, out))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Data().store.size()));
}
void BM_Store_Nlohmann(benchmark::State& state)
{
    for (auto _ : state) {
        StoreResponse out = nlohmann::json::parse(Data().store).get<StoreResponse>();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Data().store.size()));
}
void BM_Envelope_Ours(benchmark::State& state)
{
    for (auto _ : state) {
        Envelope out;
        if (!DecodeJsonResponse(Data().envelope, out, Data().manager))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Data().envelope.size()));
}
void BM_Envelope_RapidJsonDirect(benchmark::State& state)
{
    for (auto _ : state) {
        RapidEnvelope out;
        if (!RapidEnvelopeRead(Data().envelope, out))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Data().envelope.size()));
}
void BM_Envelope_Nlohmann(benchmark::State& state)
{
    for (auto _ : state) {
        nlohmann::json parsed = nlohmann::json::parse(Data().envelope);
        NlohmannEnvelope out{NlohmannText(parsed, "status"), std::move(parsed["data"])};
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Data().envelope.size()));
}

// One pass that runs one settled step while `pending` promises wait.
void BM_ProcessPass(benchmark::State& state)
{
    PromiseRegistry registry;
    PromiseContext context;
    for (int64_t i = 0; i < state.range(0); ++i)
        context.CreatePromise<int>();
    int ran = 0;
    for (auto _ : state) {
        Promise<int>* promise = context.CreatePromise<int>();
        promise->Then([&ran](int& value) { ran += value; });
        promise->Resolve(1);
        context.Process(true);
    }
    benchmark::DoNotOptimize(ran);
    context.CancelAll();
}

BENCHMARK(BM_Store_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Store_RapidJsonDirect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Store_Nlohmann)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Envelope_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Envelope_RapidJsonDirect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Envelope_Nlohmann)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProcessPass)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kNanosecond);

// Keeps every repetition's time per benchmark for the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times[run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args)]
                    .push_back(run.GetAdjustedRealTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatio(const char* label, const std::string& ours, const std::string& peer)
    {
        auto& a = times[ours];
        auto& b = times[peer];
        if (a.empty() || b.empty())
            return;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        std::printf("%-40s %6.2f  (spread %.2f .. %.2f, %zu runs each)\n", label, a[a.size() / 2] / b[b.size() / 2],
                    a.front() / b.back(), a.back() / b.front(), a.size());
    }

    std::map<std::string, std::vector<double>> times;
};

}  // namespace Bench

int main(int argc, char** argv)
{
    std::vector<char*> arguments(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    arguments.push_back(repetitions.data());
    arguments.push_back(interleave.data());
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    Bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nours / peer (median; spread = fastest/slowest .. slowest/fastest)\n");
    reporter.PrintRatio("store response / RapidJSON direct", "BM_Store_Ours", "BM_Store_RapidJsonDirect");
    reporter.PrintRatio("store response / nlohmann from_json", "BM_Store_Ours", "BM_Store_Nlohmann");
    reporter.PrintRatio("1 MB envelope / RapidJSON direct", "BM_Envelope_Ours", "BM_Envelope_RapidJsonDirect");
    reporter.PrintRatio("1 MB envelope / nlohmann", "BM_Envelope_Ours", "BM_Envelope_Nlohmann");
    reporter.PrintRatio("pass, 1 000 / 10 pending", "BM_ProcessPass/1000", "BM_ProcessPass/10");
    reporter.PrintRatio("pass, 10 000 / 10 pending", "BM_ProcessPass/10000", "BM_ProcessPass/10");
    benchmark::Shutdown();
    return 0;
}
