// What verifying a game's record costs: the game's own code played on the backend that
// draws nothing, for games from a short one to the longest a record may hold.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "replay/verify.h"

namespace {

std::string Record(const char* name)
{
    std::ifstream in(std::string(DISCFIRE_RECORDS) + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void Verify(benchmark::State& state, const char* name)
{
    const std::string record = Record(name);
    uint64_t ticks = 0;
    for (auto _ : state) {
        const RecordOutcome o = PlayRecord(record);
        if (o.status != RecordOutcome::kFinished && o.status != RecordOutcome::kClosed) {
            state.SkipWithError(o.problem.c_str());
            return;
        }
        ticks += o.ticks;
        state.counters["game_ticks"] = static_cast<double>(o.ticks);
        state.counters["game_s"] = static_cast<double>(o.gameMs) / 1000;
    }
    state.counters["ticks_per_s"] =
        benchmark::Counter(static_cast<double>(ticks), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK_CAPTURE(Verify, closed_at_once, "closed-at-once.json")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Verify, x40_2min, "x40.json")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Verify, fast_5min, "fast-5min.json")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Verify, perfect_30min, "perfect-30min.json")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK_MAIN();
