// Costs of the history store and the colour codes with a full history of 200 entries.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "colour.h"
#include "store.h"

namespace {

namespace fs = std::filesystem;

// A folder made fresh under the system's temporary directory with mkdtemp, removed with everything
// in it when the value goes away; copying is deleted so that only one value ever removes it.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "zelk-bench-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, which is why the pattern is a mutable string; when
        // it fails, path_ stays empty.
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~TempFolder() {
        // The error_code overload of remove_all does not throw, so a folder that cannot be removed
        // never raises an exception from the destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Fills the history up to HISTORY_LIMIT; entry i gets red i, green 255 - i and blue 128, so i = 3
// gives {3, 252, 128}. It aborts if add_entry turns any entry down, since every benchmark here
// assumes a full history.
zelk::Store full_store(const fs::path& path) {
    zelk::Store store;
    store.path = path;
    for (std::size_t i = 0; i < zelk::HISTORY_LIMIT; ++i) {
        const auto shade = static_cast<std::uint8_t>(i);
        if (!zelk::add_entry(store, {shade, static_cast<std::uint8_t>(255 - shade), 128})) {
            std::abort();
        }
    }
    return store;
}

void BM_store_text_200(benchmark::State& state) {
    // The path is only set here: this benchmark never calls save_store.
    const zelk::Store store = full_store("state.json");
    for (auto _ : state) {
        benchmark::DoNotOptimize(zelk::store_text(store));
    }
}
BENCHMARK(BM_store_text_200);

// Temporary file, write, fsync, rename and folder sync: the disk dominates.
void BM_save_store_200(benchmark::State& state) {
    // Each run gets its own folder, removed when the run ends.
    TempFolder folder;
    zelk::Store store = full_store(folder.path() / "state.json");
    for (auto _ : state) {
        // A failed save ends the run with an error rather than timing saves that fail.
        if (!zelk::save_store(store)) {
            state.SkipWithError("save failed");
            break;
        }
    }
}
BENCHMARK(BM_save_store_200)->Unit(benchmark::kMicrosecond);

void BM_load_store_200(benchmark::State& state) {
    TempFolder folder;
    zelk::Store store = full_store(folder.path() / "state.json");
    // Saved once before the loop, so the iterations time loading alone.
    if (!zelk::save_store(store)) {
        state.SkipWithError("save failed");
        return;
    }
    for (auto _ : state) {
        zelk::Store loaded = zelk::load_store(store.path);
        // Checked on every iteration, so a load that loses entries cannot be reported as a fast
        // one.
        if (loaded.history.size() != zelk::HISTORY_LIMIT) {
            state.SkipWithError("load gave the wrong history");
            break;
        }
        benchmark::DoNotOptimize(loaded);
    }
}
BENCHMARK(BM_load_store_200)->Unit(benchmark::kMicrosecond);

// The three codes of every colour in a 200-entry history, as the View needs them.
void BM_colour_codes_200(benchmark::State& state) {
    const zelk::Store store = full_store("state.json");
    for (auto _ : state) {
        for (const zelk::Entry& entry : store.history) {
            benchmark::DoNotOptimize(zelk::hex_code(entry.color));
            benchmark::DoNotOptimize(zelk::rgb_code(entry.color));
            benchmark::DoNotOptimize(zelk::hsl_code(entry.color));
        }
    }
}
BENCHMARK(BM_colour_codes_200);

void BM_hsl_code(benchmark::State& state) {
    // shade wraps from 255 to 0, so the colour changes on every iteration and cycles through 256
    // values.
    std::uint8_t shade = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(zelk::hsl_code({shade, 75, 255}));
        ++shade;
    }
}
BENCHMARK(BM_hsl_code);

}  // namespace
