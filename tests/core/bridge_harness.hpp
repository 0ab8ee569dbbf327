/*
 * Tests edit the grant tables and options of Harness first, then call start() or open(), because
 * the bridge is built from those fields at that moment. open() starts the bridge if needed, lets
 * it prepare a web view spec, creates the view on the fake backend and hands it back to the
 * bridge. Requests from invoke_request() and message() carry by default the key that start() gives
 * the bridge. Commands of the test group end in TestGroup::handle(), which answers at once or
 * keeps the responder or channel for the test, and read_answer() flattens an endpoint response for
 * assertions.
 */
#pragma once

// A bridge on the fake backend with one window and web view, and helpers that play the page:
// invoke requests on the endpoint and messages on the fallback channel.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/groups.hpp"
#include "bridge/access.hpp"
#include "bridge/args.hpp"
#include "bridge/bridge.hpp"
#include "bridge/command_kinds.hpp"
#include "model/config.hpp"
#include "platform/fake/fake_backend.hpp"

namespace ovu::testing {

using nlohmann::json;
using platform::Bytes;
using platform::Profile;
using platform::SchemeRequest;
using platform::SchemeResponse;
using platform::fake::FakeBackend;
using platform::fake::FakeWebView;

inline constexpr std::string_view kKey = "abcdefghij0123456789";
inline constexpr std::string_view kFrontend = "https://app.example.test/";
// The same address as kFrontend without the trailing slash, the form an Origin header carries.
inline constexpr std::string_view kFrontendOrigin = "https://app.example.test";

inline CommandGrant local_grant(std::vector<std::string> windows,
                                std::vector<std::string> webviews = {}) {
  CommandGrant grant;
  grant.context = CommandGrant::Context::local;
  grant.windows = std::move(windows);
  grant.webviews = std::move(webviews);
  return grant;
}

// The frontend address goes into both frontend_url and the first window's external URL, so the two
// agree whatever address a test passes.
inline AppConfig test_config(std::string_view frontend = kFrontend) {
  AppConfig config;
  config.product_name = "Ovu PRO";
  config.identifier = "com.rozivuvo.vivazi.desktop";
  config.frontend_url = std::string(frontend);
  WindowSettings main;
  main.url = {WindowUrl::Kind::external, std::string(frontend)};
  config.windows.push_back(main);
  return config;
}

inline std::string text_of(const platform::Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}
inline std::string text_of(const platform::ResponseBody& body) {
  return std::string(body.text());
}

// Names are compared exactly, case included, so "content-type" does not find "Content-Type". With
// duplicates the first one wins.
inline std::optional<std::string> header_of(const SchemeResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// The group "test": commands that show what reached them and answer in each form.
struct TestGroup {
  // The group's table: each command runs `handle`, which the harness's TestGroup outlives.
  bridge::CommandGroup table() {
    std::vector<bridge::Command> commands;
    for (const char* name :
         {"echo", "raw_json", "bytes", "fail", "bad_utf8", "subscribe", "hold"}) {
      commands.push_back(bridge::custom(name, [this](bridge::Invocation& inv) { handle(inv); }));
    }
    return bridge::CommandGroup("test", std::move(commands));
  }

  // Returns true when the command name is one it knows. raw_json, bytes and fail expect a JSON
  // object body holding "text", "count" or "value".
  bool handle(bridge::Invocation& inv) {
    ++calls;
    last_access = inv.access;
    // Null when the request came with bytes instead of JSON; echo then answers under "bytes"
    // rather than "body", so the test sees which form arrived.
    const auto* body = std::get_if<json>(&inv.request.body);
    if (inv.command == "echo") {
      json out = {{"command", inv.request.command}, {"callback", inv.request.callback},
                  {"error", inv.request.error},     {"origin", inv.request.origin.serialize()},
                  {"webview", inv.webview_label()}, {"window", inv.window_label()}};
      if (body) {
        out["body"] = *body;
      } else {
        out["bytes"] = std::get<platform::Bytes>(inv.request.body);
      }
      inv.responder.respond(bridge::InvokeResponse::ok_value(out));
    } else if (inv.command == "raw_json") {
      // The text goes out as ready-made JSON: a body of {"text": "[1,2]"} answers [1,2], not a
      // quoted string.
      inv.responder.respond(bridge::InvokeResponse::ok_json(body->at("text").get<std::string>()));
    } else if (inv.command == "bytes") {
      // A count of 3 answers the bytes 7, 7, 7.
      inv.responder.respond(bridge::InvokeResponse::ok_bytes(
          platform::Bytes(body->at("count").get<std::size_t>(), 7)));
    } else if (inv.command == "fail") {
      inv.responder.respond(bridge::InvokeResponse::fail(body->at("value")));
    } else if (inv.command == "bad_utf8") {
      // The byte 0xff never occurs in valid UTF-8. The json value stores it unchecked, and a
      // default dump() of it throws, so this exercises the path where an answer cannot be
      // serialized.
      inv.responder.respond(bridge::InvokeResponse::ok_value(json(std::string("\xff"))));
    } else if (inv.command == "subscribe") {
      auto channel = bridge::channel_arg(inv, "onEvent");
      if (!channel) {
        inv.responder.reject(channel.error());
      } else {
        // The channel is kept past the call, so the test can send on it after the command has
        // answered null.
        channels.push_back(std::move(*channel));
        inv.responder.respond(bridge::InvokeResponse::ok_json("null"));
      }
    } else if (inv.command == "hold") {
      // Nothing is answered here; the request stays open until the test uses the stored responder.
      held.push_back(std::move(inv.responder));
    } else {
      // Takes back the increment above, so calls counts handled commands only; last_access has
      // still been overwritten.
      --calls;
      return false;
    }
    return true;
  }

  int calls = 0;
  std::vector<CommandGrant> last_access;
  std::vector<bridge::Responder> held;
  std::vector<bridge::Channel> channels;
};

// "unknown" gets a grant but has no entry in TestGroup::table(), which separates a missing command
// from a refused one.
inline const std::vector<std::string> kTestCommands = {
    "echo", "raw_json", "bytes", "fail", "bad_utf8", "hold", "subscribe", "unknown"};

struct Harness {
  FakeBackend backend;
  AppConfig config;
  bridge::GrantMap allowed;
  bridge::GrantMap denied;
  bool has_own_manifest = false;
  AssetTable assets;
  bridge::BridgeOptions options;
  commands::AppIdentity identity;  // what the app group answers
  // Null until start() runs; open() relies on that to decide whether to start it.
  std::unique_ptr<bridge::Bridge> bridge;
  std::unique_ptr<TestGroup> test_state = std::make_unique<TestGroup>();
  // Initialized from test_state, so it must stay declared after it.
  TestGroup* test = test_state.get();

  explicit Harness(Profile profile = Profile::windows, std::string_view frontend = kFrontend)
      : backend(profile), config(test_config(frontend)) {
    // These grants cover the window "main" only. A test that wants a refusal changes the maps
    // before start().
    for (const char* cmd :
         {"plugin:path|join", "plugin:path|resolve_directory", "plugin:path|normalize",
          "plugin:path|resolve", "plugin:path|dirname", "plugin:path|extname",
          "plugin:path|basename", "plugin:path|is_absolute", "plugin:window|title",
          "plugin:tray|new", "plugin:__ORVEK_CHANNEL__|other"}) {
      allowed[cmd] = {local_grant({"main"})};
    }
    for (const auto& cmd : kTestCommands) allowed["plugin:test|" + cmd] = {local_grant({"main"})};
  }

  // Builds the bridge from the tables and options as they are now.
  bridge::Bridge& start() {
    // The options are moved into the bridge, so they must be set before this call.
    bridge = std::make_unique<bridge::Bridge>(
        backend, config, bridge::AccessTables{allowed, denied, has_own_manifest}, assets,
        std::string(kKey), shell_groups(backend.profile(), identity), std::move(options));
    bridge->registry().add(test->table());
    return *bridge;
  }

  // A window and its web view, equipped by the bridge.
  FakeWebView& open(std::string window_label = "main", std::string webview_label = "main",
                    std::string url = std::string(kFrontend), bool https = false) {
    if (!bridge) start();
    platform::WindowOptions settings;
    settings.label = window_label;
    // An existing window with this label is reused, so two calls with different web view labels
    // put two views in one window.
    auto* window = backend.window(window_label);
    if (window == nullptr) {
      window = static_cast<platform::fake::FakeWindow*>(
          backend.create_window(settings, platform::Image{}, {}).value());
    }
    platform::WebViewSpec spec;
    spec.label = std::move(webview_label);
    spec.url = std::move(url);
    // Preparation must come before create_webview() takes the spec away, and webview_created()
    // comes last because it needs the finished view.
    auto prepared = bridge->prepare_webview(spec, window_label, https);
    if (!prepared) throw std::runtime_error(prepared.error());
    auto* view = backend.create_webview(*window, std::move(spec)).value();
    bridge->webview_created(*view);
    return static_cast<FakeWebView&>(*view);
  }

  // The address of the invoke endpoint for a command, encoded as the page encodes it.
  std::string endpoint(std::string_view encoded_command) const {
    if (backend.profile() == Profile::linux)
      return "ipc://localhost/" + std::string(encoded_command);
    return "http://ipc.localhost/" + std::string(encoded_command);
  }

  // A well-formed invoke request with a JSON body.
  SchemeRequest invoke_request(std::string_view encoded_command, const json& body = json::object(),
                               std::string origin = std::string(kFrontendOrigin)) const {
    SchemeRequest request;
    request.method = "POST";
    request.uri = endpoint(encoded_command);
    // Callback 11 and error 22 differ so that a test can tell the two routes apart; message() uses
    // the same pair. Passing another origin plays a foreign page that still holds the right key.
    request.headers = {{"Content-Type", "application/json"},
                       {"Orvek-Callback", "11"},
                       {"Orvek-Error", "22"},
                       {"Orvek-Invoke-Key", std::string(kKey)},
                       {"Origin", std::move(origin)}};
    const std::string text = body.dump();
    request.body.assign(text.begin(), text.end());
    return request;
  }

  // A fallback message as the page's transport writes it.
  static std::string message(std::string_view cmd, const json& payload, bool blocked = true,
                             std::string_view key = kKey, json headers = json::object()) {
    // The key travels inside the message itself, so a test can pass a wrong one to play a page
    // that does not know it.
    json options = {{"headers", std::move(headers)}, {"customProtocolIpcBlocked", blocked}};
    return json{{"cmd", cmd},         {"callback", 11},     {"error", 22},
                {"payload", payload}, {"options", options}, {"__ORVEK_INVOKE_KEY__", key}}
        .dump();
  }
};

// The outcome of one endpoint answer as the page's transport reads it.
struct Answer {
  int status = 0;
  std::string response;  // "Orvek-Response"
  std::string content_type;
  std::string body;
};

// No response gives nullopt. A missing header becomes an empty string, so absent and empty headers
// look the same here.
inline std::optional<Answer> read_answer(const std::optional<SchemeResponse>& response) {
  if (!response) return std::nullopt;
  return Answer{response->status, header_of(*response, "Orvek-Response").value_or(""),
                header_of(*response, "Content-Type").value_or(""), text_of(response->body)};
}

}  // namespace ovu::testing
