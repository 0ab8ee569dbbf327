// Start-up of the shell as a user meets it: the time from starting the executable to the first
// paint of its page, and the memory the shell and its WebKit processes hold with the page
// loaded, side by side with the bare GTK + WebKitGTK program of the round-trip benchmark
// (roundtrip/bare_program.cpp) showing the same page.
//
//   scripts/bench-startup        builds the shell for demo/, serves it and runs this on a
//                                virtual display
//   startup_bench --shell=<executable> [--bare=<bare program> --url=<page address>]
//                 [benchmark flags]
//                                needs a display and the page at the shell's compiled address
//
// First paint is seen from outside, as a user sees it: the tool samples the screen where the
// centred window's page shows and stops the clock when a pixel there is neither the desktop's
// black nor the window's background colour rgb(4,5,6), which the bare program's window shares.
// Memory is read from /proc once the page has had two seconds to settle: VmRSS summed over the
// program and every process it started (pages shared between them count once per process), and
// Pss, which divides shared pages between the processes that share them and so adds up honestly.
// The two programs take turns, the first of each turn alternating; paint_ratio and pss_ratio are
// shell/bare, the medians over the turns of the ratios within a turn.

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/process_family.hpp"
#include "bench/statistics.hpp"

extern char** environ;

namespace {

using ovu::bench::family;
using ovu::bench::field_kib;
using ovu::bench::median;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::string g_shell;
std::string g_bare;  // empty: the shell alone
std::string g_url;

struct Memory {
  double rss_kib = 0;
  double pss_kib = 0;
  int processes = 0;
};

Memory memory_of(pid_t root) {
  Memory m;
  for (pid_t pid : family(root)) {
    const fs::path dir = "/proc/" + std::to_string(pid);
    auto rss = field_kib(dir / "status", "VmRSS:");
    if (!rss) continue;
    m.rss_kib += *rss;
    m.pss_kib += field_kib(dir / "smaps_rollup", "Pss:").value_or(0);
    ++m.processes;
  }
  return m;
}

// True once the middle of the screen shows something other than the desktop or the window's
// background.
bool page_painted() {
  GdkWindow* root = gdk_get_default_root_window();
  const int cx = gdk_window_get_width(root) / 2;
  const int cy = gdk_window_get_height(root) / 2;
  constexpr int kSize = 160;
  GdkPixbuf* pixels =
      gdk_pixbuf_get_from_window(root, cx - kSize / 2, cy - kSize / 2, kSize, kSize);
  if (pixels == nullptr) return false;
  const guint8* data = gdk_pixbuf_read_pixels(pixels);
  const int stride = gdk_pixbuf_get_rowstride(pixels);
  const int channels = gdk_pixbuf_get_n_channels(pixels);
  bool painted = false;
  for (int y = 0; y < kSize && !painted; y += 4) {
    for (int x = 0; x < kSize && !painted; x += 4) {
      const guint8* p = data + y * stride + x * channels;
      const bool desktop = p[0] == 0 && p[1] == 0 && p[2] == 0;
      const bool background = p[0] == 4 && p[1] == 5 && p[2] == 6;
      painted = !desktop && !background;
    }
  }
  g_object_unref(pixels);
  return painted;
}

bool screen_is_clear() {
  return !page_painted();
}

// A started program; `input` is the write end of the bare program's standard input, which it
// reads commands from and ends on when it closes.
struct Started {
  pid_t pid = -1;
  int input = -1;
};

Started start_program(bool bare, const fs::path& home) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_", 0) == 0) continue;
    env.push_back(entry);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
  env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> arguments{bare ? g_bare : g_shell};
  if (bare) arguments.push_back(g_url);
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  Started started;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipe_ends[2] = {-1, -1};
  if (bare && pipe(pipe_ends) == 0) {
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
    started.input = pipe_ends[1];
  }
  if (posix_spawn(&started.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
    started.pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  if (pipe_ends[0] >= 0) close(pipe_ends[0]);
  return started;
}

void stop_program(const Started& started) {
  const auto members = family(started.pid);
  kill(started.pid, SIGTERM);
  waitpid(started.pid, nullptr, 0);
  if (started.input >= 0) close(started.input);
  // WebKit's processes follow their parent; wait so the next start has the machine to itself.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  for (pid_t member : members) {
    while (member != started.pid && kill(member, 0) == 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

bool wait_for_paint(std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  bool painted = false;
  while (!(painted = page_painted()) && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return painted;
}

struct Start {
  double seconds;
  Memory memory;
};

// One start of a program on `home`'s profile, measured; none when its page did not paint.
std::optional<Start> start_once(bool bare, const fs::path& home) {
  const auto cleared_until = Clock::now() + std::chrono::seconds(10);
  while (!screen_is_clear() && Clock::now() < cleared_until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto started_at = Clock::now();
  const Started started = start_program(bare, home);
  if (started.pid < 0) return std::nullopt;
  const bool painted = wait_for_paint(std::chrono::seconds(30));
  const auto first_paint = Clock::now();
  if (!painted) {
    stop_program(started);
    return std::nullopt;
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  Start start{std::chrono::duration<double>(first_paint - started_at).count(),
              memory_of(started.pid)};
  stop_program(started);
  return start;
}

void measure(benchmark::State& state, bool fresh_profile) {
  const bool with_bare = !g_bare.empty();
  // Each program keeps a profile of its own, as it would on a desktop.
  const fs::path root =
      fs::temp_directory_path() / ("ovu-startup-bench-" + std::to_string(getpid()));
  const fs::path homes[2] = {root / "shell", root / "bare"};
  fs::remove_all(root);
  for (const auto& home : homes) fs::create_directories(home);
  if (!fresh_profile) {
    // One start beforehand creates the profile that the measured starts reuse.
    for (int who = 0; who < (with_bare ? 2 : 1); ++who) (void)start_once(who == 1, homes[who]);
  }
  Memory totals[2];
  double seconds[2] = {};
  std::vector<double> paint_ratios;
  std::vector<double> pss_ratios;
  for (auto _ : state) {
    std::optional<Start> starts[2];
    const bool shell_first = paint_ratios.size() % 2 == 0;
    for (const int who : {shell_first ? 0 : 1, shell_first ? 1 : 0}) {
      if (who == 1 && !with_bare) continue;
      if (fresh_profile) {
        fs::remove_all(homes[who]);
        fs::create_directories(homes[who]);
      }
      starts[who] = start_once(who == 1, homes[who]);
      if (!starts[who]) break;
    }
    if (!starts[0] || (with_bare && !starts[1])) {
      state.SkipWithError("a page did not paint within 30 s (is the demo served?)");
      break;
    }
    state.SetIterationTime(starts[0]->seconds);
    for (int who = 0; who < (with_bare ? 2 : 1); ++who) {
      seconds[who] += starts[who]->seconds;
      totals[who].rss_kib += starts[who]->memory.rss_kib;
      totals[who].pss_kib += starts[who]->memory.pss_kib;
      totals[who].processes += starts[who]->memory.processes;
    }
    if (with_bare) {
      paint_ratios.push_back(starts[0]->seconds / starts[1]->seconds);
      pss_ratios.push_back(starts[0]->memory.pss_kib / starts[1]->memory.pss_kib);
    }
  }
  const double n = static_cast<double>(state.iterations());
  if (n > 0 && !state.error_occurred()) {
    state.counters["rss_MiB"] = totals[0].rss_kib / 1024 / n;
    state.counters["pss_MiB"] = totals[0].pss_kib / 1024 / n;
    state.counters["processes"] = totals[0].processes / n;
    if (with_bare) {
      state.counters["shell_ms"] = seconds[0] * 1000 / n;
      state.counters["bare_ms"] = seconds[1] * 1000 / n;
      state.counters["bare_pss_MiB"] = totals[1].pss_kib / 1024 / n;
      state.counters["paint_ratio"] = median(paint_ratios);
      state.counters["pss_ratio"] = median(pss_ratios);
    }
  }
  fs::remove_all(root);
}

void BM_StartToFirstPaintNewProfile(benchmark::State& state) {
  measure(state, true);
}
void BM_StartToFirstPaintExistingProfile(benchmark::State& state) {
  measure(state, false);
}

BENCHMARK(BM_StartToFirstPaintNewProfile)
    ->UseManualTime()
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartToFirstPaintExistingProfile)
    ->UseManualTime()
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--shell=", 8) == 0) {
      g_shell = argv[i] + 8;
    } else if (std::strncmp(argv[i], "--bare=", 7) == 0) {
      g_bare = argv[i] + 7;
    } else if (std::strncmp(argv[i], "--url=", 6) == 0) {
      g_url = argv[i] + 6;
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (g_shell.empty() || g_bare.empty() != g_url.empty()) {
    std::fprintf(stderr,
                 "usage: %s --shell=<ovu-pro-desktop> [--bare=<program> --url=<page address>] "
                 "[benchmark flags]\n",
                 argv[0]);
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "startup_bench: failed to open display\n");
    return 1;
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
