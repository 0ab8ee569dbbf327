// Events between the native side and one listening page, in the shell and in a bare GTK +
// WebKitGTK program that evaluates the same dispatch script with nothing behind it
// (roundtrip/bare_program.cpp). Reported as ratios shell/bare:
//
//   events_ratio  events per second from the native side to the page: the program sends a
//                 burst of events, the page times it from being told the count to hearing the
//                 last one (higher is better)
//   rtt_ratio     one page emit round trip, awaited one after the other: the page emits, the
//                 program delivers the event back to the page's listener and answers; the time
//                 until the listener has it and the emit is answered (lower is better)
//
// each the median over the rounds of the ratio within a round; shell_events_s, bare_events_s,
// shell_rtt_us and bare_rtt_us are the plain means over all rounds.
//
// Both programs run as child processes of this driver, each on a temporary profile, on the same
// display, in interleaved rounds whose order alternates, as bridge_roundtrip runs them.
//
// Run:  scripts/with-display build/bench/emit_events

#include <benchmark/benchmark.h>
#include <gio/gio.h>
#include <glib.h>
#include <libsoup/soup.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/roundtrip/driver.hpp"
#include "bench/statistics.hpp"

namespace {

using namespace ovu;

using nlohmann::json;
namespace fs = std::filesystem;

constexpr int kWarmUpEvents = 500;
constexpr int kWarmUpTrips = 100;
constexpr int kBurstEvents = 1000;
constexpr int kTrips = 100;
constexpr int kRounds = 15;
constexpr guint kReportTimeoutMs = 60000;

// The page's script, beside I and report (bench::serve_and_run).
constexpr std::string_view kScript = R"js(
  let expected = 0;
  let received = 0;
  let burstStart = 0;
  let heard = null;
  const onEvent = (e) => {
    if (e.event === 'bench') {
      if (++received === expected) report({ ms: performance.now() - burstStart, received });
    } else if (e.event === 'rt' && heard) {
      const resolve = heard;
      heard = null;
      resolve();
    }
  };
  window.expect = (count) => {
    expected = count;
    received = 0;
    burstStart = performance.now();
  };
  window.run = async (calls) => {
    const start = performance.now();
    for (let i = 0; i < calls; i++) {
      const got = new Promise((resolve) => { heard = resolve; });
      await Promise.all([I.invoke('plugin:event|emit', { event: 'rt', payload: { i } }), got]);
    }
    report({ ms: performance.now() - start, calls });
  };
  Promise.all(['bench', 'rt'].map((event) => I.invoke('plugin:event|listen', {
    event, target: { kind: 'Any' }, handler: I.transformCallback(onEvent),
  }))).then(() => report({ ready: true }), (e) => report({ error: String(e) }));
)js";

bench::LoopbackServer* server = nullptr;

// A program under measurement, with the event measurements.
class Program : public bench::Program {
 public:
  Program(std::string name, const std::vector<std::string>& arguments)
      : bench::Program(*server, std::move(name), arguments) {}

  // Milliseconds the page took to hear a burst of `count` native events.
  std::optional<double> burst(int count) {
    if (!send("emit " + std::to_string(count))) return std::nullopt;
    const auto report = server->next_report();
    if (!report || (*report)["received"] != count || !(*report)["ms"].is_number()) {
      return std::nullopt;
    }
    return (*report)["ms"].get<double>();
  }

  // Milliseconds the page took for `calls` emit round trips one after the other.
  std::optional<double> trips(int calls) {
    if (!send("run " + std::to_string(calls) + " 1")) return std::nullopt;
    const auto report = server->next_report();
    if (!report || (*report)["calls"] != calls || !(*report)["ms"].is_number()) {
      return std::nullopt;
    }
    return (*report)["ms"].get<double>();
  }
};

void BM_Events(benchmark::State& state) {
  const std::string page = server->url("/");
  Program shell("shell", {OVU_BENCH_SHELL_PROGRAM, page, page});
  if (!shell.failure().empty()) return state.SkipWithError(shell.failure().c_str());
  Program bare("bare", {OVU_BENCH_BARE_PROGRAM, page});
  if (!bare.failure().empty()) return state.SkipWithError(bare.failure().c_str());
  for (Program* program : {&shell, &bare}) {
    if (!program->burst(kWarmUpEvents) || !program->trips(kWarmUpTrips)) {
      return state.SkipWithError((program->name() + ": the page did not answer").c_str());
    }
  }

  // Per round: the ratios shell/bare of burst time and round-trip time, and the sums.
  std::vector<double> burst_ratios;
  std::vector<double> trip_ratios;
  double burst_ms[2] = {};
  double trip_ms[2] = {};
  for (auto _ : state) {
    const bool shell_first = burst_ratios.size() % 2 == 0;
    Program* const order[] = {shell_first ? &shell : &bare, shell_first ? &bare : &shell};
    double burst[2] = {};
    double trip[2] = {};
    for (Program* program : order) {
      const int who = program == &shell ? 0 : 1;
      const auto b = program->burst(kBurstEvents);
      const auto t = b ? program->trips(kTrips) : std::nullopt;
      if (!b || !t) {
        return state.SkipWithError((program->name() + ": the page did not answer").c_str());
      }
      burst[who] = *b;
      trip[who] = *t;
    }
    burst_ratios.push_back(burst[0] / burst[1]);
    trip_ratios.push_back(trip[0] / trip[1]);
    for (int who : {0, 1}) {
      burst_ms[who] += burst[who];
      trip_ms[who] += trip[who];
    }
    state.SetIterationTime(trip[0] / 1000.0 / kTrips);
  }
  const double rounds = static_cast<double>(burst_ratios.size());
  state.counters["shell_events_s"] = rounds * kBurstEvents * 1000.0 / burst_ms[0];
  state.counters["bare_events_s"] = rounds * kBurstEvents * 1000.0 / burst_ms[1];
  // Throughput: above 1 the shell delivers more events per second than the bare program.
  state.counters["events_ratio"] = 1.0 / bench::median(burst_ratios);
  state.counters["shell_rtt_us"] = trip_ms[0] * 1000.0 / (rounds * kTrips);
  state.counters["bare_rtt_us"] = trip_ms[1] * 1000.0 / (rounds * kTrips);
  state.counters["rtt_ratio"] = bench::median(trip_ratios);
}

}  // namespace

int main(int argc, char** argv) {
  return bench::serve_and_run(argc, argv, kScript, kReportTimeoutMs, false, server, [] {
    benchmark::RegisterBenchmark("BM_Events", BM_Events)
        ->UseManualTime()
        ->Iterations(kRounds)
        ->Unit(benchmark::kMicrosecond);
  });
}
