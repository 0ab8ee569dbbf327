#pragma once

// Shared by the engine tests: a loopback web server whose pages the tests write, and a way to
// run the main loop until something has happened, with a deadline instead of a sleep.

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/context.hpp"
#include "app/invoke_key.hpp"
#include "app/shell.hpp"
#include "model/window_settings.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/platform.hpp"

namespace ovu::engine_test {

using namespace std::chrono_literals;

// Runs the default main context until `done` holds or `timeout` passes; answers `done()`.
// A short tick re-checks the condition when the change comes from another thread.
inline bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
  bool expired = false;
  const guint deadline = g_timeout_add(
      static_cast<guint>(timeout.count()),
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  const guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(deadline);
  g_source_remove(tick);
  return done();
}

struct RecordedRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct Page {
  std::string body;
  std::string content_type = "text/html; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;
  int status = 200;
};

// Headers of a page whose content policy keeps it from connecting to the custom scheme, so
// that its invocations take the message channel.
inline const std::vector<std::pair<std::string, std::string>> kSchemeBlocked = {
    {"Content-Security-Policy", "connect-src 'self'"}};

// A page that sends the engine on to `location`.
inline Page redirect(std::string location) {
  return Page{"", "text/html; charset=utf-8", {{"Location", std::move(location)}}, 302};
}

// An HTTP server on 127.0.0.1 with a port of its own, running on the test's main context.
// Pages POST their findings to /report; each body is kept, in order, as one report.
// Over TLS it serves https with a self-signed certificate for 127.0.0.1, made when it starts
// (openssl): an engine that is to load its pages must be told to accept it.
class PageServer {
 public:
  enum class Transport { http, https };

  explicit PageServer(Transport transport = Transport::http) : transport_(transport) {
    GTlsCertificate* certificate = nullptr;
    if (transport_ == Transport::https) {
      certificate = make_certificate();
      if (certificate == nullptr) return;
    }
    server_ = certificate != nullptr ? soup_server_new("tls-certificate", certificate, nullptr)
                                     : soup_server_new(nullptr, nullptr);
    if (certificate != nullptr) g_object_unref(certificate);
    GError* error = nullptr;
    const auto listen = static_cast<SoupServerListenOptions>(
        SOUP_SERVER_LISTEN_IPV4_ONLY |
        (transport_ == Transport::https ? SOUP_SERVER_LISTEN_HTTPS : 0));
    if (!soup_server_listen_local(server_, 0, listen, &error)) {
      failure_ = error != nullptr ? error->message : "listen failed";
      g_clear_error(&error);
      return;
    }
    GSList* uris = soup_server_get_uris(server_);
    if (uris != nullptr) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    soup_server_add_handler(server_, nullptr, &PageServer::handle, this, nullptr);
  }
  ~PageServer() {
    release_held();
    if (server_ != nullptr) {
      soup_server_disconnect(server_);
      g_object_unref(server_);
    }
    std::error_code ignored;
    if (!certificate_folder_.empty()) std::filesystem::remove_all(certificate_folder_, ignored);
  }
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  const std::string& failure() const { return failure_; }
  std::string origin() const {
    return std::string(transport_ == Transport::https ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(port_);
  }
  std::string url(std::string_view path) const { return origin() + std::string(path); }

  void page(std::string path, Page page) { pages_[std::move(path)] = std::move(page); }
  void page(std::string path, std::string html) {
    Page p;
    p.body = std::move(html);
    pages_[std::move(path)] = std::move(p);
  }
  // Requests for `path` get no answer until release_held(): the engine sees a page that is
  // still loading. Released, they get the page served at `path`, or an empty one.
  void hold(std::string path) { held_paths_.push_back(std::move(path)); }
  void release_held() {
    for (auto& [message, path] : held_) {
      respond(message, path, true);
      soup_server_message_unpause(message);
      g_object_unref(message);
    }
    held_.clear();
  }

  const std::vector<RecordedRequest>& requests() const { return requests_; }
  bool requested(std::string_view path) const {
    return std::any_of(requests_.begin(), requests_.end(),
                       [&](const auto& r) { return r.path == path; });
  }
  const std::vector<std::string>& reports() const { return reports_; }
  // The next report not yet taken, waiting for it up to `timeout`.
  std::optional<std::string> next_report(std::chrono::milliseconds timeout = 20s) {
    if (!spin_until([&] { return taken_ < reports_.size(); }, timeout)) return std::nullopt;
    return reports_[taken_++];
  }

 private:
  static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                     gpointer self) {
    static_cast<PageServer*>(self)->serve(message, path);
  }

  // A key and a certificate for 127.0.0.1 in a folder of this server's; none (and a failure)
  // when openssl or GIO cannot make them.
  GTlsCertificate* make_certificate() {
    char folder[] = "/tmp/ovu-tls-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
      failure_ = "mkdtemp failed";
      return nullptr;
    }
    certificate_folder_ = folder;
    const std::string key = certificate_folder_ + "/key.pem";
    const std::string cert = certificate_folder_ + "/cert.pem";
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
        " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key + "' -out '" + cert + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) {
      failure_ = "openssl could not make a certificate";
      return nullptr;
    }
    GError* error = nullptr;
    GTlsCertificate* certificate =
        g_tls_certificate_new_from_files(cert.c_str(), key.c_str(), &error);
    if (certificate == nullptr) {
      failure_ = error != nullptr ? error->message : "no certificate";
      g_clear_error(&error);
    }
    return certificate;
  }

  void serve(SoupServerMessage* message, const char* path) {
    RecordedRequest request;
    request.method = soup_server_message_get_method(message);
    request.path = path;
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(message));
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
      std::string lowered(name);
      for (auto& c : lowered) c = static_cast<char>(g_ascii_tolower(c));
      request.headers[lowered] = value;
    }
    SoupMessageBody* body = soup_server_message_get_request_body(message);
    GBytes* bytes = soup_message_body_flatten(body);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    request.body.assign(data != nullptr ? data : "", size);
    g_bytes_unref(bytes);
    requests_.push_back(request);

    SoupMessageHeaders* response = soup_server_message_get_response_headers(message);
    soup_message_headers_replace(response, "Cache-Control", "no-store");
    if (request.path == "/report") {
      reports_.push_back(request.body);
      soup_message_headers_replace(response, "Access-Control-Allow-Origin", "*");
      soup_server_message_set_status(message, 204, nullptr);
      return;
    }
    if (std::find(held_paths_.begin(), held_paths_.end(), request.path) != held_paths_.end()) {
      held_.emplace_back(static_cast<SoupServerMessage*>(g_object_ref(message)), request.path);
      soup_server_message_pause(message);
      return;
    }
    respond(message, request.path);
  }

  // The page at `path`; a request that was held and has no page gets an empty one.
  void respond(SoupServerMessage* message, const std::string& path, bool held = false) {
    auto it = pages_.find(path);
    if (it == pages_.end()) {
      soup_server_message_set_status(message, held ? 200 : 404, nullptr);
      if (held) soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, "", 0);
      return;
    }
    SoupMessageHeaders* response = soup_server_message_get_response_headers(message);
    for (const auto& [header, header_value] : it->second.headers) {
      soup_message_headers_append(response, header.c_str(), header_value.c_str());
    }
    soup_server_message_set_status(message, it->second.status, nullptr);
    soup_server_message_set_response(message, it->second.content_type.c_str(), SOUP_MEMORY_COPY,
                                     it->second.body.data(), it->second.body.size());
  }

  Transport transport_;
  SoupServer* server_ = nullptr;
  std::string certificate_folder_;
  std::string failure_;
  int port_ = 0;
  std::map<std::string, Page> pages_;
  std::vector<std::string> held_paths_;
  std::vector<std::pair<SoupServerMessage*, std::string>> held_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::string> reports_;
  std::size_t taken_ = 0;
};

// The script a page uses to hand a finding to the test. Each report waits for the one before:
// separate requests may reach the server in any order, and tests read reports in order.
inline constexpr std::string_view kReportScript = R"js(
let reported = Promise.resolve();
function report(value) {
  const body = typeof value === "string" ? value : JSON.stringify(value);
  reported = reported.catch(() => {}).then(() => fetch("/report", { method: "POST", body }));
  return reported;
}
)js";

// A backend and a page server for each test; windows the test leaves open go with the backend.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.failure().empty()) << server.failure();
    auto created = platform::gtk::create_backend({OVU_WEB_EXTENSION_DIR});
    ASSERT_TRUE(created.ok()) << created.error();
    backend = std::move(created.value());
  }
  void TearDown() override { backend.reset(); }

  platform::Window* open_window(const WindowSettings& settings,
                                platform::WindowEvents events = {}) {
    auto window = backend->create_window(window_options(settings), icon, std::move(events));
    EXPECT_TRUE(window.ok()) << window.error();
    return window.ok() ? *window : nullptr;
  }

  // A small window with a web view on `path` of the page server.
  platform::WebView* open_page(std::string_view path, platform::WebViewSpec spec = {},
                               const WindowSettings& settings = small_window()) {
    platform::Window* window = open_window(settings);
    if (window == nullptr) return nullptr;
    spec.url = server.url(path);
    auto webview = backend->create_webview(*window, std::move(spec));
    EXPECT_TRUE(webview.ok()) << webview.error();
    return webview.ok() ? *webview : nullptr;
  }

  static WindowSettings small_window() {
    WindowSettings settings;
    settings.width = 480;
    settings.height = 360;
    return settings;
  }

  // The toolkit window behind a backend window, found by its title.
  static GtkWindow* toplevel_titled(std::string_view title) {
    GList* all = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* l = all; l != nullptr; l = l->next) {
      const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
      if (t != nullptr && title == t) found = GTK_WINDOW(l->data);
    }
    g_list_free(all);
    return found;
  }

  // The toolkit window titled `title` once the window manager shows it; none (and a failure)
  // when it is missing or not shown in time.
  static GtkWindow* shown_toplevel(std::string_view title) {
    GtkWindow* toplevel = toplevel_titled(title);
    EXPECT_NE(toplevel, nullptr) << "no window titled " << title;
    if (toplevel == nullptr) return nullptr;
    const bool shown = spin_until([&] {
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(toplevel));
      return gdk != nullptr && gdk_window_is_viewable(gdk);
    });
    EXPECT_TRUE(shown) << title << " was not shown";
    return shown ? toplevel : nullptr;
  }

  // The next report of `from`'s pages as JSON; null (and a failure) when none came in time.
  nlohmann::json next_report_json(PageServer& from) {
    auto report = from.next_report();
    EXPECT_TRUE(report.has_value()) << "the page did not report";
    if (!report) return nullptr;
    return nlohmann::json::parse(*report, nullptr, false);
  }
  nlohmann::json next_report_json() { return next_report_json(server); }

  PageServer server;
  platform::Image icon;
  std::unique_ptr<platform::Backend> backend;
};

// The whole shell on the engine: an invoke key, a data folder of its own, and the `main`
// window opened on the page server's "/".
class ShellEngineTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    auto made = make_invoke_key();
    ASSERT_TRUE(made.ok()) << made.error();
    key = *made;
    char folder[] = "/tmp/ovu-shell-data-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    data_folder = folder;
  }

  void TearDown() override {
    close_main();
    EngineTest::TearDown();
    std::error_code ignored;
    std::filesystem::remove_all(data_folder, ignored);
  }

  // Serves `page` at "/" of the frontend origin and builds the shell that opens `main` there;
  // the caller may add groups before it calls `shell->setup()`.
  void make_shell(Page page) { make_shell(server, std::move(page)); }
  // The same with `frontend` as the frontend origin; `configure` may change the application's
  // context before the shell reads it.
  void make_shell(PageServer& frontend, Page page,
                  const std::function<void(AppContext&)>& configure = {}) {
    close_main();
    frontend.page("/", std::move(page));
    context = std::make_unique<AppContext>(build_app_context(frontend.url("/")));
    ASSERT_FALSE(context->config.windows.empty());
    context->config.windows.front().data_directory = data_folder;
    if (configure) configure(*context);
    shell = std::make_unique<Shell>(*backend, *context, key);
  }

  void close_main() {
    if (!shell) return;
    for (platform::Window* window : backend->windows()) window->destroy();
    shell.reset();
    context.reset();
  }

  std::string key;
  std::string data_folder;
  std::unique_ptr<AppContext> context;
  std::unique_ptr<Shell> shell;
};

}  // namespace ovu::engine_test
