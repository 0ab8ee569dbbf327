// Menus built and changed by a fuzzed page: the input is a JSON array of calls [command, args],
// where a string "$N" anywhere in the arguments stands for the rid that the N-th answer carrying
// one gave, so calls can name what earlier calls made. Every call answers once, with valid JSON;
// then every item the windows show is activated, as a user would.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/menu/menu_group.hpp"
#include "fuzz_check.hpp"
#include "model/json_read.hpp"
#include "tests/core/bridge_harness.hpp"

using namespace ovu;
using namespace ovu::testing;

namespace {

void substitute(json& value, const std::vector<json>& rids) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() > 1 && text[0] == '$') {
      const auto n = std::strtoul(text.c_str() + 1, nullptr, 10);
      if (n < rids.size()) value = rids[n];
    }
  } else if (value.is_structured()) {
    for (auto& element : value) substitute(element, rids);
  }
}

// Activates every item below `node`; a menu a page made may hold itself only if the group let
// it, which the depth bound would catch.
void activate_all(platform::fake::FakeWindow& window, platform::MenuNode& node, int depth) {
  fuzz::check(depth < 64, "menu nests without end");
  for (auto& child : std::vector(node.children)) {
    window.activate(*child);
    activate_all(window, *child, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  auto calls = parse_page_json(std::string_view(reinterpret_cast<const char*>(bytes), size));
  if (!calls || !calls->is_array() || calls->size() > 64) return 0;

  Harness h(Profile::linux);
  const auto group = commands::menu_group();
  for (auto name : group.command_names())
    h.allowed["plugin:menu|" + std::string(name)] = {local_grant({"main"})};
  h.allowed["plugin:image|new"] = {local_grant({"main"})};
  auto& main = h.open();

  std::vector<json> rids;
  for (auto& call : *calls) {
    if (!call.is_array() || call.size() != 2 || !call[0].is_string()) continue;
    json args = call[1];
    substitute(args, rids);
    const std::string command = call[0].get<std::string>();
    auto answer =
        read_answer(main.request("ipc", h.invoke_request("plugin%3Amenu%7C" + command, args)));
    fuzz::check(answer.has_value(), "no answer", command);
    fuzz::check_json_text(answer->body);
    const auto value = json::parse(answer->body);
    if (answer->response != "ok") {
      if (value.is_string()) fuzz::check_message(value.get<std::string>());
      continue;
    }
    if (value.is_array() && !value.empty() && value[0].is_number()) rids.push_back(value[0]);
    if (value.is_array()) {
      for (const auto& entry : value) {
        if (entry.is_array() && !entry.empty() && entry[0].is_number()) rids.push_back(entry[0]);
      }
    }
  }
  auto* window = h.backend.window("main");
  if (auto menu = window->menu()) activate_all(*window, *menu, 0);
  for (const auto& popup : std::vector(window->popups())) activate_all(*window, *popup.menu, 0);
  h.backend.run_pending();
  return 0;
}
