#pragma once

#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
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
  // `automated`: made for a WebDriver session to drive (see BackendOptions::automation).
  NativeWebView(NativeWindow& window, WebKitWebContext* context, WebViewSpec spec,
                std::shared_ptr<MainQueue> queue, bool automated = false);
  ~NativeWebView() override;
  NativeWebView(const NativeWebView&) = delete;
  NativeWebView& operator=(const NativeWebView&) = delete;

  const std::string& label() const override { return label_; }
  Window& window() override;
  std::string url() const override;
  void navigate(std::string_view url) override;
  void evaluate_script(std::string_view script) override;
  PhysicalPosition position() const override;
  PhysicalSize size() const override;
  void set_position(PhysicalPosition position) override;
  void set_size(PhysicalSize size) override;
  void set_auto_resize(bool on) override;
  void focus() override;
  void set_zoom(double factor) override;
  void set_background(Color color) override;
  void set_visible(bool visible) override;
  void clear_browsing_data(std::function<void(Status)> done) override;
  void close() override;

  GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }
  WebKitWebView* view() const { return view_.get(); }
  // A WebDriver session has been given this web view to start on.
  bool handed_to_session() const { return handed_to_session_; }
  void hand_to_session() { handed_to_session_ = true; }
  // The window is being destroyed: from now on nothing reaches the page or the handlers.
  void detach();
  // Every request to a custom scheme of the web context lands here, for the web view that
  // asked; unknown web views get an error answer.
  // `scheme` is the name the scheme was registered with.
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer scheme);

 private:
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static void on_close(WebKitWebView*, gpointer self);
  static gboolean on_child_position(GtkOverlay*, GtkWidget* child, GdkRectangle* out,
                                    gpointer self);
  int scale() const;
  // The bounds in logical pixels as they are now: the explicit ones, or the whole window.
  GdkRectangle current_bounds() const;
  void place(GdkRectangle bounds);
  void handle_scheme_request(WebKitURISchemeRequest* request, const char* scheme);
  const SchemeHandler* handler_for(const char* scheme) const;

 public:
  // A request of one scheme that waits for its body, or for an earlier request's body.
  struct Arrival {
    GObjectPtr<WebKitURISchemeRequest> request;
    SchemeRequest parsed;
    SchemeHandler handler;
    bool ready = false;    // the body is complete
    bool settled = false;  // answered already (its body could not be read): nothing to hand on
  };
  // Hands the waiting requests of `scheme` to their handler, oldest first, as far as their
  // bodies are complete.
  void release_arrivals(const std::string& scheme);

 private:
  NativeWindow& window_;
  std::string label_;
  std::vector<std::pair<std::string, SchemeHandler>> schemes_;
  MessageHandler on_message_;
  std::function<void(std::string url)> on_document_committed_;
  std::function<void()> on_closed_;
  std::shared_ptr<MainQueue> queue_;
  GObjectPtr<WebKitUserContentManager> content_;
  GObjectPtr<WebKitWebView> view_;
  GObjectPtr<GtkOverlay> overlay_;
  // Logical pixels inside the window; none while the web view fills it.
  std::optional<GdkRectangle> bounds_;
  bool auto_resize_ = true;
  bool handed_to_session_ = false;
  int last_width_ = -1;  // the window's content size at the last placement
  int last_height_ = -1;
  // A page's requests reach the handler in the order the page sent them, although a large body
  // is read over several turns of the loop while a later small one is complete at once: a query
  // must not overtake the change sent before it. Per scheme, so a document's resources never
  // wait for a page's call.
  std::map<std::string, std::deque<std::shared_ptr<Arrival>>, std::less<>> arrivals_;
  std::shared_ptr<Liveness> alive_ = std::make_shared<Liveness>();
};

}  // namespace ovu::platform::gtk
