// The View is rebuilt and re-sent after every change, so its cost with a full history matters.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "app_state.h"
#include "colour_names.h"
#include "store.h"
#include "view.h"

namespace {

void fill_full_history(zelk::AppState& state) {
    zelk::Store& store = state.store;
    store.format = zelk::Format::hsl;
    store.next_id = zelk::HISTORY_LIMIT;
    for (std::uint64_t id = zelk::HISTORY_LIMIT; id >= 1; --id) {
        zelk::Entry entry;
        entry.id = id;
        entry.color =
            zelk::Rgb{static_cast<std::uint8_t>(id * 7), static_cast<std::uint8_t>(id * 13),
                      static_cast<std::uint8_t>(id * 29)};
        entry.picked_at = 1'700'000'000'000 + id * 1000;
        entry.uid = "3f2b8c1e-9a4d-4e7b-8c2a-" + std::to_string(100000000000 + id);
        entry.synced = id % 3 == 0;
        store.history.push_back(entry);
    }
    state.session = zelk::ActiveSession{"token", "someone@example.com",
                                        std::chrono::steady_clock::now() + std::chrono::hours(1)};
    state.problem =
        "Could not reach ZELK. Your picks are kept here and will be saved online later.";
}

void BM_BuildView(benchmark::State& bench) {
    zelk::AppState state;
    fill_full_history(state);
    for (auto _ : bench) {
        benchmark::DoNotOptimize(zelk::build_view(state));
    }
}

void BM_ViewJson(benchmark::State& bench) {
    zelk::AppState state;
    fill_full_history(state);
    const zelk::View view = zelk::build_view(state);
    for (auto _ : bench) {
        benchmark::DoNotOptimize(zelk::view_json(view));
    }
}

void BM_BuildAndSerialiseView(benchmark::State& bench) {
    zelk::AppState state;
    fill_full_history(state);
    for (auto _ : bench) {
        std::string json = zelk::view_json(zelk::build_view(state));
        benchmark::DoNotOptimize(json);
    }
    bench.counters["bytes"] = static_cast<double>(zelk::view_json(zelk::build_view(state)).size());
}

// One name lookup, over colours spread through the whole cube.
void BM_ColourName(benchmark::State& bench) {
    std::uint32_t value = 0;
    for (auto _ : bench) {
        value = (value + 0x9E3779u) & 0xFFFFFFu;
        benchmark::DoNotOptimize(zelk::colour_name(zelk::Rgb{static_cast<std::uint8_t>(value >> 16),
                                                             static_cast<std::uint8_t>(value >> 8),
                                                             static_cast<std::uint8_t>(value)}));
    }
}

// The names of a full View's 200 entries: what naming adds to each View.
void BM_NameFullHistory(benchmark::State& bench) {
    zelk::AppState state;
    fill_full_history(state);
    for (auto _ : bench) {
        for (const zelk::Entry& entry : state.store.history) {
            benchmark::DoNotOptimize(zelk::colour_name(entry.color));
        }
    }
}

// The code a pick copies with a format of one's own chosen: the template read and the colour
// written in it, as the picker does it once per pick.
void BM_PickCodeOwnFormat(benchmark::State& bench) {
    zelk::Store store;
    store.own_formats = {{1, "GLSL", "vec3({rf}, {gf}, {bf}) // {HEX} {okl}% {okc} {okh}"}};
    store.own_format = 1;
    std::uint32_t value = 0;
    for (auto _ : bench) {
        value = (value + 0x9E3779u) & 0xFFFFFFu;
        benchmark::DoNotOptimize(zelk::copied_code(
            store,
            zelk::Rgb{static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
                      static_cast<std::uint8_t>(value)}));
    }
}

// The whole View with a format of one's own chosen, which adds its code to every entry.
void BM_BuildViewOwnFormat(benchmark::State& bench) {
    zelk::AppState state;
    fill_full_history(state);
    state.store.own_format = 4;  // the example "vec3({rf}, {gf}, {bf})"
    for (auto _ : bench) {
        benchmark::DoNotOptimize(zelk::view_json(zelk::build_view(state)));
    }
}

}  // namespace

BENCHMARK(BM_PickCodeOwnFormat)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly();
BENCHMARK(BM_BuildViewOwnFormat)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly();
BENCHMARK(BM_ColourName)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly();
BENCHMARK(BM_NameFullHistory)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly();
BENCHMARK(BM_BuildView)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly();
BENCHMARK(BM_ViewJson)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly();
BENCHMARK(BM_BuildAndSerialiseView)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly();
