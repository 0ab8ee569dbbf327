#pragma once

// The benchmark shell's own command group, "bench", which moves data of a given size in either
// direction: nothing of it is in the product. Its commands answer at once, doing only what any
// program must do with the data, so a difference to the bare program is the bridge's:
//
//   take     the page's body (raw bytes, or JSON {"data": <text>}); answers its size
//   produce  {"size": n, "kind": "raw" | "json"}; answers n raw bytes, or {"data": <n chars>}
//   stream   the same, with a channel argument "channel": sends the data on the channel and
//            answers null (a message this large is parked and fetched by the page)
//
// and grants to the benchmark's pages what the product's table does not: this group and the
// opening of web view windows. Pages then reach them exactly as granted commands.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "bridge/channel.hpp"
#include "bridge/command.hpp"
#include "bridge/command_kinds.hpp"
#include "model/permissions.hpp"

namespace ovu::bench {

inline constexpr char kBenchGroup[] = "bench";

namespace detail {

using bridge::Invocation;
using bridge::Json;

inline std::size_t body_size(const bridge::InvokeBody& body) {
  if (const auto* bytes = std::get_if<bridge::Bytes>(&body)) return bytes->size();
  const Json& json = std::get<Json>(body);
  if (json.is_object()) {
    const auto data = json.find("data");
    if (data != json.end() && data->is_string()) return data->get_ref<const std::string&>().size();
  }
  // A raw array sent by the fallback arrives as JSON.
  return json.is_array() ? json.size() : 0;
}

// The data `produce` and `stream` answer with; none when the body asks for nothing sensible.
inline std::optional<bridge::ResultBody> made_data(const bridge::InvokeBody& body) {
  const Json* json = std::get_if<Json>(&body);
  if (json == nullptr || !json->is_object()) return std::nullopt;
  const auto size = json->find("size");
  const auto kind = json->find("kind");
  if (size == json->end() || !size->is_number_unsigned() || kind == json->end()) {
    return std::nullopt;
  }
  const auto n = size->get<std::size_t>();
  if (*kind == "raw") return bridge::Bytes(n, std::uint8_t{'x'});
  std::string text;
  text.reserve(n + 12);
  text += "{\"data\":\"";
  text.append(n, 'x');
  text += "\"}";
  return bridge::JsonText{std::move(text)};
}

inline void take(Invocation& invocation) {
  invocation.responder.respond(
      bridge::InvokeResponse::ok_json(std::to_string(body_size(invocation.request.body))));
}

inline void produce(Invocation& invocation) {
  auto data = made_data(invocation.request.body);
  if (!data) return invocation.responder.reject("produce: size and kind expected");
  if (auto* text = std::get_if<bridge::JsonText>(&*data)) {
    return invocation.responder.respond(bridge::InvokeResponse::ok_json(std::move(text->text)));
  }
  invocation.responder.respond(
      bridge::InvokeResponse::ok_bytes(std::get<bridge::Bytes>(std::move(*data))));
}

inline void stream(Invocation& invocation) {
  const Json* json = std::get_if<Json>(&invocation.request.body);
  auto data = made_data(invocation.request.body);
  const auto channel =
      json != nullptr && json->contains("channel") && (*json)["channel"].is_string()
          ? bridge::parse_channel_value((*json)["channel"].get<std::string>())
          : std::nullopt;
  if (!data || !channel) return invocation.responder.reject("stream: size, kind, channel expected");
  // Answered first: the page then hears the message and, once the channel is dropped, its end.
  invocation.responder.respond(bridge::InvokeResponse::ok_json("null"));
  auto sent = bridge::Channel::numbered(invocation.webview, *channel).send(std::move(*data));
  (void)sent;
}

}  // namespace detail

inline bridge::CommandGroup bench_group() {
  return bridge::CommandGroup(kBenchGroup, {bridge::custom("take", detail::take),
                                            bridge::custom("produce", detail::produce),
                                            bridge::custom("stream", detail::stream)});
}

// Adds grants for the benchmark's pages in every window to a table built for the product: the
// table has no way to grant a group its catalogue does not know, so the rows are put in as the
// resolver would make them. `table` must not be const itself.
inline void grant_bench_commands(const PermissionTable& table) {
  auto& allowed = const_cast<GrantMap&>(table.allowed_table());
  CommandGrant grant;
  grant.context = CommandGrant::Context::local;
  grant.windows = {"*"};
  for (const char* command : {"plugin:bench|take", "plugin:bench|produce", "plugin:bench|stream",
                              "plugin:webview|create_webview_window"}) {
    allowed[command].push_back(grant);
  }
}

}  // namespace ovu::bench
