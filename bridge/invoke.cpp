#include "bridge/invoke.hpp"

#include <cstdio>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "bridge/channel.hpp"
#include "bridge/wire.hpp"
#include "model/json_read.hpp"
#include "model/json_write.hpp"

namespace ovu::bridge {

namespace {

// Structured JSON longer than this goes into callback_script as a JSON.parse call, which engines
// read faster than a large literal; text of exactly 10240 bytes is still written inline.
constexpr std::size_t kInlineJsonLimit = 10240;
// Engines refuse strings of 2^30 - 2 characters or more.
constexpr std::size_t kMaxScriptExpression = (std::size_t{1} << 30) - 2;

// ---- media types -------------------------------------------------------------------------

struct MediaType {
  std::string type;  // lower-cased
  std::string subtype;
  std::vector<std::pair<std::string, std::string>> parameters;
  // Parameters count as a mismatch: "application/json; charset=utf-8" is well formed, but it does
  // not match here and ends up as unsupported.
  bool is(std::string_view t, std::string_view s) const {
    return type == t && subtype == s && parameters.empty();
  }
};

bool is_token_char(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

void skip_ows(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

// Cuts the longest run of token characters off the front of `s`. The result is empty when `s`
// starts with something else, which parse_media_type treats as a syntax error; it views the
// caller's buffer and owns nothing.
std::string_view take_token(std::string_view& s) {
  std::size_t n = 0;
  while (n < s.size() && is_token_char(s[n])) ++n;
  std::string_view token = s.substr(0, n);
  s.remove_prefix(n);
  return token;
}

// Reads type, slash, subtype and then the parameters, shortening `text` from the front as it goes;
// the first syntax error gives nullopt. Names are lower-cased while values keep their case:
// Text/HTML; Charset="a\"B" gives text, html and charset with the value a"B.
std::optional<MediaType> parse_media_type(std::string_view text) {
  skip_ows(text);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  MediaType media;
  std::string_view type = take_token(text);
  if (type.empty() || text.empty() || text.front() != '/') return std::nullopt;
  text.remove_prefix(1);
  std::string_view subtype = take_token(text);
  if (subtype.empty()) return std::nullopt;
  media.type = ascii_lower(type);
  media.subtype = ascii_lower(subtype);
  while (true) {
    skip_ows(text);
    if (text.empty()) break;
    if (text.front() != ';') return std::nullopt;
    text.remove_prefix(1);
    skip_ows(text);
    // A semicolon with nothing behind it is accepted, so "application/json;" has no parameters and
    // still counts as JSON.
    if (text.empty()) break;
    std::string_view name = take_token(text);
    // No blank may stand around the equals sign: "a =b" fails here, and "a= b" fails below on its
    // empty value.
    if (name.empty() || text.empty() || text.front() != '=') return std::nullopt;
    text.remove_prefix(1);
    std::string value;
    if (!text.empty() && text.front() == '"') {
      text.remove_prefix(1);
      bool closed = false;
      while (!text.empty()) {
        char c = text.front();
        text.remove_prefix(1);
        if (c == '"') {
          closed = true;
          break;
        }
        // A backslash stands for the character after it, so an escaped quote does not end the
        // value.
        if (c == '\\' && !text.empty()) {
          c = text.front();
          text.remove_prefix(1);
        }
        value.push_back(c);
      }
      if (!closed) return std::nullopt;
    } else {
      std::string_view token = take_token(text);
      if (token.empty()) return std::nullopt;
      value = std::string(token);
    }
    media.parameters.emplace_back(ascii_lower(name), std::move(value));
  }
  return media;
}

// What a request body of `content_type` is read as; none when the text is no media type.
std::optional<EndpointHead::Body> body_kind(std::string_view content_type) {
  using Body = EndpointHead::Body;
  // The two types pages send need no parsing.
  if (content_type == "application/json") return Body::json;
  if (content_type == "application/octet-stream") return Body::bytes;
  // Other spellings land here: "Application/JSON" still becomes json, "text/plain" becomes
  // unsupported, and "json" without a slash gives none. The last two are reported with different
  // errors, the malformed one while the head is decoded.
  const auto media = parse_media_type(content_type);
  if (!media) return std::nullopt;
  return media->is("application", "octet-stream") ? Body::bytes
         : media->is("application", "json")       ? Body::json
                                                  : Body::unsupported;
}

// ---- header steps of the endpoint --------------------------------------------------------

struct HeaderTexts {
  std::string_view missing;
  std::string_view not_visible;
};

// The first value of each header the endpoint reads, found in one pass over the request's
// headers (a page's fetch carries about ten).
struct EndpointHeaders {
  // A member stays empty when the request lacks its header. The views point into the header list
  // given to the constructor, which must stay unchanged while they are read.
  std::optional<std::string_view> content_type, invoke_key, origin, callback, error;

  explicit EndpointHeaders(const platform::HeaderList& headers) {
    using Slot = std::optional<std::string_view> EndpointHeaders::*;
    // Pairs a header name with the member that receives its value, so reading a further header
    // takes a new member and a row here.
    static constexpr std::pair<std::string_view, Slot> kRead[] = {
        {"Content-Type", &EndpointHeaders::content_type},
        {"Orvek-Invoke-Key", &EndpointHeaders::invoke_key},
        {"Origin", &EndpointHeaders::origin},
        {"Orvek-Callback", &EndpointHeaders::callback},
        {"Orvek-Error", &EndpointHeaders::error}};
    for (const auto& [name, value] : headers) {
      for (const auto& [wanted, slot] : kRead) {
        // Most names differ in length: that test alone settles them.
        if (name.size() == wanted.size() && iequals(name, wanted)) {
          if (!(this->*slot)) this->*slot = std::string_view(value);
          break;
        }
      }
    }
  }
};

// Keeps a missing header apart from one with characters outside visible ASCII, so the error text
// says which it was. The returned view still points into the request's headers.
Result<std::string_view> required_header(std::optional<std::string_view> value,
                                         const HeaderTexts& t) {
  if (!value) return error(std::string(t.missing));
  if (!is_visible_ascii(*value)) return error(std::string(t.not_visible));
  return *value;
}

Result<std::uint32_t> callback_header(std::optional<std::string_view> value, const HeaderTexts& t,
                                      std::string_view not_numeric) {
  auto text = required_header(value, t);
  if (!text) return error(text.error());
  auto id = parse_u32_decimal(*text);
  if (!id) return error(std::string(not_numeric));
  return *id;
}

// ---- fallback message fields -------------------------------------------------------------

struct FallbackOptions {
  platform::HeaderList headers;
  bool blocked = false;
};

// Null counts as absent for the options as a whole and for "headers", but not for
// "customProtocolIpcBlocked", which must be a boolean once it is present. One bad header fails the
// whole message; it is not skipped.
Result<FallbackOptions> read_options(const Json& value) {
  FallbackOptions options;
  if (value.is_null()) return options;
  if (!value.is_object()) return type_error(value, "struct Options");
  if (auto it = value.find("headers"); it != value.end() && !it->is_null()) {
    if (!it->is_object()) return type_error(*it, "a map");
    for (const auto& [name, header_value] : it->items()) {
      if (!header_value.is_string()) return type_error(header_value, "a string");
      const auto& text = header_value.get_ref<const std::string&>();
      if (!is_valid_header_name(name) || !is_valid_header_value(text)) {
        return error("invalid header `" + name + "` `" + text + "`");
      }
      options.headers.emplace_back(name, text);
    }
  }
  if (auto it = value.find("customProtocolIpcBlocked"); it != value.end()) {
    if (!it->is_boolean()) return type_error(*it, "a boolean");
    options.blocked = it->get<bool>();
  }
  return options;
}

// The order matters twice: the array form of a message lists its members in this order, and
// read_fields picks them by these indexes.
constexpr std::string_view kFieldNames[] = {"cmd",     "callback", "error",
                                            "payload", "options",  "__ORVEK_INVOKE_KEY__"};

// Takes the payload out of `fields`: a payload can be large, so it is moved, never copied.
Result<FallbackMessage> read_fields(Json* fields[6], const Url& document) {
  // A null entry in `fields` is an absent member; the others point into the parsed message, which
  // must outlive this call. Missing members are reported before types are checked, so a message
  // with a numeric cmd and no payload fails on the payload.
  FallbackMessage message;
  InvokeRequest& request = message.request;
  // `options` (index 4) is the only member that may be left out.
  for (int i = 0; i < 6; ++i) {
    if (fields[i] == nullptr && i != 4) {
      return error("missing field `" + std::string(kFieldNames[i]) + "`");
    }
  }
  auto cmd = read_string(*fields[0]);
  if (!cmd) return error(cmd.error());
  auto callback = read_integer<std::uint32_t>(*fields[1]);
  if (!callback) return error(callback.error());
  auto error_id = read_integer<std::uint32_t>(*fields[2]);
  if (!error_id) return error(error_id.error());
  FallbackOptions options;
  if (fields[4] != nullptr) {
    auto read = read_options(*fields[4]);
    if (!read) return error(read.error());
    options = std::move(*read);
  }
  auto key = read_string(*fields[5]);
  if (!key) return error(key.error());

  // The reads that can fail are behind us, so the payload leaves the parsed message only on
  // success.
  request.command = std::move(*cmd);
  request.callback = *callback;
  request.error = *error_id;
  // A posted message has no Origin header; the document address passed in by the caller takes its
  // place.
  request.origin = document;
  request.body = std::move(*fields[3]);
  request.headers = std::move(options.headers);
  request.invoke_key = std::move(*key);
  message.custom_protocol_ipc_blocked = options.blocked;
  return message;
}

// Looks at the first character alone, so text with leading white space is not recognised. The
// compact output of dump has none.
bool starts_structured(std::string_view json_text) {
  return !json_text.empty() && (json_text.front() == '{' || json_text.front() == '[');
}

}  // namespace

// ---- InvokeRequest / InvokeResponse --------------------------------------------------------

InvokeRequest::~InvokeRequest() {
  if (auto* json = std::get_if<Json>(&body)) release_json(*json);
}

std::optional<std::string_view> InvokeRequest::header(std::string_view name) const {
  return find_header(headers, name);
}

// The text goes to the page as it stands, so it must already be valid JSON; ok_value is there for
// a value that still has to be written out.
InvokeResponse InvokeResponse::ok_json(std::string json_text) {
  return InvokeResponse{JsonText{std::move(json_text)}};
}

// dump throws on a string that is not UTF-8; the answer then turns into a failure that carries the
// reason.
InvokeResponse InvokeResponse::ok_value(const Json& value) {
  try {
    return ok_json(value.dump());
  } catch (const std::exception& e) {
    return fail_message(json_error_text(e));
  }
}

InvokeResponse InvokeResponse::ok_bytes(Bytes bytes) {
  return InvokeResponse{std::move(bytes)};
}

InvokeResponse InvokeResponse::fail(Json value) {
  return InvokeResponse{InvokeError{std::move(value)}};
}

InvokeResponse InvokeResponse::fail_message(std::string_view message) {
  return fail(Json(std::string(message)));
}

InvokeResponse InvokeResponse::from(const Result<Json>& result) {
  return result.ok() ? ok_value(*result) : fail_message(result.error());
}

std::string dump_lossy(const Json& value) {
  return compact_json(value);
}

// ---- Responder -----------------------------------------------------------------------------

Responder::Responder(std::shared_ptr<platform::MainQueue> main, Deliver deliver)
    : state_(std::make_shared<State>(std::move(main), std::move(deliver))) {}

Responder::State::~State() {
#ifndef NDEBUG
  // A command that forgets its answer leaves the page's promise pending forever.
  if (!answered.load()) std::fprintf(stderr, "a command responder was dropped without an answer\n");
#endif
}

// Also false for a Responder without state, which is how respond leaves the one that answered.
bool Responder::pending() const {
  return state_ && !state_->answered.load(std::memory_order_acquire);
}

void Responder::respond(InvokeResponse response) {
  // The exchange tests and sets the flag in one step, so of several calls on the same state one
  // delivers and the others drop their response.
  if (!state_ || state_->answered.exchange(true, std::memory_order_acq_rel)) return;
  // This Responder gives up its hold on the callback here; the task captures the state and keeps
  // it alive until deliver has run.
  auto state = std::move(state_);
  state->main->run_or_post(
      [state, response = std::move(response)]() mutable { state->deliver(std::move(response)); });
}

// ---- shared rules --------------------------------------------------------------------------

std::string callback_script(std::uint32_t id, std::string_view json_text) {
  // With id 7 and the text [1,2] the script is the callback function's name followed by (7,
  // [1,2]). The text must be valid JSON, since it becomes part of the script's source.
  const std::string head = std::string(kCallbackFunction) + "(" + std::to_string(id) + ", ";
  // Zero means the text is written inline. Strings and numbers stay inline at any length: a long
  // string would just be quoted a second time.
  const std::size_t expression = json_text.size() > kInlineJsonLimit && starts_structured(json_text)
                                     ? json_parse_expression_size(json_text)
                                     : 0;
  // The limit is held against the escaped expression, so text that escaping makes too long falls
  // back to being written inline.
  const bool wrapped = expression > 0 && expression < kMaxScriptExpression;
  // One allocation: a result may be megabytes, copied once into the script.
  std::string script;
  // The 1 is for the closing parenthesis.
  script.reserve(head.size() + (wrapped ? expression : json_text.size()) + 1);
  script += head;
  if (wrapped) {
    append_json_parse_expression(script, json_text);
  } else {
    script += json_text;
  }
  script += ")";
  return script;
}

// The comparison takes the same time wherever the texts differ, so its duration does not tell how
// much of a key was right. A mismatch leaves one line on stderr, and both handlers then return
// without an answer.
bool invoke_key_matches(std::string_view received, std::string_view expected) {
  if (constant_time_equals(received, expected)) return true;
  // data() is printed as a C string, so kBadInvokeKeyLine has to be null-terminated.
  std::fprintf(stderr, "%s\n", kBadInvokeKeyLine.data());
  std::fflush(stderr);
  return false;
}

// ---- endpoint ------------------------------------------------------------------------------

std::string_view address_path(std::string_view uri) {
  std::size_t start;
  if (std::size_t scheme_end = uri.find("://"); scheme_end != std::string_view::npos) {
    start = uri.find('/', scheme_end + 3);
  } else if (std::size_t colon = uri.find(':'); colon != std::string_view::npos) {
    start = colon + 1;
  } else {
    start = 0;
  }
  if (start == std::string_view::npos || start >= uri.size()) return "/";
  std::string_view path = uri.substr(start);
  path = path.substr(0, path.find_first_of("?#"));
  return path.empty() ? std::string_view("/") : path;
}

// Keeps the last text with its Url, so repeated calls from one origin are parsed once. A failed
// parse leaves url_ empty and is tried again next time. The pointer leads into the cache and holds
// until the next call; there is no lock, so calls must not overlap.
const Url* OriginCache::parse(std::string_view text) {
  if (!url_ || text != text_) {
    url_ = parse_absolute_url(text);
    text_ = text;
  }
  return url_ ? &*url_ : nullptr;
}

Result<EndpointHead> decode_endpoint_head(std::string_view uri, platform::HeaderList headers,
                                          OriginCache& origins) {
  // The checks run in a fixed order, content type, key, origin, callback, error, and the first
  // failure is the one reported.
  EndpointHead head;
  InvokeRequest& request = head.request;
  std::string_view path = address_path(uri);
  if (path.starts_with('/')) path.remove_prefix(1);
  // Decoding comes after the path was cut at "?" and "#", so "/a%3Fb?x" names the command "a?b".
  request.command = percent_decode_lossy(path);

  const EndpointHeaders found(headers);
  // Stands when the header is absent and also when it holds characters outside visible ASCII; the
  // body is then taken as raw bytes.
  std::string_view content_type = "application/octet-stream";
  if (found.content_type && is_visible_ascii(*found.content_type)) {
    content_type = *found.content_type;
  }
  const auto body = body_kind(content_type);
  if (!body) return error("unknown content type");
  head.body = *body;
  // Kept for the error text of decode_endpoint_body, which is where an unsupported type is
  // refused.
  if (head.body == EndpointHead::Body::unsupported) head.content_type = content_type;

  auto key = required_header(found.invoke_key, {"missing Orvek-Invoke-Key header",
                                                "Orvek invoke key header value must be a string"});
  if (!key) return error(key.error());
  request.invoke_key = std::string(*key);

  auto origin = required_header(found.origin,
                                {"missing Origin header", "Origin header value must be a string"});
  if (!origin) return error(origin.error());
  const Url* origin_url = origins.parse(*origin);
  if (origin_url == nullptr) return error("Origin header is not a valid URL");
  // Copied, because the pointer leads into the cache and the next different origin replaces what
  // it points to.
  request.origin = *origin_url;

  auto callback = callback_header(
      found.callback,
      {"missing Orvek-Callback header", "Orvek callback header value must be a string"},
      "Orvek callback header value must be a numeric string");
  if (!callback) return error(callback.error());
  request.callback = *callback;

  auto error_id = callback_header(
      found.error, {"missing Orvek-Error header", "Orvek error header value must be a string"},
      "Orvek error header value must be a numeric string");
  if (!error_id) return error(error_id.error());
  request.error = *error_id;
  // Moved last, since the views in `found` point into these headers.
  request.headers = std::move(headers);
  return head;
}

Result<InvokeRequest> decode_endpoint_body(EndpointHead head, platform::Bytes body,
                                           bool body_too_large) {
  if (body_too_large || body.size() > kMaxRequestBytes) {
    return error(std::string(kRequestTooLargeMessage));
  }
  InvokeRequest& request = head.request;
  if (head.body == EndpointHead::Body::bytes) {
    request.body = std::move(body);
  } else if (head.body == EndpointHead::Body::json) {
    if (body.empty()) {
      request.body = Json::object();
    } else {
      // Ended by a NUL, the text is read faster, and in place, since the body is not needed
      // again; a body read in pieces has room for the NUL.
      body.push_back(0);
      auto parsed = parse_page_json_in_place(reinterpret_cast<char*>(body.data()), body.size() - 1);
      if (!parsed) return error(parsed.error());
      request.body = std::move(*parsed);
    }
  } else {
    return error("content type " + head.content_type + " is not implemented");
  }
  return std::move(head.request);
}

// Decodes head and body in one go, with a cache of its own and with copies of the headers and the
// body. The invoke key is read but not compared; that is left to the caller.
Result<InvokeRequest> decode_endpoint_request(const platform::SchemeRequest& http) {
  OriginCache origins;
  auto head = decode_endpoint_head(http.uri, http.headers, origins);
  if (!head) return error(head.error());
  return decode_endpoint_body(std::move(*head), http.body, http.body_too_large);
}

namespace {
// Browsers hide most response headers from a script of another origin unless they are listed, and
// without Orvek-Response the page could not tell success from failure.
void add_cors(platform::HeaderList& headers) {
  headers.emplace_back("Access-Control-Allow-Origin", "*");
  headers.emplace_back("Access-Control-Expose-Headers", "Orvek-Response");
}
}  // namespace

platform::SchemeResponse endpoint_text_answer(int status, std::string_view text) {
  platform::SchemeResponse answer;
  answer.status = status;
  answer.headers.emplace_back("Content-Type", "text/plain");
  add_cors(answer.headers);
  answer.body = std::string(text);
  return answer;
}

platform::SchemeResponse endpoint_answer(InvokeResponse response) {
  platform::SchemeResponse answer;
  answer.status = 200;
  answer.headers.reserve(4);
  std::visit(
      [&](auto& outcome) {
        using T = std::decay_t<decltype(outcome)>;
        if constexpr (std::is_same_v<T, JsonText>) {
          answer.headers.emplace_back("Content-Type", "application/json");
          answer.headers.emplace_back("Orvek-Response", "ok");
          answer.body = std::move(outcome.text);
        } else if constexpr (std::is_same_v<T, Bytes>) {
          answer.headers.emplace_back("Content-Type", "application/octet-stream");
          answer.headers.emplace_back("Orvek-Response", "ok");
          answer.body = std::move(outcome);
        } else {
          answer.headers.emplace_back("Content-Type", "application/json");
          answer.headers.emplace_back("Orvek-Response", "error");
          answer.body = dump_lossy(outcome.value);
        }
      },
      response.outcome);
  add_cors(answer.headers);
  return answer;
}

// ---- fallback ------------------------------------------------------------------------------

Result<FallbackMessage> parse_fallback_message(const std::string& text, const Url& document) {
  if (text.size() > kMaxRequestBytes) return error(std::string(kRequestTooLargeMessage));
  auto parsed = parse_terminated_page_json(text);
  if (!parsed) return error(parsed.error());
  Json& root = *parsed;
  Json* fields[6] = {};
  if (root.is_object()) {
    for (int i = 0; i < 6; ++i) {
      auto it = root.find(std::string(kFieldNames[i]));
      if (it != root.end()) fields[i] = &*it;
    }
  } else if (root.is_array()) {
    if (root.size() != 6) {
      return error("invalid length " + std::to_string(root.size()) +
                   ", expected an array of 6 elements");
    }
    for (int i = 0; i < 6; ++i) fields[i] = &root[static_cast<std::size_t>(i)];
  } else {
    return type_error(root, "struct Message");
  }
  return read_fields(fields, document);
}

// ---- InvokeHandler -------------------------------------------------------------------------

InvokeHandler::InvokeHandler(std::shared_ptr<platform::MainQueue> main, std::string invoke_key,
                             Dispatch dispatch)
    : main_(std::move(main)), invoke_key_(std::move(invoke_key)), dispatch_(std::move(dispatch)) {}

// The method is settled first, so a preflight is answered even when the web view is gone. Failures
// before dispatch are answered at once, except a wrong key, for which reply is not called. Once
// the Responder is built it owns reply, and the answer comes when the command responds.
void InvokeHandler::handle_request(const std::shared_ptr<WebViewRef>& webview,
                                   platform::SchemeRequest request, platform::SchemeReply reply) {
  if (request.method == "OPTIONS") {
    platform::SchemeResponse answer;
    answer.status = 200;
    // A fetch to another origin may not send the Orvek headers unasked, so the preflight has to
    // allow them.
    answer.headers.emplace_back("Access-Control-Allow-Headers", "*");
    // An engine that keeps the answer (Chromium does, per address) lets a later call to a
    // command it has asked about overtake an earlier one still waiting for its own preflight.
    answer.headers.emplace_back("Access-Control-Max-Age", "0");
    add_cors(answer.headers);
    reply(std::move(answer));
    return;
  }
  if (request.method != "POST") {
    reply(endpoint_text_answer(405, "only POST and OPTIONS are allowed"));
    return;
  }
  if (!webview || !webview->alive()) {
    reply(endpoint_text_answer(500, "failed to acquire webview reference"));
    return;
  }
  auto head = decode_endpoint_head(request.uri, std::move(request.headers), origins_);
  if (!head) {
    reply(endpoint_text_answer(500, head.error()));
    return;
  }
  // Before the body is parsed: a page without the key must not get the main thread to parse
  // a large body for it.
  if (!invoke_key_matches(head->request.invoke_key, invoke_key_)) return;
  auto decoded =
      decode_endpoint_body(std::move(*head), std::move(request.body), request.body_too_large);
  if (!decoded) {
    reply(endpoint_text_answer(500, decoded.error()));
    return;
  }

  // The answer goes back only while the web view exists; the platform drops the request
  // together with its web view.
  std::weak_ptr<WebViewRef> weak = webview;
  // The web view is held weakly, so a slow command does not keep a closed one alive. The alive
  // check is repeated because the view can go between dispatch and answer.
  Responder responder(main_, [weak, reply = std::move(reply)](InvokeResponse response) {
    auto view = weak.lock();
    if (!view || !view->alive()) return;
    reply(endpoint_answer(std::move(response)));
  });
  dispatch_(std::move(*decoded), std::move(responder), webview);
}

void InvokeHandler::handle_message(const std::shared_ptr<WebViewRef>& webview,
                                   const std::string& text, std::string_view document_url) {
  if (!webview || !webview->alive()) return;
  auto document = parse_absolute_url(document_url);
  if (!document) return;
  auto message = parse_fallback_message(text, *document);
  if (!message) {
    (void)webview->evaluate("console.error(" + dump_lossy(Json(message.error())) + ")");
    return;
  }
  if (!invoke_key_matches(message->request.invoke_key, invoke_key_)) return;

  const bool channel_allowed =
      message->request.command != kFetchCommand && !message->custom_protocol_ipc_blocked;
  const std::uint32_t success_id = message->request.callback;
  const std::uint32_t error_id = message->request.error;
  std::weak_ptr<WebViewRef> weak = webview;
  Responder responder(
      main_, [weak, channel_allowed, success_id, error_id](InvokeResponse response) {
        auto view = weak.lock();
        if (!view || !view->alive()) return;
        std::visit(
            [&](auto& outcome) {
              using T = std::decay_t<decltype(outcome)>;
              if constexpr (std::is_same_v<T, InvokeError>) {
                view->evaluate_now(callback_script(error_id, dump_lossy(outcome.value)));
              } else if constexpr (std::is_same_v<T, JsonText>) {
                if (channel_allowed && starts_structured(outcome.text)) {
                  (void)Channel::unnumbered(view, success_id)
                      .send_now(JsonText{std::move(outcome.text)});
                } else {
                  view->evaluate_now(callback_script(success_id, outcome.text));
                }
              } else {
                if (channel_allowed) {
                  (void)Channel::unnumbered(view, success_id).send_now(std::move(outcome));
                } else {
                  view->evaluate_now(callback_script(success_id, bytes_to_json_array(outcome)));
                }
              }
            },
            response.outcome);
      });
  dispatch_(std::move(message->request), std::move(responder), webview);
}

}  // namespace ovu::bridge
