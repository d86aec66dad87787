// MessagePack encoding and decoding of BindingProperty values against msgpack-c's object model
// (msgpack::pack of a msgpack::object, msgpack::unpack into one) on the same bytes: a 1 MB payload
// of mixed records and a deeply nested value. At exit the ratios (this code's CPU time / msgpack-c's
// CPU time) and the throughput are printed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <msgpack.hpp>
#include <string>
#include <vector>

#include "foundation/values/binding_property.h"
#include "foundation/values/message_pack_reader.h"
#include "foundation/values/message_pack_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kPayloadBytes = 1 << 20;
constexpr int kDeepLevels = 4000;  // each level is an array and a map: 8000 containers

struct Timings {
    std::map<std::string, double> nanoseconds;
    std::map<std::string, size_t> bytes;
    ~Timings() {
        const char* operations[] = {"EncodeMixed", "DecodeMixed", "EncodeDeep", "DecodeDeep"};
        std::printf("\nRatio MessagePack reader/writer / msgpack-c object model (below 1 means faster):\n");
        for (const char* operation : operations) {
            auto ours = nanoseconds.find(std::string("Vesk_") + operation);
            auto theirs = nanoseconds.find(std::string("MsgpackC_") + operation);
            if (ours == nanoseconds.end() || theirs == nanoseconds.end() || theirs->second == 0) continue;
            double megabytes = static_cast<double>(bytes[operation]) / 1e6;
            std::printf("  %-12s %7.3f  (%.0f us = %.0f MB/s vs %.0f us = %.0f MB/s)\n", operation,
                        ours->second / theirs->second, ours->second / 1e3, megabytes / (ours->second / 1e9),
                        theirs->second / 1e3, megabytes / (theirs->second / 1e9));
        }
    }
};
Timings timings;

// Thread CPU time, so that other work on a shared machine does not skew the ratios.
double ThreadCpuNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

class Stopwatch {
public:
    explicit Stopwatch(const char* name) : name(name), start(ThreadCpuNanoseconds()) {}
    void Finish(benchmark::State& state) {
        double elapsed = ThreadCpuNanoseconds() - start;
        if (state.iterations() > 0) timings.nanoseconds[name] = elapsed / static_cast<double>(state.iterations());
    }

private:
    const char* name;
    double start;
};

void AddRecord(Vesk::BindingProperty& record, int i) {
    record["id"].SetSigned(i);
    record["name"].SetString("player-" + std::to_string(i * 7919));
    record["score"].SetFloat(i * 0.37);
    record["ratio"].SetFloat(i * 0.5);
    record["active"].SetBool(i % 3 == 0);
    record["level"].SetUnsigned(static_cast<uint64_t>(i % 500));
    record["wins"].SetSigned(-(i % 70000));
    Vesk::BindingProperty& tags = record["tags"];
    tags.MakeCollection();
    tags.AppendElement().SetString("alpha");
    tags.AppendElement().SetString("a somewhat longer tag text of more than thirty-two bytes");
    tags.AppendElement().SetSigned(i);
    record["icon"].SetBlob(Bytes(24, static_cast<uint8_t>(i)));
    Vesk::BindingProperty& position = record["position"];
    position["x"].SetFloat(i * 1.25);
    position["y"].SetSigned(i % 1000);
    position["zone"].SetString("north");
    record["note"];
}

const Vesk::BindingProperty& MixedValue() {
    static const Vesk::BindingProperty value = [] {
        Vesk::BindingProperty root;
        Vesk::BindingProperty& records = root["records"];
        records.MakeCollection();
        Bytes encoded;
        for (int i = 0;; ++i) {
            AddRecord(records.AppendElement(), i);
            if (i % 256 == 255) {
                Vesk::EncodeMessagePack(encoded, root, nullptr, false);
                if (encoded.size() >= kPayloadBytes) break;
            }
        }
        root["count"].SetUnsigned(records.GetSize());
        return root;
    }();
    return value;
}

const Vesk::BindingProperty& DeepValue() {
    static const Vesk::BindingProperty value = [] {
        Vesk::BindingProperty root;
        Vesk::BindingProperty* cursor = &root;
        for (int i = 0; i < kDeepLevels; ++i) {
            (*cursor)[0].SetSigned(i);
            cursor = &(*cursor)[1]["child"];
        }
        cursor->SetString("bottom");
        return root;
    }();
    return value;
}

const Bytes& Encoded(const Vesk::BindingProperty& value) {
    static std::map<const Vesk::BindingProperty*, Bytes> cache;
    Bytes& bytes = cache[&value];
    if (bytes.empty()) Vesk::EncodeMessagePack(bytes, value, nullptr, false);
    return bytes;
}

void VeskEncode(benchmark::State& state, const char* name, const char* operation, const Vesk::BindingProperty& value) {
    timings.bytes[operation] = Encoded(value).size();
    Stopwatch watch(name);
    Bytes out;
    for (auto _ : state) {
        Vesk::EncodeMessagePack(out, value, nullptr, false);
        benchmark::DoNotOptimize(out.data());
    }
    watch.Finish(state);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}

void MsgpackCEncode(benchmark::State& state, const char* name, const Vesk::BindingProperty& value) {
    const Bytes& bytes = Encoded(value);
    msgpack::object_handle handle = msgpack::unpack(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    Stopwatch watch(name);
    size_t size = 0;
    for (auto _ : state) {
        msgpack::sbuffer buffer(4096);
        msgpack::pack(buffer, handle.get());
        size = buffer.size();
        benchmark::DoNotOptimize(buffer.data());
    }
    watch.Finish(state);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void VeskDecode(benchmark::State& state, const char* name, const char* operation, const Vesk::BindingProperty& value) {
    const Bytes& bytes = Encoded(value);
    timings.bytes[operation] = bytes.size();
    Stopwatch watch(name);
    for (auto _ : state) {
        uint64_t stop = 0;
        Vesk::BindingResult result = Vesk::DecodeMessagePack(bytes.data(), bytes.size(), stop);
        benchmark::DoNotOptimize(result);
        if (!result.IsOk()) state.SkipWithError("decoding failed");
    }
    watch.Finish(state);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void MsgpackCDecode(benchmark::State& state, const char* name, const Vesk::BindingProperty& value) {
    const Bytes& bytes = Encoded(value);
    Stopwatch watch(name);
    for (auto _ : state) {
        msgpack::object_handle handle = msgpack::unpack(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        benchmark::DoNotOptimize(handle.get());
    }
    watch.Finish(state);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void Vesk_EncodeMixed(benchmark::State& state) { VeskEncode(state, "Vesk_EncodeMixed", "EncodeMixed", MixedValue()); }
void MsgpackC_EncodeMixed(benchmark::State& state) { MsgpackCEncode(state, "MsgpackC_EncodeMixed", MixedValue()); }
void Vesk_DecodeMixed(benchmark::State& state) { VeskDecode(state, "Vesk_DecodeMixed", "DecodeMixed", MixedValue()); }
void MsgpackC_DecodeMixed(benchmark::State& state) { MsgpackCDecode(state, "MsgpackC_DecodeMixed", MixedValue()); }
void Vesk_EncodeDeep(benchmark::State& state) { VeskEncode(state, "Vesk_EncodeDeep", "EncodeDeep", DeepValue()); }
void MsgpackC_EncodeDeep(benchmark::State& state) { MsgpackCEncode(state, "MsgpackC_EncodeDeep", DeepValue()); }
void Vesk_DecodeDeep(benchmark::State& state) { VeskDecode(state, "Vesk_DecodeDeep", "DecodeDeep", DeepValue()); }
void MsgpackC_DecodeDeep(benchmark::State& state) { MsgpackCDecode(state, "MsgpackC_DecodeDeep", DeepValue()); }

BENCHMARK(Vesk_EncodeMixed)->Unit(benchmark::kMicrosecond);
BENCHMARK(MsgpackC_EncodeMixed)->Unit(benchmark::kMicrosecond);
BENCHMARK(Vesk_DecodeMixed)->Unit(benchmark::kMicrosecond);
BENCHMARK(MsgpackC_DecodeMixed)->Unit(benchmark::kMicrosecond);
BENCHMARK(Vesk_EncodeDeep)->Unit(benchmark::kMicrosecond);
BENCHMARK(MsgpackC_EncodeDeep)->Unit(benchmark::kMicrosecond);
BENCHMARK(Vesk_DecodeDeep)->Unit(benchmark::kMicrosecond);
BENCHMARK(MsgpackC_DecodeDeep)->Unit(benchmark::kMicrosecond);

}  // namespace
