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

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr int kWarmUpEvents = 500;
constexpr int kWarmUpTrips = 100;
constexpr int kBurstEvents = 1000;
constexpr int kTrips = 100;
constexpr int kRounds = 15;
constexpr guint kReportTimeoutMs = 60000;

constexpr std::string_view kPage = R"html(<!doctype html><html><body><script>
  const I = window.__ORVEK_INTERNALS__;
  const report = (value) => fetch('/report', { method: 'POST', body: JSON.stringify(value) });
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
</script></body></html>)html";

// Serves the page at "/" and collects the page's reports, on the main context.
class LoopbackServer {
 public:
  LoopbackServer() : server_(soup_server_new(nullptr, nullptr)) {
    GError* error = nullptr;
    if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      std::fprintf(stderr, "cannot listen on loopback: %s\n", error->message);
      g_clear_error(&error);
      return;
    }
    GSList* uris = soup_server_get_uris(server_);
    if (uris != nullptr) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    soup_server_add_handler(server_, nullptr, &LoopbackServer::handle, this, nullptr);
  }
  ~LoopbackServer() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  bool listening() const { return port_ != 0; }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  // Spins the main context until a page reports; none after the timeout.
  std::optional<json> next_report() {
    bool expired = false;
    const guint deadline = g_timeout_add(
        kReportTimeoutMs,
        [](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &expired);
    while (reports_.empty() && !expired) g_main_context_iteration(nullptr, TRUE);
    if (!expired) g_source_remove(deadline);
    if (reports_.empty()) return std::nullopt;
    json report = json::parse(reports_.front(), nullptr, false);
    reports_.erase(reports_.begin());
    return report;
  }

 private:
  static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                     gpointer self) {
    static_cast<LoopbackServer*>(self)->serve(message, path);
  }

  void serve(SoupServerMessage* message, std::string_view path) {
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    if (path == "/report") {
      GBytes* bytes = soup_message_body_flatten(soup_server_message_get_request_body(message));
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      reports_.emplace_back(data != nullptr ? data : "", size);
      g_bytes_unref(bytes);
      soup_server_message_set_status(message, 204, nullptr);
      return;
    }
    if (path != "/") {
      soup_server_message_set_status(message, 404, nullptr);
      return;
    }
    soup_server_message_set_status(message, 200, nullptr);
    soup_server_message_set_response(message, "text/html; charset=utf-8", SOUP_MEMORY_STATIC,
                                     kPage.data(), kPage.size());
  }

  SoupServer* server_;
  int port_ = 0;
  std::vector<std::string> reports_;
};

LoopbackServer* server = nullptr;

// One of the two programs, started on the page and driven through its control pipe.
class Program {
 public:
  Program(std::string name, std::vector<std::string> argv) : name_(std::move(name)) {
    char folder[] = "/tmp/ovu-bench-profile-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
      failure_ = "cannot create a profile folder";
      return;
    }
    profile_ = folder;
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDIN_PIPE);
    for (const char* variable :
         {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
      const fs::path dir = profile_ / variable;
      fs::create_directories(dir);
      g_subprocess_launcher_setenv(launcher, variable, dir.c_str(), TRUE);
    }
    std::vector<const char*> raw;
    for (const auto& a : argv) raw.push_back(a.c_str());
    raw.push_back(nullptr);
    GError* error = nullptr;
    process_ = g_subprocess_launcher_spawnv(launcher, raw.data(), &error);
    g_object_unref(launcher);
    if (process_ == nullptr) {
      failure_ = std::string("cannot start ") + name_ + ": " + error->message;
      g_clear_error(&error);
      return;
    }
    const auto ready = server->next_report();
    if (!ready || !(*ready)["ready"].is_boolean()) {
      failure_ = name_ + " did not load the page" + (ready ? ": " + ready->dump() : "");
    }
  }

  ~Program() {
    if (process_ != nullptr) {
      // End of input ends the program; one that does not end on its own is ended here.
      g_output_stream_close(g_subprocess_get_stdin_pipe(process_), nullptr, nullptr);
      bool exited = false;
      g_subprocess_wait_async(
          process_, nullptr,
          [](GObject*, GAsyncResult*, gpointer flag) { *static_cast<bool*>(flag) = true; },
          &exited);
      bool expired = false;
      const guint deadline = g_timeout_add(
          10000,
          [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
          },
          &expired);
      while (!exited && !expired) g_main_context_iteration(nullptr, TRUE);
      if (!expired) g_source_remove(deadline);
      if (!exited) {
        g_subprocess_force_exit(process_);
        while (!exited) g_main_context_iteration(nullptr, TRUE);
      }
      g_object_unref(process_);
    }
    std::error_code ignored;
    if (!profile_.empty()) fs::remove_all(profile_, ignored);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  const std::string& failure() const { return failure_; }
  const std::string& name() const { return name_; }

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

 private:
  bool send(const std::string& line) {
    const std::string text = line + "\n";
    return g_output_stream_write_all(g_subprocess_get_stdin_pipe(process_), text.data(),
                                     text.size(), nullptr, nullptr, nullptr) &&
           g_output_stream_flush(g_subprocess_get_stdin_pipe(process_), nullptr, nullptr);
  }

  std::string name_;
  fs::path profile_;
  GSubprocess* process_ = nullptr;
  std::string failure_;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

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
  state.counters["events_ratio"] = 1.0 / median(burst_ratios);
  state.counters["shell_rtt_us"] = trip_ms[0] * 1000.0 / (rounds * kTrips);
  state.counters["bare_rtt_us"] = trip_ms[1] * 1000.0 / (rounds * kTrips);
  state.counters["rtt_ratio"] = median(trip_ratios);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  LoopbackServer loopback;
  if (!loopback.listening()) return 1;
  server = &loopback;
  benchmark::RegisterBenchmark("BM_Events", BM_Events)
      ->UseManualTime()
      ->Iterations(kRounds)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  server = nullptr;
  return 0;
}
