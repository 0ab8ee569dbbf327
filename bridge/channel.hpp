#pragma once

// Channels: a stream of messages from the native side to one page callback. Small messages are
// evaluated straight into the page; large ones are parked in the process-wide queue and fetched
// by the page with the fetch command.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/command.hpp"
#include "bridge/invoke.hpp"
#include "bridge/webview_ref.hpp"

namespace ovu::bridge {

inline constexpr std::string_view kChannelGroup = "__ORVEK_CHANNEL__";
inline constexpr std::string_view kFetchCommandName = "fetch";
inline constexpr std::string_view kFetchCommand = "plugin:__ORVEK_CHANNEL__|fetch";
inline constexpr std::string_view kChannelIdHeader = "Orvek-Channel-Id";
inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";
// Messages below these sizes go straight into the page.
inline constexpr std::size_t kDirectJsonLimit = 8192;
inline constexpr std::size_t kDirectBytesLimit = 1024;

// "__CHANNEL__:<callback id>" to the id; none when the text is not a channel value.
std::optional<std::uint32_t> parse_channel_value(std::string_view text);
std::string invalid_channel_value_message(std::string_view text);

// The bridge's table of parked messages. Each entry belongs to the web view it was sent to;
// a fetch from another web view does not find it, and a web view's entries go with it.
class ChannelDataQueue {
 public:
  // Ids come from one counter for every channel and web view, wrapping at 2^32.
  std::uint32_t next_id() { return next_id_.fetch_add(1, std::memory_order_relaxed); }
  // Replaces any entry with the same id.
  void put(std::uint32_t id, std::uint64_t webview_id, std::uint64_t document, ResultBody body);
  // Removes and returns the entry if it exists and belongs to that web view and document.
  std::optional<ResultBody> take(std::uint32_t id, std::uint64_t webview_id,
                                 std::uint64_t document);
  // Drops every entry of the web view.
  void drop(std::uint64_t webview_id);
  std::size_t size() const;

 private:
  struct Entry {
    std::uint64_t webview_id;
    std::uint64_t document;
    ResultBody body;
  };
  mutable std::mutex mutex_;
  std::map<std::uint32_t, Entry> entries_;
  std::atomic<std::uint32_t> next_id_{0};
};

// A shared handle: copies send on the same channel; a numbered channel sends its end message
// when the last copy goes away.
class Channel {
 public:
  // From a command argument: messages carry their index, and the end is announced.
  static Channel numbered(std::shared_ptr<WebViewRef> webview, std::uint32_t callback);
  // For one result of the message fallback: the bare value, no end message.
  static Channel unnumbered(std::shared_ptr<WebViewRef> webview, std::uint32_t callback);

  std::uint32_t callback() const;
  // Whether the document the channel was made for is still shown: a channel whose document is
  // gone never delivers again.
  bool deliverable() const;
  // Channels alive in the process, for a long-running benchmark to watch.
  static std::size_t alive_count();

  // Any thread. Fails only when the script cannot be handed to the web view.
  Status send(ResultBody message);
  Status send_json(std::string json_text) { return send(JsonText{std::move(json_text)}); }
  Status send_bytes(Bytes bytes) { return send(std::move(bytes)); }
  // Serialises the value; fails when it cannot be serialised.
  Status send_value(const Json& value);
  // Main thread, inside a delivery already in send order (see Responder): sends at once.
  Status send_now(ResultBody message);

 private:
  struct State;
  explicit Channel(std::shared_ptr<State> state) : state_(std::move(state)) {}
  Status send(ResultBody message, bool now);
  std::shared_ptr<State> state_;
};

// The group "__ORVEK_CHANNEL__" with its one command, "fetch".
CommandGroup channel_group();

}  // namespace ovu::bridge
