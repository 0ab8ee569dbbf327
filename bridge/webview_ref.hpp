#pragma once

// A web view as the bridge knows it: its labels and settings, and the platform object while it
// exists. Handlers, responders and channels hold it on any thread; only the main thread touches
// the platform object.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "bridge/resources.hpp"
#include "platform/platform.hpp"

namespace ovu::bridge {

class ChannelDataQueue;

class WebViewRef : public std::enable_shared_from_this<WebViewRef> {
 public:
  WebViewRef(std::shared_ptr<platform::MainQueue> main, std::string window_label, std::string label,
             bool use_https_scheme, std::string window_origin,
             std::shared_ptr<ChannelDataQueue> channel_data = nullptr);
  WebViewRef(const WebViewRef&) = delete;
  WebViewRef& operator=(const WebViewRef&) = delete;

  // Unique for the life of the process, also across web views that reuse a label.
  std::uint64_t id() const { return id_; }
  const std::string& label() const { return label_; }
  const std::string& window_label() const { return window_label_; }
  bool use_https_scheme() const { return use_https_scheme_; }
  const std::string& window_origin() const { return window_origin_; }
  const std::shared_ptr<platform::MainQueue>& main_queue() const { return main_; }
  // Where channel messages too large for a script wait for the page; none in some tests.
  ChannelDataQueue* channel_data() const { return channel_data_.get(); }
  // Any thread: the objects this web view's pages created; they go with the web view.
  ResourceTable& resources() { return resources_; }
  const ResourceTable& resources() const { return resources_; }

  // Main thread only (asserted in debug builds).
  platform::WebView* get() const;
  void attach(platform::WebView& webview);
  void detach();

  // Any thread: which document the web view shows, counted from 0; it changes when the web view
  // commits a new document (main thread). What was meant for one document (channel messages,
  // parked data) is not handed to the next.
  std::uint64_t document() const { return document_.load(std::memory_order_acquire); }
  void document_committed() { document_.fetch_add(1, std::memory_order_acq_rel); }

  // Any thread: whether the web view exists (it may go away right after the answer).
  bool alive() const { return alive_.load(std::memory_order_acquire); }

  // Any thread: evaluates the script on the main thread if the web view still exists then.
  // Fails at once when the web view is already gone or not created yet. The record must be
  // owned by a shared_ptr.
  Status evaluate(std::string script);
  // Main thread, inside a delivery that is already in send order (a responder's): evaluates
  // at once, if the web view still exists.
  void evaluate_now(std::string_view script);

 private:
  std::shared_ptr<platform::MainQueue> main_;
  std::shared_ptr<ChannelDataQueue> channel_data_;
  std::uint64_t id_;
  std::string window_label_;
  std::string label_;
  bool use_https_scheme_;
  std::string window_origin_;
  platform::WebView* webview_ = nullptr;
  std::atomic<bool> alive_{false};
  std::atomic<std::uint64_t> document_{0};
  ResourceTable resources_;
};

}  // namespace ovu::bridge
