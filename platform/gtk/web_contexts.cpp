#include "platform/gtk/web_contexts.hpp"

#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>

#include "platform/gtk/native_webview.hpp"
#include "platform/gtk/page_channel.hpp"

namespace ovu::platform::gtk {

namespace {

struct ProxySettingsDeleter {
  void operator()(WebKitNetworkProxySettings* s) const { webkit_network_proxy_settings_free(s); }
};

void initialize_web_extensions(WebKitWebContext* context, gpointer directory) {
  webkit_web_context_set_web_extensions_directory(context, static_cast<const char*>(directory));
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new_string(kPageChannelVersion));
}

}  // namespace

namespace {

bool wants_ephemeral(const WebViewSpec& spec) {
  return spec.incognito || (!spec.data_directory && spec.proxy_url);
}

std::string context_key(const WebViewSpec& spec) {
  std::string key;
  if (wants_ephemeral(spec)) {
    key = "ephemeral";
  } else if (spec.data_directory) {
    key = "folder " + *spec.data_directory;
  } else {
    key = "default";
  }
  return key + "\n" + spec.proxy_url.value_or("");
}

// A folder name for a proxy address: its scheme, host and port, nothing a path could trip on.
std::string proxy_folder_name(std::string_view proxy) {
  std::string name;
  for (char c : proxy) name += g_ascii_isalnum(c) || c == '.' || c == '-' ? c : '_';
  return name;
}

std::string absolute(const char* path) {
  GCharPtr full(g_canonicalize_filename(path, nullptr));
  return full.get();
}

}  // namespace

Result<GObjectPtr<WebKitWebsiteDataManager>> WebContexts::data_manager_for(
    const WebViewSpec& spec) {
  if (wants_ephemeral(spec)) {
    if (!spec.incognito) {
      // The engine's default folders belong to the web views without a proxy; two network
      // sessions must not share one profile.
      g_printerr("web view `%s`: no data folder and a proxy: its profile is not kept\n",
                 spec.label.c_str());
    }
    return GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new_ephemeral());
  }
  if (!spec.data_directory) {
    // Neither HOME nor the XDG base directories name a folder: WebKit's own persistent
    // default still keeps the user signed in, where an ephemeral profile would not.
    g_printerr(
        "web view `%s`: no data folder (HOME and XDG_DATA_HOME name none); its profile is kept "
        "in WebKit's default folders below %s and %s\n",
        spec.label.c_str(), absolute(g_get_user_data_dir()).c_str(),
        absolute(g_get_user_cache_dir()).c_str());
    return GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(nullptr));
  }
  // Everything WebKit keeps for the profile lives below the folder, so deleting the folder
  // signs the user out and clears the site's data, as on the other platforms. A proxy's
  // session keeps its own profile beside the others: two sessions on one profile would
  // overwrite each other's storage.
  GCharPtr base(spec.proxy_url
                    ? g_build_filename(spec.data_directory->c_str(), "WebKitGTK-proxies",
                                       proxy_folder_name(*spec.proxy_url).c_str(), nullptr)
                    : g_build_filename(spec.data_directory->c_str(), "WebKitGTK", nullptr));
  GCharPtr cache(g_build_filename(base.get(), "Cache", nullptr));
  if (g_mkdir_with_parents(base.get(), 0700) != 0) {
    return error("cannot create the web view data folder " + std::string(base.get()) + ": " +
                 std::strerror(errno));
  }
  auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", base.get(), "base-cache-directory", cache.get(), nullptr));
  // Without this WebKit keeps cookies in memory only and a signed-in user is signed out by
  // every restart.
  GCharPtr cookies(g_build_filename(base.get(), "cookies.sqlite", nullptr));
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager.get()), cookies.get(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return manager;
}

Result<WebContexts::Entry*> WebContexts::entry_for(const WebViewSpec& spec) {
  const std::string key = context_key(spec);
  if (auto it = contexts_.find(key); it != contexts_.end()) return &it->second;

  auto manager = data_manager_for(spec);
  if (!manager) return Error{manager.error()};
  if (spec.proxy_url) {
    std::unique_ptr<WebKitNetworkProxySettings, ProxySettingsDeleter> proxy(
        webkit_network_proxy_settings_new(spec.proxy_url->c_str(), nullptr));
    webkit_website_data_manager_set_network_proxy_settings(
        manager->get(), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy.get());
  }
  auto context = GObjectPtr<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(manager->get()));
  // Before the context starts its first web process, which is the only time these count. With
  // the web process sandbox on (WebKit leaves it off for root) the extension is not loaded
  // unless its directory is let in; an ordinary user's sandbox is on.
  // WebKit's check of the path crashes when HOME is set but empty; an ordinary user without a
  // home then goes without the extension rather than without the shell.
  if (*g_get_home_dir() != '\0') {
    webkit_web_context_add_path_to_sandbox(context.get(), extension_dir_.c_str(), TRUE);
  }
  g_signal_connect_data(
      context.get(), "initialize-web-extensions", G_CALLBACK(&initialize_web_extensions),
      g_strdup(extension_dir_.c_str()), [](gpointer directory, GClosure*) { g_free(directory); },
      GConnectFlags{});
  if (session_view_ && !automation_opened_) open_to_automation(context.get());
  auto [it, inserted] = contexts_.emplace(key, Entry{std::move(context), {}});
  return &it->second;
}

void WebContexts::open_to_automation(WebKitWebContext* context) {
  automation_opened_ = true;
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(&WebContexts::on_automation_started),
                   this);
}

void WebContexts::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                        gpointer self) {
  auto* contexts = static_cast<WebContexts*>(self);
  if (contexts->session_) g_signal_handlers_disconnect_by_data(contexts->session_.get(), self);
  contexts->session_ = GObjectPtr<WebKitAutomationSession>::ref(session);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&WebContexts::on_session_wants_view),
                   self);
}

WebKitWebView* WebContexts::on_session_wants_view(WebKitAutomationSession*, gpointer self) {
  // An existing web view, as the session's first browsing context; WebKit does not take a
  // reference of ours with it.
  return static_cast<WebContexts*>(self)->session_view_();
}

void WebContexts::clear() {
  if (session_) g_signal_handlers_disconnect_by_data(session_.get(), this);
  session_.reset();
  for (auto& [key, entry] : contexts_) {
    g_signal_handlers_disconnect_by_func(
        entry.context.get(), reinterpret_cast<gpointer>(&WebContexts::on_automation_started), this);
  }
  contexts_.clear();
}

Result<WebKitWebContext*> WebContexts::context_for(const WebViewSpec& spec) {
  auto entry = entry_for(spec);
  if (!entry) return Error{entry.error()};
  WebKitWebContext* context = (*entry)->context.get();

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const auto& [scheme, handler] : spec.schemes) {
    if (!(*entry)->schemes.insert(scheme).second) continue;
    // The handler is told its scheme by name: asking each request for it costs more.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(),
                                           &NativeWebView::on_scheme_request,
                                           g_strdup(scheme.c_str()), &g_free);
    // Pages on other origins reach the schemes with fetch, which needs both marks.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
  return context;
}

}  // namespace ovu::platform::gtk
