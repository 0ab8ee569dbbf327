#pragma once

// The wire between a page's `invoke` and the command groups: decoding requests of the invoke
// endpoint and messages of the fallback channel, the invoke-key check, and the way one answer
// travels back.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "bridge/webview_ref.hpp"
#include "model/url.hpp"
#include "platform/platform.hpp"

namespace ovu::bridge {

using Json = nlohmann::json;
using platform::Bytes;

inline constexpr std::string_view kCallbackFunction = "window.__ORVEK_INTERNALS__.runCallback";
inline constexpr std::string_view kBadInvokeKeyLine =
    "bad __ORVEK_INVOKE_KEY__ value received in ipc message";

// The arguments of one invocation: a parsed JSON value, or raw bytes.
using InvokeBody = std::variant<Json, Bytes>;

struct InvokeRequest {
  InvokeRequest() = default;
  InvokeRequest(const InvokeRequest&) = default;
  InvokeRequest(InvokeRequest&&) = default;
  InvokeRequest& operator=(const InvokeRequest&) = default;
  InvokeRequest& operator=(InvokeRequest&&) = default;
  // Releases a JSON body from its leaves up (release_json): a page's body may hold millions of
  // values.
  ~InvokeRequest();

  std::string command;
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  Url origin;
  InvokeBody body = Json::object();
  platform::HeaderList headers;
  std::string invoke_key;

  // Names compared without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct JsonText {
  std::string text;
  bool operator==(const JsonText&) const = default;
};
// A success result or a channel message.
using ResultBody = std::variant<JsonText, Bytes>;

struct InvokeError {
  Json value;
};

struct InvokeResponse {
  std::variant<JsonText, Bytes, InvokeError> outcome;

  static InvokeResponse ok_json(std::string json_text);
  // Serialised compactly; a value that cannot be serialised (a text that is not UTF-8) becomes
  // an error carrying the serialiser's message.
  static InvokeResponse ok_value(const Json& value);
  static InvokeResponse ok_bytes(Bytes bytes);
  static InvokeResponse fail(Json value);
  static InvokeResponse fail_message(std::string_view message);
  static InvokeResponse from(const Result<Json>& result);

  bool ok() const { return !std::holds_alternative<InvokeError>(outcome); }
};

// Compact JSON text; strings that are not UTF-8 get U+FFFD in place of the bad bytes.
std::string dump_lossy(const Json& value);

// Takes exactly one InvokeResponse, from any thread, and delivers it on the main thread. A
// responder that is dropped, or default-constructed, answers nothing; after the main queue has
// closed an answer is dropped too.
//
// Delivery order: whatever the native side sends a page (answers, channel messages, events)
// goes through MainQueue::run_or_post: at once when sent on the main thread with nothing queued,
// else behind what is queued. So the page sees sends in the order they were made, across
// threads too: a handler that answers and then sends on a channel delivers the answer first,
// and a channel's end never overtakes messages a worker sent before it.
class Responder {
 public:
  using Deliver = std::function<void(InvokeResponse)>;

  Responder() = default;
  Responder(std::shared_ptr<platform::MainQueue> main, Deliver deliver);
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept = default;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  // Any thread. Only the first response counts.
  void respond(InvokeResponse response);
  void reject(std::string_view message) { respond(InvokeResponse::fail_message(message)); }
  void respond(const Result<Json>& result) { respond(InvokeResponse::from(result)); }

  // Whether a response would still be delivered.
  bool pending() const;
  // Gives up the right to answer; the request stays unanswered.
  void discard() {
    if (state_) state_->answered.store(true);
    state_.reset();
  }

 private:
  struct State {
    std::shared_ptr<platform::MainQueue> main;
    Deliver deliver;
    std::atomic<bool> answered{false};
    State(std::shared_ptr<platform::MainQueue> m, Deliver d)
        : main(std::move(m)), deliver(std::move(d)) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State();
  };
  std::shared_ptr<State> state_;
};

// "window.__ORVEK_INTERNALS__.runCallback(<id>, <argument>)": the JSON text itself, or for a
// long object or array a JSON.parse expression, which engines parse faster than a literal.
std::string callback_script(std::uint32_t id, std::string_view json_text);

// Compares the request's key with the process's key in constant time. On a mismatch writes the
// diagnostic line to stderr (never either key) and returns false.
bool invoke_key_matches(std::string_view received, std::string_view expected);

// ---- The invoke endpoint -------------------------------------------------------------------

// The largest request body the endpoint accepts, and the largest fallback message: 64 MiB.
inline constexpr std::size_t kMaxRequestBytes = platform::kMaxSchemeBodyBytes;
inline constexpr std::string_view kRequestTooLargeMessage =
    "request larger than the limit of 64 MiB";

// The path part of a scheme address, whichever form the platform uses: "/title" for both
// http://ipc.localhost/title and ipc://localhost/title; "/" for an empty path.
std::string_view address_path(std::string_view uri);

// Decoding step 4 of a POST: the request, or the text of the status-500 answer.
Result<InvokeRequest> decode_endpoint_request(const platform::SchemeRequest& request);

// The same in two halves, so that the invoke key can be checked before the body is parsed:
// every header step, then the body step.
struct EndpointHead {
  InvokeRequest request;                                            // without its body
  enum class Body { bytes, json, unsupported } body = Body::bytes;  // what the type asks for
  std::string content_type;  // as given, for the error of a type the endpoint does not take
};

// The last Origin parsed and its URL: a document sends every call with the same one.
class OriginCache {
 public:
  // None when `text` is not a valid URL.
  const Url* parse(std::string_view text);

 private:
  std::string text_;
  std::optional<Url> url_;
};

// `headers` end up in the request: a caller that has no further use for them moves them in.
// `origins` saves parsing an Origin that came before.
Result<EndpointHead> decode_endpoint_head(std::string_view uri, platform::HeaderList headers,
                                          OriginCache& origins);
Result<InvokeRequest> decode_endpoint_body(EndpointHead head, platform::Bytes body,
                                           bool body_too_large);

platform::SchemeResponse endpoint_text_answer(int status, std::string_view text);
platform::SchemeResponse endpoint_answer(InvokeResponse response);

// ---- The message fallback ------------------------------------------------------------------

struct FallbackMessage {
  InvokeRequest request;
  bool custom_protocol_ipc_blocked = false;
};

// Parses a fallback message (object or array form). The error text is what the page's console
// is shown.
Result<FallbackMessage> parse_fallback_message(const std::string& text, const Url& document);

// Hands a decoded request on (the invoke-key check has passed).
using Dispatch =
    std::function<void(InvokeRequest, Responder, const std::shared_ptr<WebViewRef>& webview)>;

// Both paths for every web view of the process.
class InvokeHandler {
 public:
  InvokeHandler(std::shared_ptr<platform::MainQueue> main, std::string invoke_key,
                Dispatch dispatch);

  void handle_request(const std::shared_ptr<WebViewRef>& webview, platform::SchemeRequest request,
                      platform::SchemeReply reply);
  void handle_message(const std::shared_ptr<WebViewRef>& webview, const std::string& text,
                      std::string_view document_url);

 private:
  std::shared_ptr<platform::MainQueue> main_;
  std::string invoke_key_;
  Dispatch dispatch_;
  OriginCache origins_;
};

}  // namespace ovu::bridge
