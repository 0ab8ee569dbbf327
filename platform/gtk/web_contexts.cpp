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

Result<WebContexts::Entry*> WebContexts::entry_for(const std::optional<std::string>& folder) {
  const std::string key = folder.value_or("");
  if (auto it = contexts_.find(key); it != contexts_.end()) return &it->second;

  GObjectPtr<WebKitWebsiteDataManager> manager;
  if (!folder) {
    manager =
        GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new_ephemeral());
  } else {
    // Everything WebKit keeps for the profile lives below the folder, so deleting the folder
    // signs the user out and clears the site's data, as on the other platforms.
    GCharPtr base(g_build_filename(folder->c_str(), "WebKitGTK", nullptr));
    GCharPtr cache(g_build_filename(base.get(), "Cache", nullptr));
    if (g_mkdir_with_parents(base.get(), 0700) != 0) {
      return error("cannot create the web view data folder " + std::string(base.get()) + ": " +
                   std::strerror(errno));
    }
    manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", base.get(), "base-cache-directory", cache.get(), nullptr));
    // Without this WebKit keeps cookies in memory only and a signed-in user is signed out by
    // every restart.
    GCharPtr cookies(g_build_filename(base.get(), "cookies.sqlite", nullptr));
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(manager.get()), cookies.get(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  auto context = GObjectPtr<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(manager.get()));
  // Before the context starts its first web process, which is the only time these count. With
  // the web process sandbox on (WebKit leaves it off for root) the extension is not loaded
  // unless its directory is let in; an ordinary user's sandbox is on.
  webkit_web_context_add_path_to_sandbox(context.get(), extension_dir_.c_str(), TRUE);
  g_signal_connect_data(
      context.get(), "initialize-web-extensions", G_CALLBACK(&initialize_web_extensions),
      g_strdup(extension_dir_.c_str()), [](gpointer directory, GClosure*) { g_free(directory); },
      GConnectFlags{});
  auto [it, inserted] = contexts_.emplace(key, Entry{std::move(context), {}});
  return &it->second;
}

Result<WebKitWebContext*> WebContexts::context_for(const WebViewSpec& spec) {
  std::optional<std::string> folder;
  if (spec.data_directory && !spec.incognito) folder = spec.data_directory;
  auto entry = entry_for(folder);
  if (!entry) return Error{entry.error()};
  WebKitWebContext* context = (*entry)->context.get();

  if (spec.proxy_url) {
    std::unique_ptr<WebKitNetworkProxySettings, ProxySettingsDeleter> proxy(
        webkit_network_proxy_settings_new(spec.proxy_url->c_str(), nullptr));
    webkit_website_data_manager_set_network_proxy_settings(
        webkit_web_context_get_website_data_manager(context), WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
        proxy.get());
  }

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const auto& [scheme, handler] : spec.schemes) {
    if (!(*entry)->schemes.insert(scheme).second) continue;
    webkit_web_context_register_uri_scheme(context, scheme.c_str(),
                                           &NativeWebView::on_scheme_request, nullptr, nullptr);
    // Pages on other origins reach the schemes with fetch, which needs both marks.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
  return context;
}

}  // namespace ovu::platform::gtk
