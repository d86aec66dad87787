// AMF3 throughput of the reader and writer on two payloads: a message of 100 objects (the shape of
// a service reply listing records) and a tree of about 100 KB. The bytes of both are also written
// to files (AMF_BENCH_OUT, default /tmp) so the npm codec's script measures the same bytes; see
// run_amf_bench.sh, which alternates the two and prints the ratios.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>

#include "legacy/amf/amf_reader.h"
#include "legacy/amf/amf_writer.h"

namespace Vesk::AMF {
namespace {

// Objects of one dynamic anonymous class (the form the npm codec reads).
Amf3Item Record(const SharedTraits& traits, int i)
{
    Amf3Item item = MakeAmf3Object(traits);
    auto& members = item.AsObject()->dynamicMembers;
    members["id"] = Amf3Item::Integer(i);
    members["name"] = MakeAmf3String("record number " + std::to_string(i));
    members["score"] = Amf3Item::Double(i * 1.5);
    members["active"] = Amf3Item(i % 2 ? Amf3Type::True : Amf3Type::False);
    members["owner"] = MakeAmf3String("owner-" + std::to_string(i % 7));
    Amf3Item tags = MakeAmf3Array(3);
    for (size_t k = 0; k < 3; ++k)
        tags.AsArray()->dense[k] = MakeAmf3String("tag" + std::to_string((i + static_cast<int>(k)) % 11));
    members["tags"] = tags;
    return item;
}

Amf3Item HundredObjects()
{
    auto traits = std::make_shared<Amf3Traits>();
    traits->dynamic = true;
    Amf3Item list = MakeAmf3Array(100);
    for (int i = 0; i < 100; ++i)
        list.AsArray()->dense[static_cast<size_t>(i)] = Record(traits, i);
    return list;
}

Amf3Item Tree(int depth, int& counter)
{
    auto traits = std::make_shared<Amf3Traits>();
    traits->dynamic = true;
    Amf3Item node = MakeAmf3Object(traits);
    auto& members = node.AsObject()->dynamicMembers;
    members["label"] = MakeAmf3String("node " + std::to_string(counter++) + " of the hundred kilobyte tree");
    members["value"] = Amf3Item::Double(counter * 0.25);
    members["count"] = Amf3Item::Integer(counter);
    if (depth > 0) {
        Amf3Item children = MakeAmf3Array(4);
        for (size_t k = 0; k < 4; ++k)
            children.AsArray()->dense[k] = Tree(depth - 1, counter);
        members["children"] = children;
    }
    return node;
}

std::vector<uint8_t> Write(const Amf3Item& item)
{
    AmfWriter writer;
    writer.WriteAmf3(item);
    return writer.TakeOutput();
}

const Amf3Item& Payload(int which)
{
    static const Amf3Item objects = HundredObjects();
    static const Amf3Item tree = [] {
        int counter = 0;
        return Tree(5, counter);  // 1365 nodes, about 100 KB
    }();
    return which == 0 ? objects : tree;
}

void SaveBytes()
{
    const char* directory = std::getenv("AMF_BENCH_OUT");
    const std::string base = directory ? directory : "/tmp";
    for (int which = 0; which < 2; ++which) {
        const auto bytes = Write(Payload(which));
        std::ofstream(base + (which == 0 ? "/amf_bench_objects.bin" : "/amf_bench_tree.bin"), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
}

void BM_Amf3Write(benchmark::State& state)
{
    const Amf3Item& item = Payload(static_cast<int>(state.range(0)));
    size_t size = 0;
    for (auto _ : state) {
        AmfWriter writer;
        writer.WriteAmf3(item);
        size = writer.Output().size();
        benchmark::DoNotOptimize(writer.Output().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.counters["bytes"] = static_cast<double>(size);
}

void BM_Amf3Read(benchmark::State& state)
{
    static bool saved = (SaveBytes(), true);
    (void)saved;
    const auto bytes = Write(Payload(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        AmfReader reader(bytes.data(), bytes.size());
        Amf3Item item = reader.ReadAmf3();
        benchmark::DoNotOptimize(item);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.counters["bytes"] = static_cast<double>(bytes.size());
}

BENCHMARK(BM_Amf3Read)->Arg(0)->Arg(1)->ArgName("objects0_tree1");
BENCHMARK(BM_Amf3Write)->Arg(0)->Arg(1)->ArgName("objects0_tree1");

}  // namespace
}  // namespace Vesk::AMF
