/*
 * Finds command arguments in an invocation's JSON body and words each failure in one format that
 * names the key and the command. The lookup tells absent from present, and the channel reader
 * builds on it to turn a callback id string into a numbered channel for the calling web view.
 */
#include "bridge/args.hpp"

namespace ovu::bridge {

std::string invalid_args_message(std::string_view command, std::string_view key,
                                 std::string_view text) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(text);
}

Result<const nlohmann::json*> find_argument(const Invocation& invocation, std::string_view key,
                                            bool optional) {
  const std::string& name = invocation.command;
  auto fail = [&](std::string text) { return error(invalid_args_message(name, key, text)); };
  if (key.empty()) {
    if (optional) return static_cast<const nlohmann::json*>(nullptr);
    return fail("command " + name + " has an argument with no name with a non-optional value");
  }
  // Without a JSON body even an optional argument fails here instead of counting as absent.
  const auto* body = std::get_if<nlohmann::json>(&invocation.request.body);
  if (body == nullptr) {
    return fail("command " + name + " expected a value for key " + std::string(key) +
                " but the IPC call used a bytes payload");
  }
  // Stays null for a JSON body that is not an object, such as an array, which then reads like a
  // missing key.
  const nlohmann::json* member = nullptr;
  if (body->is_object()) {
    if (auto it = body->find(key); it != body->end()) member = &*it;
  }
  // JSON null is absent only for an optional argument; a required one gets the null itself and its
  // converter decides.
  if (member == nullptr || (optional && member->is_null())) {
    if (optional) return static_cast<const nlohmann::json*>(nullptr);
    return fail("command " + name + " missing required key " + std::string(key));
  }
  // Points into the invocation's own body, so it must not outlive it.
  return member;
}

Result<Channel> channel_arg(const Invocation& invocation, std::string_view key) {
  auto found = find_argument(invocation, key, false);
  if (!found) return error(found.error());
  const nlohmann::json& value = **found;
  if (!value.is_string()) {
    return error(
        invalid_args_message(invocation.command, key, type_error(value, "a string").message));
  }
  const auto& text = value.get_ref<const std::string&>();
  auto id = parse_channel_value(text);
  if (!id) {
    return error(
        invalid_args_message(invocation.command, key, invalid_channel_value_message(text)));
  }
  return Channel::numbered(invocation.webview, *id);
}

}  // namespace ovu::bridge
