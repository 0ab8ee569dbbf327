// Many windows, each with a web view on the same page, in the shell and in the bare GTK +
// WebKitGTK program (roundtrip/bare_program.cpp). The page opens them one after the other
// through "plugin:webview|create_webview_window" (a window with its web view, 800 by 600;
// granted by the benchmark's shell program only), which the bare program answers by opening a
// window with a web view in its one web context. Reported with 1, 5 and 20 web views, as ratios
// shell/bare:
//
//   open_ratio     the time from the page's call until the new window's page has loaded and
//                  reported, mean over the web views opened (lower is better; goal 1.10)
//   pss_ratio      memory per web view beyond the first: the growth of the proportional set
//                  size (Pss) of the program and every process it started (WebKit's web and
//                  network processes), divided by the number of extra web views (lower is
//                  better; goal 1.10)
//
// beside the plain figures (shell_open_ms, bare_open_ms, shell_view_MiB, bare_view_MiB,
// shell_pss_MiB, bare_pss_MiB: the whole family with all web views open). Each round starts a
// fresh pair of programs, each first in every other round, and opens the web views in the two
// programs in turns, one at a time.
//
// Run:  scripts/with-display build/bench/many_windows

#include <benchmark/benchmark.h>
#include <glib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/process_family.hpp"
#include "bench/roundtrip/driver.hpp"
#include "bench/statistics.hpp"

namespace {

using namespace ovu;

constexpr guint kReportTimeoutMs = 60000;
constexpr int kRounds = 3;

// The page's script, beside I and report (bench::serve_and_run).
constexpr std::string_view kScript = R"js(
  window.openView = (label) => {
    I.invoke('plugin:webview|create_webview_window', {
      options: { label, url: location.href, width: 800, height: 600 },
    }).catch((e) => report({ error: String(e) }));
  };
  report({ ready: true });
)js";

bench::LoopbackServer* server = nullptr;

// Kibibytes of Pss of `pid` and the processes below it.
double family_pss_kib(pid_t pid) {
  double total = 0;
  for (const pid_t member : bench::family(pid)) total += bench::pss_kib(member);
  return total;
}

class Program : public bench::Program {
 public:
  using bench::Program::Program;

  // Milliseconds until the new web view's page has reported.
  std::optional<double> open(int index) {
    const gint64 start = g_get_monotonic_time();
    if (!send("eval openView('w" + std::to_string(index) + "')")) return std::nullopt;
    const auto report = server->next_report();
    if (!report || !(*report)["ready"].is_boolean()) return std::nullopt;
    return static_cast<double>(g_get_monotonic_time() - start) / 1000.0;
  }
};

void BM_Windows(benchmark::State& state) {
  const int views = static_cast<int>(state.range(0));
  std::vector<double> open_ratios;
  std::vector<double> pss_ratios;
  double open_ms[2] = {};
  double view_kib[2] = {};
  double pss_kib[2] = {};
  for (auto _ : state) {
    const bool shell_first = open_ratios.size() % 2 == 0;
    const std::string page = server->url("/");
    std::unique_ptr<Program> programs[2];
    for (const int who : {shell_first ? 0 : 1, shell_first ? 1 : 0}) {
      programs[who] =
          who == 0
              ? std::make_unique<Program>(
                    *server, "shell", std::vector<std::string>{OVU_BENCH_SHELL_PROGRAM, page, page})
              : std::make_unique<Program>(*server, "bare",
                                          std::vector<std::string>{OVU_BENCH_BARE_PROGRAM, page});
      if (!programs[who]->failure().empty()) {
        return state.SkipWithError(programs[who]->failure().c_str());
      }
    }
    double first_kib[2] = {family_pss_kib(programs[0]->pid()), family_pss_kib(programs[1]->pid())};
    double round_open[2] = {};
    for (int i = 1; i < views; ++i) {
      for (const int who : {shell_first ? 0 : 1, shell_first ? 1 : 0}) {
        const auto ms = programs[who]->open(i);
        if (!ms) {
          return state.SkipWithError((programs[who]->name() + ": no new web view").c_str());
        }
        round_open[who] += *ms;
      }
    }
    double round_kib[2];
    for (const int who : {0, 1}) {
      round_kib[who] = family_pss_kib(programs[who]->pid());
      pss_kib[who] += round_kib[who];
      open_ms[who] += round_open[who];
      if (views > 1) view_kib[who] += (round_kib[who] - first_kib[who]) / (views - 1);
    }
    if (views > 1) {
      open_ratios.push_back(round_open[0] / round_open[1]);
      pss_ratios.push_back(((round_kib[0] - first_kib[0]) / (round_kib[1] - first_kib[1])));
    } else {
      open_ratios.push_back(1);
      pss_ratios.push_back(round_kib[0] / round_kib[1]);
    }
    state.SetIterationTime(views > 1 ? round_open[0] / 1000.0 / (views - 1) : 0.001);
  }
  const double n = static_cast<double>(open_ratios.size());
  if (n == 0) return;
  state.counters["shell_pss_MiB"] = pss_kib[0] / 1024 / n;
  state.counters["bare_pss_MiB"] = pss_kib[1] / 1024 / n;
  // With one web view: the whole family's Pss, shell/bare.
  state.counters["pss_ratio"] = bench::median(pss_ratios);
  if (views > 1) {
    state.counters["shell_open_ms"] = open_ms[0] / n / (views - 1);
    state.counters["bare_open_ms"] = open_ms[1] / n / (views - 1);
    state.counters["open_ratio"] = bench::median(open_ratios);
    state.counters["shell_view_MiB"] = view_kib[0] / 1024 / n;
    state.counters["bare_view_MiB"] = view_kib[1] / 1024 / n;
  }
}

}  // namespace

int main(int argc, char** argv) {
  return bench::serve_and_run(argc, argv, kScript, kReportTimeoutMs, false, server, [] {
    benchmark::RegisterBenchmark("BM_Windows", BM_Windows)
        ->Arg(1)
        ->Arg(5)
        ->Arg(20)
        ->UseManualTime()
        ->Iterations(kRounds)
        ->Unit(benchmark::kMillisecond);
  });
}
