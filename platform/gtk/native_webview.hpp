#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/platform.hpp"

namespace ovu::platform::gtk {

class NativeWindow;

// Marks a web view as still there; replies and body reads that finish later hold a weak
// reference and do nothing once it has gone.
struct Liveness {};

class NativeWebView final : public WebView {
 public:
  NativeWebView(NativeWindow& window, WebKitWebContext* context, WebViewSpec spec,
                std::shared_ptr<MainQueue> queue);
  ~NativeWebView() override;
  NativeWebView(const NativeWebView&) = delete;
  NativeWebView& operator=(const NativeWebView&) = delete;

  const std::string& label() const override { return label_; }
  Window& window() override;
  std::string url() const override;
  void navigate(std::string_view url) override;
  void evaluate_script(std::string_view script) override;

  GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }
  // The window is being destroyed: from now on nothing reaches the page or the handlers.
  void detach();
  // Every request to a custom scheme of the web context lands here, for the web view that
  // asked; unknown web views get an error answer.
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer);

 private:
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  void handle_scheme_request(WebKitURISchemeRequest* request);
  const SchemeHandler* handler_for(std::string_view scheme) const;

  NativeWindow& window_;
  std::string label_;
  std::vector<std::pair<std::string, SchemeHandler>> schemes_;
  MessageHandler on_message_;
  std::function<void(std::string url)> on_document_committed_;
  std::shared_ptr<MainQueue> queue_;
  GObjectPtr<WebKitUserContentManager> content_;
  GObjectPtr<WebKitWebView> view_;
  std::shared_ptr<Liveness> alive_ = std::make_shared<Liveness>();
};

}  // namespace ovu::platform::gtk
