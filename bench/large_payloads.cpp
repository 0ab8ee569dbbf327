// Large data between a page and the native side, in the shell and in the bare GTK + WebKitGTK
// program (roundtrip/bare_program.cpp), which answers the same requests with the same data in
// the same shapes and nothing behind them. Per transport (custom scheme, message fallback), case
// and size (1 MiB, 16 MiB), reported as ratios shell/bare:
//
//   tput_ratio     bytes per second of the case (higher is better; the goal is 0.9 or more)
//   shell_gap_ms   the longest time the shell's main loop went without turning while the data
//                  flowed (a window that does not turn its loop does not answer the user; the
//                  goal is under 50 ms at 16 MiB); bare_gap_ms the same for the bare program
//   shell_frame_ms the longest time between two of the page's animation frames meanwhile
//                  (bare_frame_ms the same)
//
// beside shell_MBs and bare_MBs (plain means). The cases:
//
//   send/raw, send/json        the page sends the data (a Uint8Array, or {data: <text>}), the
//                              native side answers its size ("plugin:bench|take")
//   receive/raw, receive/json  the page asks for the data and gets it as the answer
//                              ("plugin:bench|produce": an ArrayBuffer, or {data: <text>}; on the
//                              fallback the shell delivers it by a script, raw bytes as an array
//                              of numbers)
//   channel/raw, channel/json  the native side sends the data on a channel the page passed in
//                              ("plugin:bench|stream"); a message this large is parked and
//                              fetched by the page (the bare program tells the page to fetch it
//                              the same way)
//   event/json                 the page emits {data: <text>} to its own listener
//                              ("plugin:event|emit"; custom scheme only)
//
// The commands of "bench" exist only in the benchmark's shell program (roundtrip/
// bench_group.hpp). Raw data a page sends is filled with the byte 7: on the fallback the bytes
// travel as a JSON array of numbers, and 16 MiB of single digits keeps that message within the
// shell's limit of 64 MiB.
//
// Both programs run as child processes of this driver, each on a temporary profile, on the same
// display, started once per transport, in interleaved rounds whose order alternates.
// OVU_BENCH_ROUNDS sets the number of rounds (default 5).
//
// Run:  scripts/with-display build/bench/large_payloads

#include <benchmark/benchmark.h>
#include <glib.h>

#include <cstdio>
#include <map>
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

constexpr guint kReportTimeoutMs = 120000;
constexpr std::size_t kMiB = 1024 * 1024;

// The page's script, beside I and report (bench::serve_and_run).
constexpr std::string_view kScript = R"js(
  const made = new Map();
  const payloadOf = (kind, size) => {
    const key = kind + size;
    if (!made.has(key)) {
      made.set(key, kind === 'raw' ? new Uint8Array(size).fill(7) : { data: 'x'.repeat(size) });
    }
    return made.get(key);
  };
  // What arrived, in bytes of data: an ArrayBuffer, an array of numbers, {data}, or a number
  // (the size the native side counted).
  const sizeOf = (value) => {
    if (typeof value === 'number') return value;
    if (value instanceof ArrayBuffer) return value.byteLength;
    if (Array.isArray(value)) return value.length;
    if (value && typeof value.data === 'string') return value.data.length;
    return -1;
  };
  let heard = null;
  const onEvent = (e) => {
    if (heard) {
      const resolve = heard;
      heard = null;
      resolve(e.payload);
    }
  };
  const once = {
    send: (kind, size) => I.invoke('plugin:bench|take', payloadOf(kind, size)),
    receive: (kind, size) => I.invoke('plugin:bench|produce', { size, kind }).then(sizeOf),
    channel: (kind, size) => new Promise((resolve, reject) => {
      const channel = I.transformCallback((m) => {
        if (m && m.message !== undefined) resolve(sizeOf(m.message));
      });
      I.invoke('plugin:bench|stream', { size, kind, channel: '__CHANNEL__:' + channel })
        .catch(reject);
    }),
    event: (kind, size) => {
      const got = new Promise((resolve) => { heard = resolve; });
      const emitted = I.invoke('plugin:event|emit', { event: 'rt', payload: payloadOf(kind, size) });
      return Promise.all([got, emitted]).then(([payload]) => sizeOf(payload));
    },
  };
  let frameGap = 0;
  let lastFrame = 0;
  let watching = false;
  const frame = (t) => {
    if (lastFrame) frameGap = Math.max(frameGap, t - lastFrame);
    lastFrame = t;
    if (watching) requestAnimationFrame(frame);
  };
  window.large = async (what, kind, size, calls) => {
    payloadOf(kind, size);
    watching = true;
    frameGap = 0;
    lastFrame = 0;
    requestAnimationFrame(frame);
    let got = -1;
    const start = performance.now();
    try {
      for (let i = 0; i < calls; i++) got = await once[what](kind, size);
    } catch (e) {
      got = String(e);
    }
    const ms = performance.now() - start;
    watching = false;
    report({ ms, got, frameGap });
  };
  I.invoke('plugin:event|listen', {
    event: 'rt', target: { kind: 'Any' }, handler: I.transformCallback(onEvent),
  }).then(() => report({ ready: true }), (e) => report({ error: String(e) }));
)js";

bench::LoopbackServer* server = nullptr;

int rounds() {
  return static_cast<int>(bench::env_number("OVU_BENCH_ROUNDS", 5));
}

struct Case {
  const char* what;  // send, receive, channel, event
  const char* kind;  // raw, json
  std::size_t size;
};

struct Measure {
  double ms = 0;
  double gap_ms = 0;
  double frame_ms = 0;
};

class Program : public bench::Program {
 public:
  using bench::Program::Program;

  std::optional<Measure> run(const Case& c, int calls) {
    if (!command("gap-start")) return std::nullopt;
    if (!send("eval large('" + std::string(c.what) + "', '" + c.kind + "', " +
              std::to_string(c.size) + ", " + std::to_string(calls) + ")")) {
      return std::nullopt;
    }
    const auto report = server->next_report();
    const auto gap = query("gap-stop");
    if (!report || !gap || (*report)["got"] != c.size || !(*report)["ms"].is_number()) {
      std::fprintf(stderr, "%s: %s %s %zu: %s\n", name().c_str(), c.what, c.kind, c.size,
                   report ? report->dump().substr(0, 200).c_str() : "no report");
      return std::nullopt;
    }
    return Measure{(*report)["ms"].get<double>(), std::stod(*gap),
                   (*report)["frameGap"].get<double>()};
  }
};

struct Pair {
  std::unique_ptr<Program> shell;
  std::unique_ptr<Program> bare;
};

// One pair per transport, kept for all of its cases.
std::map<bool, Pair> pairs;

Pair* pair_for(benchmark::State& state, bool blocked) {
  auto& pair = pairs[blocked];
  if (pair.shell && pair.bare) return &pair;
  const std::string page = server->url(blocked ? "/blocked" : "/");
  pair.shell = std::make_unique<Program>(
      *server, "shell", std::vector<std::string>{OVU_BENCH_SHELL_PROGRAM, server->url("/"), page});
  if (!pair.shell->failure().empty()) {
    state.SkipWithError(pair.shell->failure().c_str());
    pair.shell.reset();
    return nullptr;
  }
  pair.bare = std::make_unique<Program>(*server, "bare",
                                        std::vector<std::string>{OVU_BENCH_BARE_PROGRAM, page});
  if (!pair.bare->failure().empty()) {
    state.SkipWithError(pair.bare->failure().c_str());
    pair.bare.reset();
    return nullptr;
  }
  // The first large transfers of a program grow its heaps and warm its code.
  for (Program* program : {pair.shell.get(), pair.bare.get()}) {
    for (const char* what : {"send", "receive"}) {
      if (!program->run({what, "json", kMiB}, 2)) {
        state.SkipWithError((program->name() + ": the page did not answer").c_str());
        return nullptr;
      }
    }
  }
  return &pair;
}

void BM_Large(benchmark::State& state, bool blocked, Case c) {
  Pair* pair = pair_for(state, blocked);
  if (pair == nullptr) return;
  // About a second of data per measurement at the bare program's speed.
  const int calls = c.size >= 16 * kMiB ? 1 : 4;
  std::vector<double> ratios;
  Measure sums[2];
  double worst_gap[2] = {};
  double worst_frame[2] = {};
  for (auto _ : state) {
    const bool shell_first = ratios.size() % 2 == 0;
    Program* const order[] = {shell_first ? pair->shell.get() : pair->bare.get(),
                              shell_first ? pair->bare.get() : pair->shell.get()};
    Measure m[2];
    for (Program* program : order) {
      const int who = program == pair->shell.get() ? 0 : 1;
      const auto measured = program->run(c, calls);
      if (!measured) {
        return state.SkipWithError((program->name() + ": the page did not answer").c_str());
      }
      m[who] = *measured;
      sums[who].ms += measured->ms;
      worst_gap[who] = std::max(worst_gap[who], measured->gap_ms);
      worst_frame[who] = std::max(worst_frame[who], measured->frame_ms);
    }
    ratios.push_back(m[1].ms / m[0].ms);
    state.SetIterationTime(m[0].ms / 1000.0 / calls);
  }
  if (ratios.empty()) return;
  const double bytes = static_cast<double>(c.size) * calls * static_cast<double>(ratios.size());
  state.counters["shell_MBs"] = bytes / 1e3 / sums[0].ms;
  state.counters["bare_MBs"] = bytes / 1e3 / sums[1].ms;
  // Throughput: above 1 the shell moves the data faster than the bare program.
  state.counters["tput_ratio"] = bench::median(ratios);
  state.counters["shell_gap_ms"] = worst_gap[0];
  state.counters["bare_gap_ms"] = worst_gap[1];
  state.counters["shell_frame_ms"] = worst_frame[0];
  state.counters["bare_frame_ms"] = worst_frame[1];
}

// The benchmarks of every transport, case and size.
void register_cases() {
  const Case cases[] = {{"send", "raw", 0},     {"send", "json", 0},   {"receive", "raw", 0},
                        {"receive", "json", 0}, {"channel", "raw", 0}, {"channel", "json", 0},
                        {"event", "json", 0}};
  for (const bool blocked : {false, true}) {
    for (const std::size_t size : {kMiB, 16 * kMiB}) {
      for (Case c : cases) {
        // The fallback's page emits like any other; its event figures add nothing.
        if (blocked && std::string_view(c.what) == "event") continue;
        c.size = size;
        const std::string name = std::string("BM_Large/") +
                                 (blocked ? "message_fallback/" : "custom_scheme/") + c.what + "/" +
                                 c.kind + "/" + std::to_string(size / kMiB) + "MiB";
        benchmark::RegisterBenchmark(name.c_str(), BM_Large, blocked, c)
            ->UseManualTime()
            ->Iterations(rounds())
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  return bench::serve_and_run(argc, argv, kScript, kReportTimeoutMs, true, server, register_cases,
                              [] { pairs.clear(); });
}
