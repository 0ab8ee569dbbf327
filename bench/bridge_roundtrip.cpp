// Round trip of one granted command between a page and the shell, side by side with a bare
// GTK + WebKitGTK program that shows the same page and answers at once (roundtrip/
// bare_program.cpp), over the custom scheme and over the message fallback (a page whose content
// policy blocks the scheme). Reported per transport as ratios shell/bare:
//
//   seq_ratio       mean time per call, each call awaited before the next (lower is better)
//   inflight_ratio  calls per second with 64 calls in flight (higher is better)
//   send_ratio      the page's own time to send a call, 200 calls sent at once: the cost of
//                   the page scripts against a minimal fetch or postMessage (lower is better)
//
// each the median over the rounds of the ratio within a round; shell_us, bare_us,
// shell_calls_s, bare_calls_s, shell_send_us and bare_send_us are the plain means over all
// rounds. A pair of programs keeps some of its luck for its whole life (where its processes
// run, how its heaps grew), so each transport is measured with several fresh pairs, each program
// started first in half of them, and the figures to read are the medians over them (the lines
// ending in _median).
//
// Both programs run as child processes of this driver, each with its own temporary profile and
// XDG folders, on the same display, and are driven in interleaved rounds (the order alternates
// from round to round): the machine is shared and noisy, and only what happened to both within
// the same seconds is compared. Separate processes, rather than two web views in this one, give
// each program its own UI process, main loop and web process, as on a desktop; the only thing
// they share is this driver's web server, which serves the page and takes the page's reports
// and is idle during a batch.
//
// Alongside, the processor time each program's own process (ui) and its web process (web) used
// during the sequential batches, per call: shell_ui_cpu_us, bare_ui_cpu_us, shell_web_cpu_us and
// bare_web_cpu_us, which tell on which side of the page a difference lies.
//
// With OVU_BENCH_CALLGRIND=1 each program instead runs under callgrind, counting only during a
// burst of sequential calls (the program starts and stops counting when told, see
// roundtrip/control.hpp), and the benchmark reports instructions per call of each UI process
// and their difference: the shell's own instructions per call, everything the shell's UI
// process does for a call beyond what any program must do.
//
// With OVU_BENCH_BARE_READS=1 the bare program also reads each custom-scheme request's headers
// and body, as any endpoint that checks a key sent in a header must (roundtrip/bare_program.cpp,
// --read-request): the ratios are then against the engine's floor for such an endpoint.
//
// With OVU_BENCH_COMMAND=inner_size the calls are "plugin:window|inner_size" instead of a path
// operation: a query that waits for the main thread and reads the window system. The bare
// program answers it like any other call.
//
// Run:  scripts/with-display build/bench/bridge_roundtrip
//       OVU_BENCH_CALLGRIND=1 scripts/with-display build/bench/bridge_roundtrip
//       (OVU_BENCH_CALLGRIND_OUT=<folder> also keeps the counts for callgrind_annotate)
// (build/ being your build directory; it needs a display, which with-display provides.)

#include <benchmark/benchmark.h>
#include <gio/gio.h>
#include <glib.h>
#include <libsoup/soup.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/process_family.hpp"
#include "bench/roundtrip/driver.hpp"
#include "bench/statistics.hpp"

namespace {

using namespace ovu;

using nlohmann::json;
namespace fs = std::filesystem;

constexpr int kWarmUpCalls = 300;  // the first calls after start are about twice as slow
constexpr int kSequentialCalls = 100;
constexpr int kInFlight = 64;
constexpr int kInFlightCalls = 512;
constexpr int kBurstCalls = 200;
constexpr int kRounds = 20;
constexpr int kPairs = 6;  // even: each program starts first as often as the other
constexpr int kCallgrindWarmUpCalls = 50;
constexpr int kCallgrindCalls = 200;

// Set to anything but empty or "0".
bool env_flag(const char* name) {
  const char* value = g_getenv(name);
  return value != nullptr && *value != '\0' && std::string(value) != "0";
}

const bool callgrind_mode = env_flag("OVU_BENCH_CALLGRIND");
// Under valgrind the UI process runs many times slower; start-up takes the longest.
const guint report_timeout_ms = callgrind_mode ? 600000 : 60000;

// "inner_size": the window query; anything else (or unset): the path operation.
const bool window_query_mode = [] {
  const char* value = g_getenv("OVU_BENCH_COMMAND");
  return value != nullptr && std::string(value) == "inner_size";
}();

const bool bare_reads = env_flag("OVU_BENCH_BARE_READS");

constexpr std::string_view kPathCall = "I.invoke('plugin:path|normalize', { path: '/a/./b/../c' })";
constexpr std::string_view kWindowCall = "I.invoke('plugin:window|inner_size')";

constexpr std::string_view kPageTemplate = R"html(<!doctype html><html><body><script>
  const I = window.__ORVEK_INTERNALS__;
  let violations = 0;
  document.addEventListener('securitypolicyviolation', () => violations++);
  const report = (value) => fetch('/report', { method: 'POST', body: JSON.stringify(value) });
  window.run = async (calls, inFlight) => {
    let result = null;
    const lane = async (n) => {
      for (let i = 0; i < n; i++) {
        result = await __CALL__;
      }
    };
    const lanes = [];
    const start = performance.now();
    for (let i = 0; i < inFlight; i++) {
      lanes.push(lane(Math.floor(calls / inFlight) + (i < calls % inFlight ? 1 : 0)));
    }
    // Each lane has sent its first call by now: with a lane per call, this is the page's own
    // time to send them all.
    const sendMs = performance.now() - start;
    await Promise.all(lanes);
    const ms = performance.now() - start;
    report({ ms, sendMs, result, violations });
  };
  report({ ready: true });
</script></body></html>)html";

const std::string kPage = [] {
  std::string page(kPageTemplate);
  const std::string_view call = window_query_mode ? kWindowCall : kPathCall;
  page.replace(page.find("__CALL__"), 8, call);
  return page;
}();

// The shell answers the window query with the window's size; the bare program answers every
// call with the normalized path.
bool expected_result(const json& result) {
  if (result == "/a/c") return true;
  return window_query_mode && result.is_object() && result.contains("width");
}

bench::LoopbackServer* server = nullptr;

// A program under measurement, with the round trip's own measurements.
class Program : public bench::Program {
 public:
  Program(std::string name, const std::vector<std::string>& arguments)
      : bench::Program(*server, std::move(name), arguments, options()) {}

  // Milliseconds the page took for `calls` calls with `in_flight` outstanding at a time; none
  // when the page did not report the expected result.
  struct Timing {
    double ms;       // the whole batch
    double send_ms;  // the page's sending of the first call of each lane
  };
  std::optional<Timing> batch(int calls, int in_flight, int violations) {
    if (!send("run " + std::to_string(calls) + " " + std::to_string(in_flight))) {
      return std::nullopt;
    }
    const auto report = server->next_report();
    if (!report || !expected_result((*report)["result"]) || (*report)["violations"] != violations ||
        !(*report)["ms"].is_number() || !(*report)["sendMs"].is_number()) {
      return std::nullopt;
    }
    return Timing{(*report)["ms"].get<double>(), (*report)["sendMs"].get<double>()};
  }

  // Processor time so far of the program's own process and of its web process, in
  // nanoseconds.
  struct Cpu {
    double ui_ns = 0;
    double web_ns = 0;
  };
  Cpu cpu() {
    if (web_process_ == 0) {
      for (const pid_t member : bench::family(pid())) {
        if (bench::command_name(member).starts_with("WebKitWebProces")) web_process_ = member;
      }
    }
    return {bench::cpu_ns(pid()), web_process_ != 0 ? bench::cpu_ns(web_process_) : 0};
  }

  // Instructions the program's process executed during `calls` sequential calls, as callgrind
  // counted them.
  // With OVU_BENCH_CALLGRIND_OUT naming a folder, the counts are also copied there as
  // <label>.callgrind.
  std::optional<double> instructions(int calls, int violations, const std::string& label) {
    if (!command("measure-start")) return std::nullopt;
    const bool done = batch(calls, 1, violations).has_value();
    if (!command("measure-stop") || !done) return std::nullopt;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(profile(), error)) {
      const std::string file = entry.path().filename().string();
      if (file.rfind("callgrind.out", 0) != 0 || !file.ends_with(".1")) continue;
      if (const char* keep = g_getenv("OVU_BENCH_CALLGRIND_OUT"); keep != nullptr && *keep) {
        fs::copy_file(entry.path(), fs::path(keep) / (label + ".callgrind"),
                      fs::copy_options::overwrite_existing, error);
      }
      std::ifstream in(entry.path());
      std::string line;
      while (std::getline(in, line)) {
        for (const std::string_view tag : {"summary: ", "totals: "}) {
          if (line.starts_with(tag)) return std::stod(line.substr(tag.size()));
        }
      }
    }
    return std::nullopt;
  }

 private:
  static bench::ProgramOptions options() {
    bench::ProgramOptions made;
    if (callgrind_mode) {
      made.wrapper = [](const fs::path& profile) {
        return std::vector<std::string>{
            "valgrind", "--tool=callgrind", "--instr-atstart=no",
            "--log-file=" + (profile / "valgrind.log").string(),
            "--callgrind-out-file=" + (profile / "callgrind.out").string()};
      };
      made.exit_timeout_ms = 120000;
    }
    return made;
  }

  pid_t web_process_ = 0;
};

struct Pair {
  std::unique_ptr<Program> shell;
  std::unique_ptr<Program> bare;
};

// Starts both programs on the page, one after the other so each one's ready report is its
// own, and warms both up.
std::optional<Pair> start_pair(benchmark::State& state, bool scheme_blocked) {
  const std::string page = server->url(scheme_blocked ? "/blocked" : "/");
  std::vector<std::string> bare_arguments{OVU_BENCH_BARE_PROGRAM, page};
  if (bare_reads) bare_arguments.emplace_back("--read-request");
  const auto start = [&](std::unique_ptr<Program>& program, const char* name,
                         const std::vector<std::string>& arguments) {
    program = std::make_unique<Program>(name, arguments);
    if (program->failure().empty()) return true;
    state.SkipWithError(program->failure().c_str());
    return false;
  };
  // The program started second ends up with the window on top and was measured a few per cent
  // faster with both slots running the bare program, so the order alternates from pair to pair.
  static int pairs_started = 0;
  const bool shell_first = pairs_started++ % 2 == 0;
  Pair pair;
  for (const bool shell_turn : {shell_first, !shell_first}) {
    const bool started =
        shell_turn ? start(pair.shell, "shell", {OVU_BENCH_SHELL_PROGRAM, server->url("/"), page})
                   : start(pair.bare, "bare", bare_arguments);
    if (!started) return std::nullopt;
  }
  const int violations = scheme_blocked ? 1 : 0;
  const int warm_up = callgrind_mode ? kCallgrindWarmUpCalls : kWarmUpCalls;
  for (Program* program : {pair.shell.get(), pair.bare.get()}) {
    if (!program->batch(warm_up, 1, violations) ||
        (!callgrind_mode && !program->batch(kInFlightCalls, kInFlight, violations))) {
      state.SkipWithError((program->name() + ": the page did not answer as expected").c_str());
      return std::nullopt;
    }
  }
  return pair;
}

void BM_RoundTrip(benchmark::State& state, bool scheme_blocked) {
  auto pair = start_pair(state, scheme_blocked);
  if (!pair) return;
  const int violations = scheme_blocked ? 1 : 0;
  Program* const shell = pair->shell.get();
  Program* const bare = pair->bare.get();
  // The batches of a round, and what each measures: milliseconds for the whole batch, or for
  // the page's sending alone.
  struct Kind {
    int calls;
    int in_flight;
    bool sending;
  };
  const Kind kinds[] = {{kSequentialCalls, 1, false},
                        {kInFlightCalls, kInFlight, false},
                        {kBurstCalls, kBurstCalls, true}};
  constexpr std::size_t kKinds = std::size(kinds);
  // Per kind, the ratios shell/bare of each round, whose batches ran seconds apart; their
  // median ignores the rounds in which the machine's other work hit one program harder than
  // the other. And the sums over all rounds, shell and bare.
  std::vector<double> ratios[kKinds];
  double sums[kKinds][2] = {};
  Program::Cpu cpu_sums[2];
  for (auto _ : state) {
    // Alternating who goes first cancels whatever the first of a pair pays for the second.
    const bool shell_first = ratios[0].size() % 2 == 0;
    Program* const order[] = {shell_first ? shell : bare, shell_first ? bare : shell};
    double ms[kKinds][2] = {};
    bool failed = false;
    for (std::size_t k = 0; k < kKinds && !failed; ++k) {
      for (Program* program : order) {
        const int who = program == shell ? 0 : 1;
        const Program::Cpu before = program->cpu();
        const auto timing = program->batch(kinds[k].calls, kinds[k].in_flight, violations);
        if (k == 0) {
          const Program::Cpu after = program->cpu();
          cpu_sums[who].ui_ns += after.ui_ns - before.ui_ns;
          cpu_sums[who].web_ns += after.web_ns - before.web_ns;
        }
        if (!timing) {
          state.SkipWithError((program->name() + ": the page did not answer as expected").c_str());
          failed = true;
          break;
        }
        ms[k][who] = kinds[k].sending ? timing->send_ms : timing->ms;
      }
    }
    if (failed) break;
    for (std::size_t k = 0; k < kKinds; ++k) {
      ratios[k].push_back(ms[k][0] / ms[k][1]);
      sums[k][0] += ms[k][0];
      sums[k][1] += ms[k][1];
    }
    state.SetIterationTime(ms[0][0] / 1000.0 / kSequentialCalls);
  }
  if (ratios[0].empty()) return;
  const double rounds = static_cast<double>(ratios[0].size());
  const auto per_call_us = [&](std::size_t k, int who) {
    return sums[k][who] * 1000.0 / (rounds * kinds[k].calls);
  };
  state.counters["shell_us"] = per_call_us(0, 0);
  state.counters["bare_us"] = per_call_us(0, 1);
  state.counters["seq_ratio"] = bench::median(ratios[0]);
  const double sequential_calls = rounds * kSequentialCalls;
  state.counters["shell_ui_cpu_us"] = cpu_sums[0].ui_ns / 1000.0 / sequential_calls;
  state.counters["bare_ui_cpu_us"] = cpu_sums[1].ui_ns / 1000.0 / sequential_calls;
  state.counters["shell_web_cpu_us"] = cpu_sums[0].web_ns / 1000.0 / sequential_calls;
  state.counters["bare_web_cpu_us"] = cpu_sums[1].web_ns / 1000.0 / sequential_calls;
  state.counters["shell_calls_s"] = 1e6 / per_call_us(1, 0);
  state.counters["bare_calls_s"] = 1e6 / per_call_us(1, 1);
  // Throughput: above 1 the shell gets more calls through than the bare program.
  state.counters["inflight_ratio"] = 1.0 / bench::median(ratios[1]);
  state.counters["shell_send_us"] = per_call_us(2, 0);
  state.counters["bare_send_us"] = per_call_us(2, 1);
  state.counters["send_ratio"] = bench::median(ratios[2]);
}

void BM_Instructions(benchmark::State& state, bool scheme_blocked) {
  auto pair = start_pair(state, scheme_blocked);
  if (!pair) return;
  const int violations = scheme_blocked ? 1 : 0;
  for (auto _ : state) {
    const std::string path = scheme_blocked ? "message_fallback" : "custom_scheme";
    const auto shell = pair->shell->instructions(kCallgrindCalls, violations, path + "-shell");
    const auto bare = pair->bare->instructions(kCallgrindCalls, violations, path + "-bare");
    if (!shell || !bare) {
      state.SkipWithError("no instruction counts: is valgrind installed?");
      break;
    }
    state.counters["shell_Ir_call"] = *shell / kCallgrindCalls;
    state.counters["bare_Ir_call"] = *bare / kCallgrindCalls;
    state.counters["own_Ir_call"] = (*shell - *bare) / kCallgrindCalls;
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  bench::LoopbackServer loopback(kPage, report_timeout_ms, true);
  if (!loopback.listening()) return 1;
  server = &loopback;

  for (const auto& [name, blocked] :
       {std::pair{"custom_scheme", false}, std::pair{"message_fallback", true}}) {
    if (callgrind_mode) {
      benchmark::RegisterBenchmark((std::string("BM_Instructions/") + name).c_str(),
                                   BM_Instructions, blocked)
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    } else {
      benchmark::RegisterBenchmark((std::string("BM_RoundTrip/") + name).c_str(), BM_RoundTrip,
                                   blocked)
          ->UseManualTime()
          ->Iterations(kRounds)
          ->Repetitions(kPairs)
          ->ReportAggregatesOnly(true)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  server = nullptr;
  return 0;
}
