/*
 * Carries messages from native code to a page callback, choosing the route by size. A small
 * message is written into a script that calls the callback directly; a large one is parked under a
 * fresh id, and the script makes the page fetch it and pass the response on. Copies of a channel
 * share one state, which holds the message counter and the document the channel was made for. That
 * document is checked on sending and again on fetching, so a message does not reach a later page.
 */
#include "bridge/channel.hpp"

#include <utility>

#include "bridge/command_kinds.hpp"
#include "bridge/wire.hpp"
#include "model/json_read.hpp"

namespace ovu::bridge {

// "__CHANNEL__:7" gives 7; text without the prefix gives none before a number is looked for.
std::optional<std::uint32_t> parse_channel_value(std::string_view text) {
  if (!text.starts_with(kChannelPrefix)) return std::nullopt;
  return parse_u32_decimal(text.substr(kChannelPrefix.size()));
}

std::string invalid_channel_value_message(std::string_view text) {
  return "invalid channel value `" + std::string(text) +
         "`, expected a string in the `__CHANNEL__:ID` format";
}

// ---- queue ---------------------------------------------------------------------------------

void ChannelDataQueue::put(std::uint32_t id, std::uint64_t webview_id, std::uint64_t document,
                           ResultBody body) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(id, Entry{webview_id, document, std::move(body)});
}

std::optional<ResultBody> ChannelDataQueue::take(std::uint32_t id, std::uint64_t webview_id,
                                                 std::uint64_t document) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  // Another web view's or document's data stays where it is: only the page it was sent to may
  // fetch it (the fetch command needs no grant, and ids are sequential).
  if (it == entries_.end() || it->second.webview_id != webview_id ||
      it->second.document != document) {
    return std::nullopt;
  }
  // The body is moved out before the erase destroys its entry, and a second fetch of the same id
  // finds nothing.
  ResultBody body = std::move(it->second.body);
  entries_.erase(it);
  return body;
}

void ChannelDataQueue::drop(std::uint64_t webview_id) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& entry) { return entry.second.webview_id == webview_id; });
}

std::size_t ChannelDataQueue::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// ---- Channel -------------------------------------------------------------------------------

namespace {
// Counts shared states, not the Channel copies that point at them. Relaxed order is enough because
// no other data depends on the number.
std::atomic<std::size_t> alive_channels{0};
}  // namespace

std::size_t Channel::alive_count() {
  return alive_channels.load(std::memory_order_relaxed);
}

// The web view is held weakly: a channel kept for the application's life (a menu item's) must
// not keep a web view that is gone, with its whole resource table, alive with it.
struct Channel::State {
  std::weak_ptr<WebViewRef> webview;
  std::uint32_t callback;
  bool numbered;
  std::uint64_t document;  // the callback id means something in this document only
  std::atomic<std::uint32_t> counter{0};

  // The view must not be null: its current document is read here and stays fixed for the channel's
  // life.
  State(const std::shared_ptr<WebViewRef>& view, std::uint32_t id, bool with_index)
      : webview(view), callback(id), numbered(with_index), document(view->document()) {
    alive_channels.fetch_add(1, std::memory_order_relaxed);
  }

  // The web view while it shows the document the channel was made for.
  std::shared_ptr<WebViewRef> page() const {
    auto view = webview.lock();
    if (!view || view->document() != document) return nullptr;
    return view;
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Runs when the last copy goes. The end message carries the number of indexes handed out: after
  // messages 0, 1 and 2 it says index 3, so a page can tell whether earlier messages are still on
  // their way. The evaluation result is dropped, as a destructor has no caller to report to.
  ~State() {
    // Done before the early returns, so unnumbered channels and those whose page is gone are
    // counted off too.
    alive_channels.fetch_sub(1, std::memory_order_relaxed);
    if (!numbered) return;
    auto view = page();
    if (!view) return;
    (void)view->evaluate(std::string(kCallbackFunction) + "(" + std::to_string(callback) +
                         ", { end: true, index: " + std::to_string(counter.load()) + " })");
  }
};

Channel Channel::numbered(std::shared_ptr<WebViewRef> webview, std::uint32_t callback) {
  return Channel(std::make_shared<State>(std::move(webview), callback, true));
}

Channel Channel::unnumbered(std::shared_ptr<WebViewRef> webview, std::uint32_t callback) {
  return Channel(std::make_shared<State>(std::move(webview), callback, false));
}

std::uint32_t Channel::callback() const {
  return state_->callback;
}

bool Channel::deliverable() const {
  return state_->page() != nullptr;
}

Status Channel::send(ResultBody message) {
  return send(std::move(message), false);
}

Status Channel::send_now(ResultBody message) {
  return send(std::move(message), true);
}

Status Channel::send(ResultBody message, bool now) {
  // This strong reference keeps the web view record alive until the send is finished.
  const auto webview = state_->page();
  if (!webview) return error("the page the channel was made for is gone");
  auto evaluate = [&](std::string script) -> Status {
    if (!now) return webview->evaluate(std::move(script));
    webview->evaluate_now(script);
    return ok_status();
  };
  std::optional<std::uint32_t> index;
  // The atomic step gives copies sending from different threads distinct indexes. It comes after
  // the page check, so a send refused there uses up no index.
  if (state_->numbered) index = state_->counter.fetch_add(1, std::memory_order_relaxed);
  // For the value 5 a numbered channel's first message is { message: 5, index: 0 }, while an
  // unnumbered one passes the bare 5.
  auto wrap = [&](std::string value) {
    if (!index) return value;
    return "{ message: " + value + ", index: " + std::to_string(*index) + " }";
  };
  const std::string head =
      std::string(kCallbackFunction) + "(" + std::to_string(state_->callback) + ", ";

  // The limit itself is excluded: 8191 characters of JSON go direct and 8192 are parked.
  if (auto* json = std::get_if<JsonText>(&message); json && json->text.size() < kDirectJsonLimit) {
    return evaluate(head + wrap(std::move(json->text)) + ")");
  }
  // The size compared is that of the raw bytes, not of the longer array text written into the
  // script. The callback receives an ArrayBuffer.
  if (auto* bytes = std::get_if<Bytes>(&message); bytes && bytes->size() < kDirectBytesLimit) {
    return evaluate(head + wrap("new Uint8Array(" + bytes_to_json_array(*bytes) + ").buffer") +
                    ")");
  }

  ChannelDataQueue* parked = webview->channel_data();
  if (parked == nullptr) return error("channel data cannot be parked for this web view");
  auto& queue = *parked;
  const std::uint32_t id = queue.next_id();
  // Parked before the script is handed over, so the entry exists by the time the page asks for it.
  // It is tagged with the channel's document rather than the view's current one, so a page that
  // loads in between cannot take it.
  queue.put(id, webview->id(), state_->document, std::move(message));
  // With callback 7, parked id 4 and index 2, the page fetches with header value 4 and then calls
  // callback 7 with { message: response, index: 2 }.
  return evaluate("window.__ORVEK_INTERNALS__.invoke('" + std::string(kFetchCommand) +
                  "', null, { headers: { '" + std::string(kChannelIdHeader) + "': '" +
                  std::to_string(id) + "' } }).then((response) => " + head + wrap("response") +
                  ")).catch(console.error)");
}

Status Channel::send_value(const Json& value) {
  std::string text;
  // Serialising throws on a string that is not valid UTF-8; the exception becomes an error status,
  // and no index is used up.
  try {
    text = value.dump();
  } catch (const Json::exception& e) {
    return error(json_error_text(e));
  }
  return send_json(std::move(text));
}

// ---- fetch ---------------------------------------------------------------------------------

namespace {
void fetch(Invocation& invocation) {
  auto header = invocation.request.header(kChannelIdHeader);
  std::optional<std::uint32_t> id;
  // A missing header, one with other characters and one that is not a number all end in the same
  // refusal.
  if (header && is_visible_ascii(*header)) id = parse_u32_decimal(*header);
  if (!id) return invocation.responder.reject("missing channel id header");
  ChannelDataQueue* parked = invocation.webview->channel_data();
  // The caller's own id and current document are the key, so data belonging to another page looks
  // the same as an unknown id.
  auto body = parked ? parked->take(*id, invocation.webview->id(), invocation.webview->document())
                     : std::nullopt;
  if (!body) return invocation.responder.reject("data not found");
  if (auto* json = std::get_if<JsonText>(&*body)) {
    invocation.responder.respond(InvokeResponse::ok_json(std::move(json->text)));
  } else {
    // Whatever is not JSON text must be bytes here, as std::get throws on another alternative.
    invocation.responder.respond(InvokeResponse::ok_bytes(std::get<Bytes>(std::move(*body))));
  }
}
}  // namespace

// The two names must together spell kFetchCommand, which the script for parked messages invokes.
CommandGroup channel_group() {
  return CommandGroup(std::string(kChannelGroup), {custom(std::string(kFetchCommandName), fetch)});
}

}  // namespace ovu::bridge
