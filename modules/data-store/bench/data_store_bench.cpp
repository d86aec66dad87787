// A data-store POST against a local settings file of about 100 KB (write the value, save the whole
// tree as YAML with CR LF through a synced temporary file) against libyaml's emitter writing the
// same document to a file alone, synced and renamed the same way.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <yaml.h>

#include <cstdio>
#include <string>

#include "app/app.h"
#include "modules/data-store/data_store_module.h"
#include "modules/data-store/data_store_settings.h"
#include "remoting/formats/yaml_conversion.h"

namespace {

std::string Folder()
{
    static std::string folder = [] {
        char pattern[] = "/tmp/datastore-bench-XXXXXX";
        return std::string(mkdtemp(pattern));
    }();
    return folder;
}

// About 100 KB of YAML: 550 records of five fields under "install".
constexpr int kRecords = 550;
Vesk::BindingProperty MakeLocalSettings()
{
    Vesk::BindingProperty local = Vesk::BindingProperty::NewStructure();
    Vesk::BindingProperty& install = local["install"];
    install.MakeStructure();
    install["globals"].MakeStructure();
    install["globals"]["region"].SetString("EUW");
    install["globals"]["locale"].SetString("en_GB");
    for (int i = 0; i < kRecords; ++i) {
        Vesk::BindingProperty& record = install["record" + std::to_string(i)];
        record.MakeStructure();
        record["name"].SetString("a player visible name " + std::to_string(i));
        record["count"].SetSigned(i * 7);
        record["enabled"].SetBool(i % 2 == 0);
        record["ratio"].SetFloat(i / 3.0);
        record["path"].SetString("/some/longer/path/to/a/file/" + std::to_string(i));
    }
    return local;
}

const char* kSystem =
    "default_region: EUW\nregion_data:\n  EUW:\n    default_locale: en_GB\n    available_locales: [en_GB]\n";

void BM_DataStorePost(benchmark::State& state)
{
    const std::string path = Folder() + "/local.yaml";
    std::string fatal;
    auto settings = Vesk::DataStoreSettings::Create(nullptr, Folder(), path,
                                                    Vesk::ParseYamlToBindingProperty(kSystem).value,
                                                    MakeLocalSettings(), fatal);
    Vesk::Client::AppOptions options;
    options.arguments = {"--headless", "--allow-multiple-clients"};
    Vesk::Client::App app(options, nullptr, nullptr, nullptr);
    Vesk::DataStoreAppModule module(app, *settings);
    Vesk::BindingProperty value;
    int64_t counter = 0;
    for (auto _ : state) {
        value.SetSigned(++counter);
        auto result = module.StoreInstallSetting("record5/count", value);
        benchmark::DoNotOptimize(result);
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    std::fseek(file, 0, SEEK_END);
    state.counters["file_bytes"] = static_cast<double>(std::ftell(file));
    std::fclose(file);
}
BENCHMARK(BM_DataStorePost)->Unit(benchmark::kMillisecond);

void Scalar(yaml_emitter_t& emitter, const std::string& text, bool quoted)
{
    yaml_event_t event;
    yaml_scalar_event_initialize(&event, nullptr, nullptr, reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.c_str())),
                                 static_cast<int>(text.size()), 1, 1,
                                 quoted ? YAML_DOUBLE_QUOTED_SCALAR_STYLE : YAML_PLAIN_SCALAR_STYLE);
    yaml_emitter_emit(&emitter, &event);
}

void Mapping(yaml_emitter_t& emitter, bool start)
{
    yaml_event_t event;
    if (start)
        yaml_mapping_start_event_initialize(&event, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE);
    else
        yaml_mapping_end_event_initialize(&event);
    yaml_emitter_emit(&emitter, &event);
}

void BM_LibyamlEmitter(benchmark::State& state)
{
    const std::string path = Folder() + "/peer.yaml";
    int64_t counter = 0;
    for (auto _ : state) {
        ++counter;
        const std::string temporary = path + ".tmp";
        std::FILE* file = std::fopen(temporary.c_str(), "wb");
        yaml_emitter_t emitter;
        yaml_emitter_initialize(&emitter);
        yaml_emitter_set_output_file(&emitter, file);
        yaml_emitter_set_break(&emitter, YAML_CRLN_BREAK);
        yaml_emitter_set_indent(&emitter, 4);
        yaml_emitter_set_width(&emitter, -1);
        yaml_event_t event;
        yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
        yaml_emitter_emit(&emitter, &event);
        yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1);
        yaml_emitter_emit(&emitter, &event);
        Mapping(emitter, true);
        Scalar(emitter, "install", false);
        Mapping(emitter, true);
        Scalar(emitter, "globals", false);
        Mapping(emitter, true);
        Scalar(emitter, "locale", false);
        Scalar(emitter, "en_GB", true);
        Scalar(emitter, "region", false);
        Scalar(emitter, "EUW", true);
        Mapping(emitter, false);
        for (int i = 0; i < kRecords; ++i) {
            Scalar(emitter, "record" + std::to_string(i), false);
            Mapping(emitter, true);
            Scalar(emitter, "count", false);
            Scalar(emitter, std::to_string(i == 5 ? counter : i * 7), false);
            Scalar(emitter, "enabled", false);
            Scalar(emitter, i % 2 == 0 ? "true" : "false", false);
            Scalar(emitter, "name", false);
            Scalar(emitter, "a player visible name " + std::to_string(i), true);
            Scalar(emitter, "path", false);
            Scalar(emitter, "/some/longer/path/to/a/file/" + std::to_string(i), true);
            char ratio[32];
            std::snprintf(ratio, sizeof(ratio), "%f", i / 3.0);
            Scalar(emitter, "ratio", false);
            Scalar(emitter, ratio, false);
            Mapping(emitter, false);
        }
        Mapping(emitter, false);
        Mapping(emitter, false);
        yaml_document_end_event_initialize(&event, 1);
        yaml_emitter_emit(&emitter, &event);
        yaml_stream_end_event_initialize(&event);
        yaml_emitter_emit(&emitter, &event);
        yaml_emitter_delete(&emitter);
        std::fflush(file);
        ::fsync(fileno(file));
        std::fclose(file);
        std::rename(temporary.c_str(), path.c_str());
    }
}
BENCHMARK(BM_LibyamlEmitter)->Unit(benchmark::kMillisecond);

}  // namespace
