#pragma once

// The driver side shared by the benchmarks that compare the shell with the bare program: the
// loopback web server that serves the page and takes the page's reports, and a child program
// on a temporary profile of its own, driven through its control pipe (control.hpp).

#include <benchmark/benchmark.h>
#include <gio/gio.h>
#include <glib.h>
#include <libsoup/soup.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace ovu::bench {

// Serves `page` at "/" (and, when asked, at "/blocked" under a content policy that blocks the
// custom scheme) and collects the pages' reports, on the main context.
class LoopbackServer {
 public:
  LoopbackServer(std::string page, guint report_timeout_ms, bool serve_blocked = false)
      : page_(std::move(page)),
        report_timeout_ms_(report_timeout_ms),
        serve_blocked_(serve_blocked),
        server_(soup_server_new(nullptr, nullptr)) {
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
  std::optional<nlohmann::json> next_report() {
    bool expired = false;
    const guint deadline = g_timeout_add(
        report_timeout_ms_,
        [](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &expired);
    while (reports_.empty() && !expired) g_main_context_iteration(nullptr, TRUE);
    if (!expired) g_source_remove(deadline);
    if (reports_.empty()) return std::nullopt;
    nlohmann::json report = nlohmann::json::parse(reports_.front(), nullptr, false);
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
    const bool blocked = serve_blocked_ && path == "/blocked";
    if (path != "/" && !blocked) {
      soup_server_message_set_status(message, 404, nullptr);
      return;
    }
    if (blocked) {
      soup_message_headers_replace(headers, "Content-Security-Policy", "connect-src 'self'");
    }
    soup_server_message_set_status(message, 200, nullptr);
    soup_server_message_set_response(message, "text/html; charset=utf-8", SOUP_MEMORY_STATIC,
                                     page_.data(), page_.size());
  }

  std::string page_;
  guint report_timeout_ms_;
  bool serve_blocked_;
  SoupServer* server_;
  int port_ = 0;
  std::vector<std::string> reports_;
};

// A positive number from the environment variable `name`; `fallback` when it is unset or not
// a positive number.
inline double env_number(const char* name, double fallback) {
  const char* value = g_getenv(name);
  const double number = value != nullptr ? std::atof(value) : 0;
  return number > 0 ? number : fallback;
}

struct ProgramOptions {
  // Put before the program's own arguments (a profiler, say), given the program's profile
  // folder for the files it writes.
  std::function<std::vector<std::string>(const std::filesystem::path& profile)> wrapper;
  // Time a program gets to end on its own once its input is closed.
  guint exit_timeout_ms = 10000;
};

// One of the two programs, started on the page and driven through its control pipe. It has
// loaded the page once the page's first report ({"ready": true}) came in.
class Program {
 public:
  Program(LoopbackServer& server, std::string name, const std::vector<std::string>& arguments,
          ProgramOptions options = {})
      : server_(server), name_(std::move(name)), exit_timeout_ms_(options.exit_timeout_ms) {
    char folder[] = "/tmp/ovu-bench-profile-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
      failure_ = "cannot create a profile folder";
      return;
    }
    profile_ = folder;
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
        G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE));
    for (const char* variable :
         {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
      const std::filesystem::path dir = profile_ / variable;
      std::filesystem::create_directories(dir);
      g_subprocess_launcher_setenv(launcher, variable, dir.c_str(), TRUE);
    }
    std::vector<std::string> argv;
    if (options.wrapper) argv = options.wrapper(profile_);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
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
    pid_ = static_cast<pid_t>(std::stol(g_subprocess_get_identifier(process_)));
    output_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
    const auto ready = server_.next_report();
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
          exit_timeout_ms_,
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
      g_object_unref(output_);
      g_object_unref(process_);
    }
    std::error_code ignored;
    if (!profile_.empty()) std::filesystem::remove_all(profile_, ignored);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  const std::string& failure() const { return failure_; }
  const std::string& name() const { return name_; }
  const std::filesystem::path& profile() const { return profile_; }
  pid_t pid() const { return pid_; }

  // One line of the control protocol.
  bool send(const std::string& line) {
    const std::string text = line + "\n";
    return g_output_stream_write_all(g_subprocess_get_stdin_pipe(process_), text.data(),
                                     text.size(), nullptr, nullptr, nullptr) &&
           g_output_stream_flush(g_subprocess_get_stdin_pipe(process_), nullptr, nullptr);
  }

  // Sends a command that the program acknowledges, and waits for the acknowledgement.
  bool command(const std::string& line) { return query(line) == std::string(); }

  // Sends a command that the program answers with "ok <value>"; the value, or "" after a bare
  // "ok"; none when the program answered otherwise or not at all.
  std::optional<std::string> query(const std::string& line) {
    if (!send(line)) return std::nullopt;
    char* answer = g_data_input_stream_read_line(output_, nullptr, nullptr, nullptr);
    std::optional<std::string> value;
    if (answer != nullptr) {
      const std::string_view text(answer);
      if (text == "ok") value = std::string();
      if (text.starts_with("ok ")) value = std::string(text.substr(3));
    }
    g_free(answer);
    return value;
  }

 private:
  LoopbackServer& server_;
  std::string name_;
  guint exit_timeout_ms_;
  std::filesystem::path profile_;
  GSubprocess* process_ = nullptr;
  pid_t pid_ = 0;
  GDataInputStream* output_ = nullptr;
  std::string failure_;
};

// A page that runs `script` with `I`, the internals the shell puts in every page, and
// `report(value)`, which posts a report to the driver's server.
inline std::string page_with(std::string_view script) {
  std::string page = R"html(<!doctype html><html><body><script>
  const I = window.__ORVEK_INTERNALS__;
  const report = (value) => fetch('/report', { method: 'POST', body: JSON.stringify(value) });)html";
  page += script;
  page += "</script></body></html>";
  return page;
}

// A driver's main(): serves the page of `script` (page_with) on loopback, with `server`
// pointing at it, while the benchmarks that `add` registers run; `finish` runs before the
// server goes.
inline int serve_and_run(int argc, char** argv, std::string_view script, guint report_timeout_ms,
                         bool serve_blocked, LoopbackServer*& server,
                         const std::function<void()>& add,
                         const std::function<void()>& finish = {}) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  LoopbackServer loopback(page_with(script), report_timeout_ms, serve_blocked);
  if (!loopback.listening()) return 1;
  server = &loopback;
  add();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (finish) finish();
  server = nullptr;
  return 0;
}

}  // namespace ovu::bench
