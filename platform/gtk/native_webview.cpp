#include "platform/gtk/native_webview.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string_view>

#include "platform/gtk/native_window.hpp"
#include "platform/gtk/page_channel.hpp"
#include "platform/http_header.hpp"

namespace ovu::platform::gtk {

namespace {

constexpr char kWebViewKey[] = "ovu-native-webview";

GdkRGBA to_rgba(const Color& c) {
  return {c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
}

void add_script(WebKitUserContentManager* content, std::string_view source, bool top_only) {
  const std::string text(source);
  WebKitUserScript* script = webkit_user_script_new(
      text.c_str(),
      top_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

void finish_with_error(WebKitURISchemeRequest* request, const char* message) {
  GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, message));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

// One pending scheme request. Shared by the copies of its reply; the first call answers.
struct PendingReply {
  GObjectPtr<WebKitURISchemeRequest> request;
  std::weak_ptr<Liveness> alive;
  std::weak_ptr<MainQueue> queue;
  std::atomic<bool> answered{false};

  void finish(SchemeResponse response) {
    if (alive.expired()) return;
    WebKitURISchemeRequest* req = request.get();
    // The stream takes the body over instead of a copy: answers may be megabytes.
    const std::size_t size = response.body.size();
    auto* body = new ResponseBody(std::move(response.body));
    GBytesPtr bytes(g_bytes_new_with_free_func(
        body->data(), size, [](gpointer data) { delete static_cast<ResponseBody*>(data); }, body));
    auto stream =
        GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto answer = GObjectPtr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status),
                                          soup_status_get_phrase(response.status));
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
      if (!valid_header(name, value)) continue;
      soup_message_headers_append(headers, name.c_str(), value.c_str());
      // The header map is what the page reads; the content type also decides how WebKit
      // treats a document it navigates to.
      if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
        webkit_uri_scheme_response_set_content_type(answer.get(), value.c_str());
      }
    }
    webkit_uri_scheme_response_set_http_headers(answer.get(), headers);
    webkit_uri_scheme_request_finish_with_response(req, answer.get());
  }
};

SchemeReply make_reply(std::shared_ptr<PendingReply> pending) {
  return [pending](SchemeResponse response) {
    if (pending->answered.exchange(true)) return;
    if (auto queue = pending->queue.lock(); queue && !queue->on_main_thread()) {
      // WebKit may only be called on the main thread.
      queue->post([pending, response = std::move(response)]() mutable {
        pending->finish(std::move(response));
      });
      return;
    }
    pending->finish(std::move(response));
  };
}

HeaderList read_headers(WebKitURISchemeRequest* request) {
  HeaderList out;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (headers == nullptr) return out;
  out.reserve(16);  // a page's fetch carries about ten
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) out.emplace_back(name, value);
  return out;
}

// A request whose body is still being read.
struct BodyRead {
  std::shared_ptr<NativeWebView::Arrival> arrival;
  GObjectPtr<GOutputStream> sink;
  std::weak_ptr<Liveness> alive;
  NativeWebView* webview;  // valid while `alive` is
  std::string scheme;
};

void deliver(const SchemeHandler& handler, SchemeRequest parsed, WebKitURISchemeRequest* request,
             std::weak_ptr<Liveness> alive, std::weak_ptr<MainQueue> queue) {
  auto pending = std::make_shared<PendingReply>();
  pending->request = GObjectPtr<WebKitURISchemeRequest>::ref(request);
  pending->alive = std::move(alive);
  pending->queue = std::move(queue);
  handler(std::move(parsed), make_reply(std::move(pending)));
}

// The memory stream grows through this; refusing to grow past the limit ends the read with
// G_IO_ERROR_NO_SPACE, so an oversized body is never buffered whole.
gpointer bounded_realloc(gpointer data, gsize size) {
  if (size > kMaxSchemeBodyBytes) return nullptr;
  return g_realloc(data, size);
}

void on_body_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BodyRead> read(static_cast<BodyRead*>(data));
  GError* raw_error = nullptr;
  g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, &raw_error);
  GErrorPtr error(raw_error);
  if (read->alive.expired()) return;
  NativeWebView::Arrival& arrival = *read->arrival;
  // NO_SPACE: the body outgrew the limit, which the command side answers; any other error fails
  // the request.
  if (error && !g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_NO_SPACE)) {
    webkit_uri_scheme_request_finish_error(arrival.request.get(), error.get());
    arrival.settled = true;
  } else if (error) {
    arrival.parsed.body_too_large = true;
  } else {
    GBytesPtr body(g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(read->sink.get())));
    gsize size = 0;
    const auto* bytes = static_cast<const std::uint8_t*>(g_bytes_get_data(body.get(), &size));
    if (size > 0) arrival.parsed.body.assign(bytes, bytes + size);
  }
  arrival.ready = true;
  read->webview->release_arrivals(read->scheme);
}

enum class BodyState { complete, too_large, pending, failed };

// Appends what `body` holds now to `out` without waiting. `pending` when the rest has not
// arrived yet; `failed` leaves the error in `error`.
BodyState read_ready_part(GInputStream* body, Bytes& out, GErrorPtr& error) {
  if (!G_IS_POLLABLE_INPUT_STREAM(body) ||
      !g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(body)))
    return BodyState::pending;
  // Left uninitialised: zeroing it cost more than the rest of the read for a usual body. A large
  // body is read in as few pieces as the bare engine reads it; growing `out` in the heap beats
  // reading into room reserved for the largest body, which is mapped afresh for each request.
  std::array<std::uint8_t, 65536> chunk;
  for (;;) {
    GError* raw_error = nullptr;
    const gssize got = g_pollable_input_stream_read_nonblocking(
        G_POLLABLE_INPUT_STREAM(body), chunk.data(), chunk.size(), nullptr, &raw_error);
    if (got == 0) return BodyState::complete;
    if (got < 0) {
      error.reset(raw_error);
      return g_error_matches(raw_error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK) ? BodyState::pending
                                                                            : BodyState::failed;
    }
    const std::size_t needed = out.size() + static_cast<std::size_t>(got);
    if (needed > kMaxSchemeBodyBytes) return BodyState::too_large;
    // Grown fourfold rather than twofold: a body of megabytes is moved a third as much, and
    // only the part read into is ever touched.
    if (needed > out.capacity()) out.reserve(std::min(needed * 4, kMaxSchemeBodyBytes + 1));
    out.insert(out.end(), chunk.data(), chunk.data() + got);
  }
}

}  // namespace

NativeWebView::NativeWebView(NativeWindow& window, WebKitWebContext* context, WebViewSpec spec,
                             std::shared_ptr<MainQueue> queue, bool automated)
    : window_(window),
      label_(std::move(spec.label)),
      schemes_(std::move(spec.schemes)),
      on_message_(std::move(spec.on_message)),
      on_document_committed_(std::move(spec.on_document_committed)),
      on_closed_(std::move(spec.on_closed)),
      queue_(std::move(queue)) {
  content_ = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  // window.ipc is not among these: the web process extension gives it to each document before
  // they run (page_channel.hpp).
  for (const auto& script : spec.init_scripts) {
    add_script(content_.get(), script.source, script.main_frame_only);
  }

  auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  webkit_settings_set_enable_javascript(settings.get(), !spec.javascript_disabled);
  webkit_settings_set_enable_developer_extras(settings.get(), spec.devtools.value_or(false));
  webkit_settings_set_media_playback_requires_user_gesture(settings.get(),
                                                           !spec.autoplay_without_gesture);
  if (spec.user_agent) webkit_settings_set_user_agent(settings.get(), spec.user_agent->c_str());

  auto policies =
      GObjectPtr<WebKitWebsitePolicies>::adopt(webkit_website_policies_new_with_policies(
          "autoplay",
          spec.autoplay_without_gesture ? WEBKIT_AUTOPLAY_ALLOW
                                        : WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND,
          nullptr));

  view_ = GObjectPtr<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                   content_.get(), "settings", settings.get(), "website-policies", policies.get(),
                   "is-controlled-by-automation", automated ? TRUE : FALSE, nullptr))));
  g_object_set_data(G_OBJECT(view_.get()), kWebViewKey, this);
  if (spec.background) {
    const GdkRGBA rgba = to_rgba(*spec.background);
    webkit_web_view_set_background_color(view_.get(), &rgba);
  }
  g_signal_connect(view_.get(), "create", G_CALLBACK(&NativeWebView::on_create), this);
  g_signal_connect(view_.get(), "user-message-received",
                   G_CALLBACK(&NativeWebView::on_user_message), this);
  g_signal_connect(view_.get(), "load-changed", G_CALLBACK(&NativeWebView::on_load_changed), this);
  if (automated) {
    g_signal_connect(view_.get(), "close", G_CALLBACK(&NativeWebView::on_close), this);
  }
  overlay_ = GObjectPtr<GtkOverlay>::ref(window.content());
  gtk_overlay_add_overlay(overlay_.get(), widget());
  g_signal_connect(overlay_.get(), "get-child-position",
                   G_CALLBACK(&NativeWebView::on_child_position), this);
  if (!spec.url.empty()) webkit_web_view_load_uri(view_.get(), spec.url.c_str());
}

NativeWebView::~NativeWebView() {
  detach();
}

void NativeWebView::detach() {
  alive_.reset();
  on_message_ = nullptr;
  on_document_committed_ = nullptr;
  if (view_) {
    g_signal_handlers_disconnect_by_data(view_.get(), this);
    g_object_set_data(G_OBJECT(view_.get()), kWebViewKey, nullptr);
  }
  if (overlay_) g_signal_handlers_disconnect_by_data(overlay_.get(), this);
}

Window& NativeWebView::window() {
  return window_;
}

std::string NativeWebView::url() const {
  const char* uri = webkit_web_view_get_uri(view_.get());
  return uri != nullptr ? uri : "";
}

void NativeWebView::navigate(std::string_view url) {
  if (!alive_) return;
  webkit_web_view_load_uri(view_.get(), std::string(url).c_str());
}

void NativeWebView::evaluate_script(std::string_view script) {
  if (!alive_) return;
  webkit_web_view_evaluate_javascript(view_.get(), script.data(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

int NativeWebView::scale() const {
  return std::max(gtk_widget_get_scale_factor(widget()), 1);
}

GdkRectangle NativeWebView::current_bounds() const {
  if (bounds_) return *bounds_;
  GtkAllocation area{};
  gtk_widget_get_allocation(GTK_WIDGET(overlay_.get()), &area);
  return {0, 0, std::max(area.width, 0), std::max(area.height, 0)};
}

void NativeWebView::place(GdkRectangle bounds) {
  bounds_ = bounds;
  gtk_widget_queue_resize(GTK_WIDGET(overlay_.get()));
}

gboolean NativeWebView::on_child_position(GtkOverlay* overlay, GtkWidget* child, GdkRectangle* out,
                                          gpointer self) {
  auto* webview = static_cast<NativeWebView*>(self);
  if (child != webview->widget()) return FALSE;
  GtkAllocation area{};
  gtk_widget_get_allocation(GTK_WIDGET(overlay), &area);
  if (!webview->bounds_) {
    *out = {0, 0, area.width, area.height};
  } else {
    if (webview->auto_resize_ && webview->last_width_ >= 0) {
      webview->bounds_->width =
          std::max(webview->bounds_->width + area.width - webview->last_width_, 0);
      webview->bounds_->height =
          std::max(webview->bounds_->height + area.height - webview->last_height_, 0);
    }
    *out = *webview->bounds_;
  }
  webview->last_width_ = area.width;
  webview->last_height_ = area.height;
  return TRUE;
}

PhysicalPosition NativeWebView::position() const {
  const GdkRectangle b = current_bounds();
  return {b.x * scale(), b.y * scale()};
}

PhysicalSize NativeWebView::size() const {
  const GdkRectangle b = current_bounds();
  return {static_cast<std::uint32_t>(b.width * scale()),
          static_cast<std::uint32_t>(b.height * scale())};
}

void NativeWebView::set_position(PhysicalPosition position) {
  GdkRectangle b = current_bounds();
  b.x = application_pixels(position.x, scale());
  b.y = application_pixels(position.y, scale());
  place(b);
}

void NativeWebView::set_size(PhysicalSize size) {
  GdkRectangle b = current_bounds();
  b.width = static_cast<int>(std::min<std::uint32_t>(size.width, G_MAXINT16) / scale());
  b.height = static_cast<int>(std::min<std::uint32_t>(size.height, G_MAXINT16) / scale());
  place(b);
}

void NativeWebView::set_auto_resize(bool on) {
  // A web view that stops following keeps the bounds it has now.
  if (!on && !bounds_) bounds_ = current_bounds();
  auto_resize_ = on;
}

void NativeWebView::focus() {
  gtk_widget_grab_focus(widget());
}

void NativeWebView::set_zoom(double factor) {
  webkit_web_view_set_zoom_level(view_.get(), factor);
}

void NativeWebView::set_background(Color color) {
  const GdkRGBA rgba = to_rgba(color);
  webkit_web_view_set_background_color(view_.get(), &rgba);
}

void NativeWebView::set_visible(bool visible) {
  gtk_widget_set_visible(widget(), visible);
}

namespace {
void on_data_cleared(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::function<void(Status)>> done(
      static_cast<std::function<void(Status)>*>(data));
  GError* raw = nullptr;
  webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &raw);
  GErrorPtr failure(raw);
  (*done)(failure ? Status(error(std::string("clearing browsing data failed: ") + failure->message))
                  : ok_status());
}
}  // namespace

void NativeWebView::clear_browsing_data(std::function<void(Status)> done) {
  WebKitWebsiteDataManager* data =
      webkit_web_context_get_website_data_manager(webkit_web_view_get_context(view_.get()));
  // A time span of 0 means everything, however old.
  webkit_website_data_manager_clear(data, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, &on_data_cleared,
                                    new std::function<void(Status)>(std::move(done)));
}

void NativeWebView::close() {
  auto closed = std::move(on_closed_);
  detach();
  gtk_widget_destroy(widget());
  if (closed) closed();
  window_.remove_webview(*this);  // frees this object: nothing may follow
}

gboolean NativeWebView::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
  if (g_strcmp0(webkit_user_message_get_name(message), kPageMessageName) != 0) return FALSE;
  auto* webview = static_cast<NativeWebView*>(self);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE(kPageMessageType)) ||
      !webview->on_message_) {
    return TRUE;
  }
  auto bytes_at = [&](gsize index) {
    GVariantPtr child(g_variant_get_child_value(parameters, index));
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_variant_get_fixed_array(child.get(), &size, 1));
    return data != nullptr ? std::string(data, size) : std::string();
  };
  // The address is the posting document's, fixed in the web process when that document began;
  // the web view's own address may already name a later one.
  std::string text = bytes_at(0);
  std::string document_url = bytes_at(1);
  // Copied first: the handler may close the window and with it this web view.
  MessageHandler handler = webview->on_message_;
  handler(std::move(text), std::move(document_url));
  return TRUE;
}

void NativeWebView::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* webview = static_cast<NativeWebView*>(self);
  if (event != WEBKIT_LOAD_COMMITTED || !webview->on_document_committed_) return;
  auto handler = webview->on_document_committed_;
  handler(webview->url());
}

GtkWidget* NativeWebView::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  // Pages do not open windows of their own: window.open answers null and a link aimed at a
  // new window goes nowhere.
  return nullptr;
}

void NativeWebView::on_close(WebKitWebView*, gpointer self) {
  // A driver closing its browsing context (its "close window", the end of its session) takes
  // the window with it, as a user closing it would, but without asking the page: a test run
  // must be able to end. The window goes on the next turn of the loop, outside WebKit's call.
  auto* webview = static_cast<NativeWebView*>(self);
  std::weak_ptr<Liveness> alive = webview->alive_;
  NativeWindow* window = &webview->window_;
  webview->queue_->post([alive, window] {
    if (!alive.expired()) window->destroy();
  });
}

const SchemeHandler* NativeWebView::handler_for(const char* scheme) const {
  for (const auto& [name, handler] : schemes_) {
    if (g_ascii_strcasecmp(name.c_str(), scheme) == 0) return &handler;
  }
  return nullptr;
}

void NativeWebView::on_scheme_request(WebKitURISchemeRequest* request, gpointer scheme) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto* webview = view != nullptr
                      ? static_cast<NativeWebView*>(g_object_get_data(G_OBJECT(view), kWebViewKey))
                      : nullptr;
  if (webview == nullptr || !webview->alive_) {
    finish_with_error(request, "the web view is gone");
    return;
  }
  webview->handle_scheme_request(request, static_cast<const char*>(scheme));
}

void NativeWebView::handle_scheme_request(WebKitURISchemeRequest* request, const char* scheme) {
  const SchemeHandler* handler = handler_for(scheme);
  if (handler == nullptr) {
    finish_with_error(request, "no handler for this scheme in this web view");
    return;
  }
  SchemeRequest parsed;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  parsed.method = method != nullptr ? method : "GET";
  parsed.uri = webkit_uri_scheme_request_get_uri(request);
  parsed.headers = read_headers(request);

  auto arrival = std::make_shared<Arrival>();
  auto& line = arrivals_[scheme];
  auto body = GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  BodyState state = BodyState::complete;
  GErrorPtr error;
  // A body that is already here (the usual small invoke body) is taken at once: waiting for it
  // costs several main-loop turns per request.
  if (body) state = read_ready_part(body.get(), parsed.body, error);
  switch (state) {
    case BodyState::too_large:
      parsed.body.clear();
      parsed.body_too_large = true;
      [[fallthrough]];
    case BodyState::complete:
      if (line.empty()) {
        deliver(*handler, std::move(parsed), request, alive_, queue_);
        return;
      }
      arrival->ready = true;
      break;
    case BodyState::failed:
      webkit_uri_scheme_request_finish_error(request, error.get());
      return;
    case BodyState::pending:
      break;
  }
  arrival->request = GObjectPtr<WebKitURISchemeRequest>::ref(request);
  arrival->parsed = std::move(parsed);
  arrival->handler = *handler;
  line.push_back(arrival);
  if (arrival->ready) return;  // behind a request whose body is still on its way

  // The rest may arrive from the network process in pieces; reading it without blocking keeps
  // the main loop, and with it every window, responsive.
  auto sink = GObjectPtr<GOutputStream>::adopt(
      g_memory_output_stream_new(nullptr, 0, &bounded_realloc, &g_free));
  // What came so far goes first; the limit then holds for the whole body.
  Bytes& head = arrival->parsed.body;
  g_output_stream_write_all(sink.get(), head.data(), head.size(), nullptr, nullptr, nullptr);
  head.clear();
  auto* read = new BodyRead{std::move(arrival), std::move(sink), alive_, this, scheme};
  g_output_stream_splice_async(
      read->sink.get(), body.get(),
      static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                            G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
      G_PRIORITY_DEFAULT, nullptr, &on_body_read, read);
}

void NativeWebView::release_arrivals(const std::string& scheme) {
  auto found = arrivals_.find(scheme);
  if (found == arrivals_.end()) return;
  std::weak_ptr<Liveness> alive = alive_;
  auto& line = found->second;
  while (!line.empty() && line.front()->ready) {
    auto arrival = std::move(line.front());
    line.pop_front();
    if (arrival->settled) continue;
    deliver(arrival->handler, std::move(arrival->parsed), arrival->request.get(), alive_, queue_);
    // A handler may take the web view with it.
    if (alive.expired()) return;
  }
}

}  // namespace ovu::platform::gtk
