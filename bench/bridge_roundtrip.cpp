// Round trip of one granted command between a page and the shell, over the custom scheme and
// over the message fallback (a page whose content policy blocks the scheme). The page awaits
// each call before the next and times batches with performance.now(); the reported time is the
// mean per call.
//
// Run:  scripts/with-display build/bench/bridge_roundtrip
// (build/ being your build directory; it needs a display, which with-display provides.)

#include <benchmark/benchmark.h>
#include <glib.h>
#include <libsoup/soup.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/context.hpp"
#include "app/invoke_key.hpp"
#include "app/shell.hpp"
#include "platform/gtk/gtk_backend.hpp"

namespace {

using nlohmann::json;

constexpr int kWarmUpCalls = 300;  // the first calls after start are about twice as slow
constexpr int kBatchCalls = 250;
constexpr int kBatches = 12;  // 3000 timed calls per transport
constexpr guint kReportTimeoutMs = 60000;

constexpr std::string_view kPage = R"html(<!doctype html><html><body><script>
  const I = window.__ORVEK_INTERNALS__;
  let violations = 0;
  document.addEventListener('securitypolicyviolation', () => violations++);
  const report = (value) => fetch('/report', { method: 'POST', body: JSON.stringify(value) });
  window.run = async (calls) => {
    let result = null;
    const start = performance.now();
    for (let i = 0; i < calls; i++) {
      result = await I.invoke('plugin:path|normalize', { path: '/a/./b/../c' });
    }
    const ms = performance.now() - start;
    report({ ms, result, violations });
  };
  report({ ready: true });
</script></body></html>)html";

// Serves the page at "/" (with the scheme blocked at "/blocked") and collects the page's
// reports, on the main context.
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

  // Spins the main context until the page reports; none after the timeout.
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
    if (path != "/" && path != "/blocked") {
      soup_server_message_set_status(message, 404, nullptr);
      return;
    }
    if (path == "/blocked") {
      soup_message_headers_replace(headers, "Content-Security-Policy", "connect-src 'self'");
    }
    soup_server_message_set_status(message, 200, nullptr);
    soup_server_message_set_response(message, "text/html; charset=utf-8", SOUP_MEMORY_STATIC,
                                     kPage.data(), kPage.size());
  }

  SoupServer* server_;
  int port_ = 0;
  std::vector<std::string> reports_;
};

struct Environment {
  std::unique_ptr<ovu::platform::Backend> backend;
  std::unique_ptr<LoopbackServer> server;
  std::string invoke_key;
  std::string data_folder;
};
Environment* environment = nullptr;

void BM_InvokeRoundTrip(benchmark::State& state, bool scheme_blocked) {
  Environment& env = *environment;
  // The frontend origin is the server's, so its pages may call the granted commands.
  ovu::AppContext context = ovu::build_app_context(env.server->url("/"));
  ovu::WindowSettings& settings = context.config.windows.front();
  settings.data_directory = env.data_folder;
  settings.url.value = env.server->url(scheme_blocked ? "/blocked" : "/");
  ovu::Shell shell(*env.backend, context, env.invoke_key);
  if (auto started = shell.setup(); !started) {
    state.SkipWithError(("the shell did not start: " + started.error()).c_str());
    return;
  }
  ovu::platform::WebView* webview = env.backend->windows().front()->webviews().front();
  const auto close = [&] {
    for (auto* window : env.backend->windows()) window->destroy();
  };

  auto ready = env.server->next_report();
  const auto batch = [&](int calls) -> std::optional<json> {
    webview->evaluate_script("run(" + std::to_string(calls) + ")");
    auto report = env.server->next_report();
    if (!report || (*report)["result"] != "/a/c" ||
        (*report)["violations"] != (scheme_blocked ? 1 : 0)) {
      return std::nullopt;
    }
    return report;
  };
  if (!ready || !batch(kWarmUpCalls)) {
    close();
    state.SkipWithError("the page did not answer as expected");
    return;
  }
  for (auto _ : state) {
    auto report = batch(kBatchCalls);
    if (!report) {
      state.SkipWithError("the page did not answer as expected");
      break;
    }
    state.SetIterationTime((*report)["ms"].get<double>() / 1000.0 / kBatchCalls);
  }
  state.counters["calls"] = static_cast<double>(state.iterations() * kBatchCalls);
  close();
}

BENCHMARK_CAPTURE(BM_InvokeRoundTrip, custom_scheme, false)
    ->UseManualTime()
    ->Iterations(kBatches)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_InvokeRoundTrip, message_fallback, true)
    ->UseManualTime()
    ->Iterations(kBatches)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  auto backend = ovu::platform::gtk::create_backend({OVU_WEB_EXTENSION_DIR});
  if (!backend) {
    std::fprintf(stderr, "%s\n", backend.error().c_str());
    return 1;
  }
  auto key = ovu::make_invoke_key();
  if (!key) {
    std::fprintf(stderr, "%s\n", key.error().c_str());
    return 1;
  }
  char folder[] = "/tmp/ovu-bench-data-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  Environment env{std::move(*backend), std::make_unique<LoopbackServer>(), std::move(*key), folder};
  if (!env.server->listening()) return 1;
  environment = &env;

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  environment = nullptr;
  env.backend.reset();
  std::error_code ignored;
  std::filesystem::remove_all(env.data_folder, ignored);
  return 0;
}
