// BindingProperty against RapidJSON's Document on the same work: build a structure of 10 000
// members with nested collections, deep-copy it into another document, look members up, compare.
// At exit the ratios (this value's time / RapidJSON's time) are printed.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "foundation/values/binding_property.h"

namespace {

constexpr int kMembers = 10000;
constexpr int kLookups = 1000;

std::vector<std::string> MemberNames() {
    std::vector<std::string> names;
    names.reserve(kMembers);
    // Inserted in a scrambled order so that neither side gets sorted input for free.
    for (int i = 0; i < kMembers; ++i) names.push_back("member_" + std::to_string((i * 7919) % kMembers));
    return names;
}

const std::vector<std::string>& Names() {
    static const std::vector<std::string> names = MemberNames();
    return names;
}

// Nanoseconds per iteration of each benchmark, for the ratio table printed at exit.
struct Timings {
    std::map<std::string, double> nanoseconds;
    ~Timings() {
        const char* operations[] = {"Build", "DeepCopy", "Lookup", "Compare"};
        std::printf("\nRatio BindingProperty / RapidJSON (below 1 means faster):\n");
        for (const char* operation : operations) {
            auto ours = nanoseconds.find(std::string("Vesk_") + operation);
            auto theirs = nanoseconds.find(std::string("RapidJson_") + operation);
            if (ours == nanoseconds.end() || theirs == nanoseconds.end() || theirs->second == 0) continue;
            std::printf("  %-9s %8.3f  (%.0f ns vs %.0f ns)\n", operation, ours->second / theirs->second,
                        ours->second, theirs->second);
        }
    }
};
Timings timings;

class Stopwatch {
public:
    explicit Stopwatch(const char* name) : name(name), start(std::chrono::steady_clock::now()) {}
    void Finish(benchmark::State& state) {
        double elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        if (state.iterations() > 0) timings.nanoseconds[name] = elapsed / static_cast<double>(state.iterations());
    }

private:
    const char* name;
    std::chrono::steady_clock::time_point start;
};

void BuildVesk(Vesk::BindingProperty& root) {
    root.MakeStructure();
    for (int i = 0; i < kMembers; ++i) {
        Vesk::BindingProperty& member = root[Names()[i]];
        member["id"].SetSigned(i);
        member["name"].SetString(Names()[i]);
        member["score"].SetFloat(i * 0.5);
        Vesk::BindingProperty& tags = member["tags"];
        tags.MakeCollection();
        tags.ReserveCollection(3);
        tags.AppendElement().SetString("alpha");
        tags.AppendElement().SetUnsigned(static_cast<uint64_t>(i));
        tags.AppendElement()["nested"].SetBool(i % 2 == 0);
    }
}

void BuildRapidJson(rapidjson::Document& document) {
    auto& allocator = document.GetAllocator();
    document.SetObject();
    for (int i = 0; i < kMembers; ++i) {
        rapidjson::Value member(rapidjson::kObjectType);
        member.AddMember("id", rapidjson::Value(static_cast<int64_t>(i)), allocator);
        member.AddMember("name", rapidjson::Value(Names()[i].c_str(), allocator), allocator);
        member.AddMember("score", rapidjson::Value(i * 0.5), allocator);
        rapidjson::Value tags(rapidjson::kArrayType);
        tags.Reserve(3, allocator);
        tags.PushBack(rapidjson::Value("alpha", allocator), allocator);
        tags.PushBack(rapidjson::Value(static_cast<uint64_t>(i)), allocator);
        rapidjson::Value nested(rapidjson::kObjectType);
        nested.AddMember("nested", rapidjson::Value(i % 2 == 0), allocator);
        tags.PushBack(nested, allocator);
        member.AddMember("tags", tags, allocator);
        document.AddMember(rapidjson::Value(Names()[i].c_str(), allocator), member, allocator);
    }
}

void Vesk_Build(benchmark::State& state) {
    Stopwatch watch("Vesk_Build");
    for (auto _ : state) {
        Vesk::BindingProperty root;
        BuildVesk(root);
        benchmark::DoNotOptimize(root);
    }
    watch.Finish(state);
}

void RapidJson_Build(benchmark::State& state) {
    Stopwatch watch("RapidJson_Build");
    for (auto _ : state) {
        rapidjson::Document document;
        BuildRapidJson(document);
        benchmark::DoNotOptimize(document);
    }
    watch.Finish(state);
}

void Vesk_DeepCopy(benchmark::State& state) {
    Vesk::BindingProperty source;
    BuildVesk(source);
    Stopwatch watch("Vesk_DeepCopy");
    for (auto _ : state) {
        Vesk::BindingProperty copy(source);  // a new root: every text re-interned in its document
        benchmark::DoNotOptimize(copy);
    }
    watch.Finish(state);
}

void RapidJson_DeepCopy(benchmark::State& state) {
    rapidjson::Document source;
    BuildRapidJson(source);
    Stopwatch watch("RapidJson_DeepCopy");
    for (auto _ : state) {
        rapidjson::Document copy;
        copy.CopyFrom(source, copy.GetAllocator());
        benchmark::DoNotOptimize(copy);
    }
    watch.Finish(state);
}

void Vesk_Lookup(benchmark::State& state) {
    Vesk::BindingProperty source;
    BuildVesk(source);
    Stopwatch watch("Vesk_Lookup");
    for (auto _ : state) {
        int64_t sum = 0;
        for (int i = 0; i < kMembers; i += kMembers / kLookups) {
            sum += source.GetMember(Names()[i]).GetMember("id").GetSignedOr(0);
        }
        benchmark::DoNotOptimize(sum);
    }
    watch.Finish(state);
}

void RapidJson_Lookup(benchmark::State& state) {
    rapidjson::Document source;
    BuildRapidJson(source);
    Stopwatch watch("RapidJson_Lookup");
    for (auto _ : state) {
        int64_t sum = 0;
        for (int i = 0; i < kMembers; i += kMembers / kLookups) {
            auto member = source.FindMember(Names()[i].c_str());
            auto id = member->value.FindMember("id");
            sum += id->value.GetInt64();
        }
        benchmark::DoNotOptimize(sum);
    }
    watch.Finish(state);
}

void Vesk_Compare(benchmark::State& state) {
    Vesk::BindingProperty a;
    BuildVesk(a);
    Vesk::BindingProperty b(a);
    Stopwatch watch("Vesk_Compare");
    for (auto _ : state) {
        bool equal = a == b;
        benchmark::DoNotOptimize(equal);
    }
    watch.Finish(state);
}

void RapidJson_Compare(benchmark::State& state) {
    rapidjson::Document a;
    BuildRapidJson(a);
    rapidjson::Document b;
    b.CopyFrom(a, b.GetAllocator());
    Stopwatch watch("RapidJson_Compare");
    for (auto _ : state) {
        bool equal = a == b;
        benchmark::DoNotOptimize(equal);
    }
    watch.Finish(state);
}

BENCHMARK(Vesk_Build)->Unit(benchmark::kMicrosecond);
BENCHMARK(RapidJson_Build)->Unit(benchmark::kMicrosecond);
BENCHMARK(Vesk_DeepCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(RapidJson_DeepCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(Vesk_Lookup)->Unit(benchmark::kMicrosecond);
BENCHMARK(RapidJson_Lookup)->Unit(benchmark::kMicrosecond);
BENCHMARK(Vesk_Compare)->Unit(benchmark::kMicrosecond);
BENCHMARK(RapidJson_Compare)->Unit(benchmark::kMicrosecond);

}  // namespace
