/*
 * Pairs a raw platform pointer, meant for the main thread, with an atomic flag that any thread may
 * read. attach sets both and detach clears both. evaluate tests the flag, then passes the script
 * to the main queue, while evaluate_now runs it directly.
 */
#include "bridge/webview_ref.hpp"

#include <memory>

#include "platform/main_queue.hpp"

namespace ovu::bridge {

namespace {
// Relaxed increments are enough for this counter: ids have to differ, not to order other memory.
std::atomic<std::uint64_t> next_webview_id{1};
}

WebViewRef::WebViewRef(std::shared_ptr<platform::MainQueue> main, std::string window_label,
                       std::string label, bool use_https_scheme, std::string window_origin,
                       std::shared_ptr<ChannelDataQueue> channel_data)
    : main_(std::move(main)),
      channel_data_(std::move(channel_data)),
      id_(next_webview_id.fetch_add(1, std::memory_order_relaxed)),
      window_label_(std::move(window_label)),
      label_(std::move(label)),
      use_https_scheme_(use_https_scheme),
      window_origin_(std::move(window_origin)) {}

platform::WebView* WebViewRef::get() const {
  OVU_ASSERT_MAIN_THREAD(*main_);
  return webview_;
}

void WebViewRef::attach(platform::WebView& webview) {
  webview_ = &webview;
  alive_.store(true, std::memory_order_release);
}

void WebViewRef::detach() {
  webview_ = nullptr;
  alive_.store(false, std::memory_order_release);
}

void WebViewRef::evaluate_now(std::string_view script) {
  OVU_ASSERT_MAIN_THREAD(*main_);
  if (webview_ != nullptr) webview_->evaluate_script(script);
}

Status WebViewRef::evaluate(std::string script) {
  if (!alive()) return error("webview not found");
  // In send order with answers and events (see Responder). The web view may go away before a
  // posted task runs: it looks again on the main thread.
  main_->run_or_post([weak = weak_from_this(), script = std::move(script)] {
    // The weak pointer lets the record die while a script waits. Such a script is dropped,
    // although evaluate has already answered ok.
    if (auto self = weak.lock(); self && self->webview_ != nullptr) {
      self->webview_->evaluate_script(script);
    }
  });
  return ok_status();
}

}  // namespace ovu::bridge
