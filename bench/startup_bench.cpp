// Start-up of the shell as a user meets it: the time from starting the executable to the first
// paint of its page, and the memory the shell and its WebKit processes hold with the page
// loaded.
//
//   scripts/bench-startup        builds the shell for demo/, serves it and runs this on a
//                                virtual display
//   startup_bench --shell=<executable> [benchmark flags]
//                                needs a display and the page at the shell's compiled address
//
// First paint is seen from outside, as a user sees it: the tool samples the screen where the
// centred window's page shows and stops the clock when a pixel there is neither the desktop's
// black nor the window's background colour rgb(4,5,6). Memory is read from /proc once the page
// has had two seconds to settle: VmRSS summed over the shell and every process it started
// (pages shared between them count once per process), and Pss, which divides shared pages
// between the processes that share them and so adds up honestly.

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/process_family.hpp"

extern char** environ;

namespace {

using ovu::bench::family;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::string g_shell;

struct Memory {
  double rss_kib = 0;
  double pss_kib = 0;
  int processes = 0;
};

std::optional<long> field_kib(const fs::path& file, std::string_view key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  }
  return std::nullopt;
}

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

pid_t start_shell(const fs::path& home) {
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
  std::string path = g_shell;
  char* argv[] = {path.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  return pid;
}

void stop_shell(pid_t pid) {
  const auto members = family(pid);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  // WebKit's processes follow their parent; wait so the next start has the machine to itself.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  for (pid_t member : members) {
    while (member != pid && kill(member, 0) == 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

void measure(benchmark::State& state, bool fresh_profile) {
  const fs::path home =
      fs::temp_directory_path() / ("ovu-startup-bench-" + std::to_string(getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  if (!fresh_profile) {
    // One start beforehand creates the profile that the measured starts reuse.
    const pid_t warm = start_shell(home);
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (!page_painted() && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    stop_shell(warm);
  }
  Memory total;
  for (auto _ : state) {
    if (fresh_profile) {
      fs::remove_all(home);
      fs::create_directories(home);
    }
    const auto cleared_until = Clock::now() + std::chrono::seconds(10);
    while (!screen_is_clear() && Clock::now() < cleared_until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto started = Clock::now();
    const pid_t pid = start_shell(home);
    if (pid < 0) {
      state.SkipWithError("cannot start the shell");
      break;
    }
    bool painted = false;
    const auto deadline = started + std::chrono::seconds(30);
    while (!(painted = page_painted()) && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto first_paint = Clock::now();
    if (!painted) {
      stop_shell(pid);
      state.SkipWithError("the page did not paint within 30 s (is the demo served?)");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(first_paint - started).count());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const Memory m = memory_of(pid);
    total.rss_kib += m.rss_kib;
    total.pss_kib += m.pss_kib;
    total.processes += m.processes;
    stop_shell(pid);
  }
  const double n = static_cast<double>(state.iterations());
  if (n > 0) {
    state.counters["rss_MiB"] = total.rss_kib / 1024 / n;
    state.counters["pss_MiB"] = total.pss_kib / 1024 / n;
    state.counters["processes"] = total.processes / n;
  }
  fs::remove_all(home);
}

void BM_StartToFirstPaintNewProfile(benchmark::State& state) {
  measure(state, true);
}
void BM_StartToFirstPaintExistingProfile(benchmark::State& state) {
  measure(state, false);
}

BENCHMARK(BM_StartToFirstPaintNewProfile)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartToFirstPaintExistingProfile)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--shell=", 8) == 0) {
      g_shell = argv[i] + 8;
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (g_shell.empty()) {
    std::fprintf(stderr, "usage: %s --shell=<ovu-pro-desktop> [benchmark flags]\n", argv[0]);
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
