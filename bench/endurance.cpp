// A long run of the shell, watched from outside for anything that grows. One shell program
// (roundtrip/shell_program.cpp) on a page that, in turns:
//
//   invokes    a mix of commands (path, window query, app, an emit nobody hears, the benchmark
//              group's take), 64 in flight, on the custom scheme and then, on a page whose
//              content policy blocks the scheme, on the message fallback: half of the count each
//   events     hears events the shell emits from the native side to its listener
//   channels   passes channels to "plugin:bench|stream", which sends one message on each, small
//              ones delivered by a script and large ones parked and fetched, and ends it
//   reloads    reloads itself; every load listens to three events, creates an image and a menu
//              whose items have handlers (channels), sets the menu as the window's menu bar and
//              streams on a channel; before leaving it closes its image, its menu and the menu
//              bar it replaced (which it got back under a rid), as a page that wants its objects
//              gone does (what a page makes outlives its document until closed), and starts a
//              stream whose parked data it never fetches
//
// while the driver samples the shell's own process: its proportional set size (Pss), its open
// file descriptors, and the sizes of the bridge's tables (listeners, resources, channels,
// parked data, menus), which the shell program reports through its control pipe (a debug
// counter, no page command). A warm-up runs every part at a fiftieth of its count first (and
// at least at a hundredth of the full counts in a shorter run), again until the shell has run
// for 15 s; the figures after its last reload are the baseline. Reported:
//
//   pss_growth_pct       the Pss at the end against the baseline, in per cent (goal: within 2)
//   pss_max_growth_pct   the largest growth of any sample after the baseline
//   pss_reload_growth_pct  the Pss after the last reload against the one after the first reload
//                        of the measured pass: what the reloads alone added
//   heap_in_use_reload_growth_pct  the heap the shell's objects take after the last reload
//                        against the first reload of the measured pass, and
//                        heap_held_reload_growth_pct what the allocator holds for them: Pss that
//                        grows while the first stays flat is kept by an allocator, not leaked
//   fd_growth            descriptors at the end less the baseline (goal: 0)
//   <table>_growth       each table's size after the last reload less its size after the
//                        baseline's reload (goal: 0); <table>_max the most it held after a
//                        reload
//
// The counts are 10^6 invokes, 10^5 events, 10^4 channels and 1,000 reloads;
// OVU_BENCH_ENDURANCE_SCALE multiplies them (0.01 for a quick run). OVU_BENCH_ENDURANCE_LOG
// names a file that gets every sample, one line each.
//
// Run:  scripts/with-display build/bench/endurance

#include <benchmark/benchmark.h>
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/process_family.hpp"
#include "bench/roundtrip/driver.hpp"

namespace {

using namespace ovu;
using nlohmann::json;

constexpr guint kReportTimeoutMs = 120000;
constexpr double kInvokes = 1e6;
constexpr double kEvents = 1e5;
constexpr double kChannels = 1e4;
constexpr double kReloads = 1e3;
constexpr double kWarmUpShare = 0.02;
// WebKit's memory-pressure monitor opens its files (/proc/meminfo, /proc/zoneinfo and the cgroup's
// memory figures, seven descriptors) some seconds after the start, about five here: the warm-up
// lasts at least this long, so that they are in the baseline.
constexpr auto kLeastWarmUp = std::chrono::seconds(15);

// The page's script, beside I and report (bench::serve_and_run).
constexpr std::string_view kScript = R"js(
  const mix = [
    () => I.invoke('plugin:path|normalize', { path: '/a/./b/../c' }),
    () => I.invoke('plugin:window|inner_size'),
    () => I.invoke('plugin:app|version'),
    () => I.invoke('plugin:event|emit', { event: 'nobody', payload: { n: 1 } }),
    () => I.invoke('plugin:bench|take', { data: 'abc' }),
    () => I.invoke('plugin:path|join', { paths: ['a', 'b', 'c'] }),
  ];
  window.calls = async (count) => {
    let errors = 0;
    let next = 0;
    const lane = async () => {
      while (next < count) {
        const i = next++;
        await mix[i % mix.length]().catch(() => errors++);
      }
    };
    await Promise.all(Array.from({ length: 64 }, lane));
    report({ calls: count, errors });
  };
  let expected = 0;
  let received = 0;
  const onEvent = (e) => {
    if (e.event === 'bench' && ++received === expected) report({ received });
  };
  window.expect = (count) => {
    expected = count;
    received = 0;
  };
  const stream = (i) => new Promise((resolve) => {
    let parts = 0;
    const channel = I.transformCallback((m) => {
      if (m && (m.end || m.message !== undefined) && ++parts === 2) resolve();
    });
    I.invoke('plugin:bench|stream', {
      size: i % 2 ? 100 : 20000, kind: i % 4 < 2 ? 'json' : 'raw',
      channel: '__CHANNEL__:' + channel,
    });
  });
  window.streams = async (count) => {
    for (let i = 0; i < count; i++) await stream(i);
    report({ streams: count });
  };
  let made = [];
  // Closes what this load made, leaves parked data behind that it will never fetch, and goes.
  window.leave = async (href) => {
    for (const rid of made) await I.invoke('plugin:resources|close', { rid });
    I.invoke('plugin:bench|stream', { size: 20000, kind: 'raw', channel: '__CHANNEL__:' +
      I.transformCallback(() => {}) });
    if (href) location.href = href; else location.reload();
  };
  const load = async () => {
    await Promise.all(['bench', 'a', 'b'].map((event) => I.invoke('plugin:event|listen', {
      event, target: { kind: 'Any' }, handler: I.transformCallback(onEvent),
    })));
    const image = await I.invoke('plugin:image|new', {
      rgba: new Array(32 * 32 * 4).fill(200), width: 32, height: 32,
    });
    const handler = '__CHANNEL__:' + I.transformCallback(() => {});
    const [menu] = await I.invoke('plugin:menu|new', {
      kind: 'Menu', handler, options: { items: [
        { text: 'File', items: [{ text: 'Open', handler }, { text: 'Save', handler },
          { item: 'Separator' }, { text: 'Quit', handler }] },
        { text: 'Edit', items: [{ item: 'Copy' }, { item: 'Paste' }] },
      ] },
    });
    // The menu bar it replaces comes back under a new rid of this page's.
    const previous = await I.invoke('plugin:menu|set_as_window_menu', { rid: menu });
    await stream(0);
    made = previous ? [image, menu, previous[0]] : [image, menu];
  };
  load().then(() => report({ ready: true }), (e) => report({ error: String(e) }));
)js";

bench::LoopbackServer* server = nullptr;

double scale() {
  return bench::env_number("OVU_BENCH_ENDURANCE_SCALE", 1);
}

std::FILE* sample_log = nullptr;

struct Sample {
  double pss_kib = 0;
  int fds = 0;
  json tables;
  // The heap of the shell's process (0 where the program does not tell): what its objects take,
  // and what the allocator holds from the system for them.
  double heap_in_use_kib = 0;
  double heap_held_kib = 0;
};

class Shell : public bench::Program {
 public:
  using bench::Program::Program;

  std::optional<Sample> sample(const std::string& phase, long long done) {
    Sample s;
    s.pss_kib = bench::pss_kib(pid());
    std::error_code error;
    for (auto it =
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid()) + "/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
      ++s.fds;
    }
    const auto answer = query("stats");
    if (!answer) return std::nullopt;
    const json stats = json::parse(*answer, nullptr, false);
    if (!stats.is_object()) return std::nullopt;
    s.tables = stats.value("tables", json::object());
    const json heap = stats.value("heap", json::object());
    s.heap_in_use_kib = heap.value("in_use_kib", 0.0);
    s.heap_held_kib = heap.value("held_kib", 0.0);
    if (sample_log != nullptr) {
      std::fprintf(sample_log, "%s %lld pss_kib=%.0f heap_kib=%.0f/%.0f fds=%d %s\n", phase.c_str(),
                   done, s.pss_kib, s.heap_in_use_kib, s.heap_held_kib, s.fds,
                   s.tables.dump().c_str());
      std::fflush(sample_log);
    }
    return s;
  }

  // Runs `script` in the page and waits for its report, which must hold `key`.
  bool page(const std::string& script, const char* key) {
    if (!send("eval " + script)) return false;
    const auto report = server->next_report();
    if (!report || !report->contains(key) || report->value("errors", 0) != 0) {
      std::fprintf(stderr, "%s: %s\n", script.c_str(), report ? report->dump().c_str() : "none");
      return false;
    }
    return true;
  }

  bool events(long long count) {
    if (!send("emit " + std::to_string(count))) return false;
    const auto report = server->next_report();
    return report && (*report)["received"] == count;
  }
};

// One pass over every part, with the counts multiplied by `share` but at least `least` times the
// full ones; calls `each` after every batch (and every reload) with the part's name and how much
// of it is done.
template <class Each>
bool pass(Shell& shell, double share, double least, const Each& each) {
  const auto count = [&](double full) {
    return std::max(1LL, std::llround(full * std::max(share, least)));
  };
  const auto batches = [&](const char* phase, long long total, long long batch, auto run) {
    for (long long done = 0; done < total;) {
      const long long n = std::min(batch, total - done);
      if (!run(n)) return false;
      done += n;
      if (!each(phase, done)) return false;
    }
    return true;
  };
  const auto navigate = [&](const std::string& path) {
    return shell.page("leave('" + path + "')", "ready");
  };
  const auto calls = [&](long long n) {
    return shell.page("calls(" + std::to_string(n) + ")", "calls");
  };
  const long long invokes = count(kInvokes / 2);
  if (!batches("invokes_scheme", invokes, 20000, calls)) return false;
  if (!navigate("/blocked")) return false;
  if (!batches("invokes_fallback", invokes, 20000, calls)) return false;
  if (!navigate("/")) return false;
  if (!batches("events", count(kEvents), 5000, [&](long long n) { return shell.events(n); }))
    return false;
  if (!batches("channels", count(kChannels), 500, [&](long long n) {
        return shell.page("streams(" + std::to_string(n) + ")", "streams");
      }))
    return false;
  return batches("reloads", count(kReloads), 1,
                 [&](long long) { return shell.page("leave()", "ready"); });
}

void BM_Endurance(benchmark::State& state) {
  const double s = scale();
  if (const char* path = g_getenv("OVU_BENCH_ENDURANCE_LOG"); path != nullptr && *path) {
    sample_log = std::fopen(path, "w");
  }
  const std::string page = server->url("/");
  const auto started = std::chrono::steady_clock::now();
  Shell shell(*server, "shell", {OVU_BENCH_SHELL_PROGRAM, page, page});
  if (!shell.failure().empty()) return state.SkipWithError(shell.failure().c_str());

  std::optional<Sample> baseline;
  std::optional<Sample> first_reload;  // of the measured pass
  std::optional<Sample> last;
  double max_pss = 0;
  std::map<std::string, double> table_max;
  const auto each = [&](const std::string& phase, long long done) {
    auto sample = shell.sample(phase, done);
    if (!sample) return false;
    if (baseline) max_pss = std::max(max_pss, sample->pss_kib);
    if (phase == "reloads") {
      if (baseline && !first_reload) first_reload = sample;
      last = sample;
      if (baseline) {
        for (const auto& [name, size] : sample->tables.items()) {
          table_max[name] = std::max(table_max[name], size.get<double>());
        }
      }
    }
    return true;
  };
  for (auto _ : state) {
    // The warm-up's size does not shrink with the run's: the shell's thread pool and the
    // engine's connections grow to their working size within the first thousands of calls.
    do {
      if (!pass(shell, s * kWarmUpShare, kWarmUpShare / 2, each)) {
        return state.SkipWithError("the warm-up did not finish");
      }
    } while (std::chrono::steady_clock::now() - started < kLeastWarmUp);
    baseline = last;
    if (!baseline || !pass(shell, s, 0, each)) {
      return state.SkipWithError("the run did not finish");
    }
  }
  if (sample_log != nullptr) std::fclose(sample_log);
  sample_log = nullptr;
  state.counters["pss_MiB"] = baseline->pss_kib / 1024;
  state.counters["pss_growth_pct"] = (last->pss_kib / baseline->pss_kib - 1) * 100;
  state.counters["pss_max_growth_pct"] = (max_pss / baseline->pss_kib - 1) * 100;
  state.counters["pss_reload_growth_pct"] = (last->pss_kib / first_reload->pss_kib - 1) * 100;
  // Against the first reload, in the same phase: the heap's working set differs by a MiB between
  // the parts of a pass.
  if (first_reload->heap_in_use_kib > 0) {
    state.counters["heap_in_use_reload_growth_pct"] =
        (last->heap_in_use_kib / first_reload->heap_in_use_kib - 1) * 100;
    state.counters["heap_held_reload_growth_pct"] =
        (last->heap_held_kib / first_reload->heap_held_kib - 1) * 100;
  }
  state.counters["fds"] = baseline->fds;
  state.counters["fd_growth"] = last->fds - baseline->fds;
  for (const auto& [name, size] : baseline->tables.items()) {
    state.counters[name + "_growth"] = last->tables[name].get<double>() - size.get<double>();
    state.counters[name + "_max"] = table_max[name];
  }
}

}  // namespace

int main(int argc, char** argv) {
  return bench::serve_and_run(argc, argv, kScript, kReportTimeoutMs, true, server, [] {
    benchmark::RegisterBenchmark("BM_Endurance", BM_Endurance)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
  });
}
