// What choosing the port costs the GUI thread: the system's port list (asked at each connection
// attempt and at the board's first answer), and the settings file's read and atomic save, which
// together remember a new USB adapter once (a settings change saves only).

#include "serial/serial_ports.h"
#include "settings/config.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

void BM_list_com_ports(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(orvidane::list_com_ports());
    }
}
BENCHMARK(BM_list_com_ports)->Unit(benchmark::kMicrosecond);

// The settings file lives in a temporary data root of its own.
class SettingsRoot {
public:
    SettingsRoot() { qputenv("LOCALAPPDATA", dir_.path().toUtf8()); }
    ~SettingsRoot() { qunsetenv("LOCALAPPDATA"); }

private:
    QTemporaryDir dir_;
};

void BM_settings_load(benchmark::State& state) {
    const SettingsRoot root;
    orvidane::save_config(orvidane::AppConfig());
    for (auto _ : state) {
        orvidane::ConfigLoadReport report;
        benchmark::DoNotOptimize(orvidane::load_config(report));
    }
}
BENCHMARK(BM_settings_load)->Unit(benchmark::kMicrosecond);

void BM_settings_save(benchmark::State& state) {
    const SettingsRoot root;
    orvidane::AppConfig cfg;
    for (auto _ : state) {
        orvidane::save_config(cfg);
    }
}
BENCHMARK(BM_settings_save)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
