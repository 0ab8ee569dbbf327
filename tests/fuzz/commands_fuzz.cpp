// Every command of every group the shell registers, called from a page with a fuzzed body: the
// first byte picks the command, the rest is the JSON body. Whatever the body, the command
// answers once, with valid JSON, in the shell's own wording.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "model/json_read.hpp"
#include "tests/core/bridge_harness.hpp"

using namespace ovu;
using namespace ovu::testing;

namespace {

std::vector<std::string> all_command_keys() {
  std::vector<std::string> keys;
  const auto groups = shell_groups(Profile::linux);
  for (const auto& group : groups.groups()) {
    for (auto name : group.command_names()) {
      keys.push_back("plugin:" + std::string(group.name()) + "|" + std::string(name));
    }
  }
  return keys;
}

std::string percent_encoded(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == ':') {
      out += "%3A";
    } else if (c == '|') {
      out += "%7C";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  static const std::vector<std::string> keys = all_command_keys();
  if (size == 0 || keys.empty()) return 0;
  const std::string& key = keys[bytes[0] % keys.size()];
  auto body = parse_page_json(std::string_view(reinterpret_cast<const char*>(bytes + 1), size - 1));
  if (!body) return 0;

  // A fresh shell each time: commands close web views and create windows.
  Harness h(Profile::linux);
  for (const auto& k : keys) h.allowed[k] = {local_grant({"main", "other"})};
  auto& main = h.open();
  h.open("other", "other");
  auto answer = read_answer(main.request("ipc", h.invoke_request(percent_encoded(key), *body)));
  // A web view that closed itself takes its page, and the answer, with it.
  if (!answer && main.destroyed()) return 0;
  fuzz::check(answer.has_value(), "no answer", key);
  fuzz::check_json_text(answer->body);
  if (answer->response != "ok") {
    const auto message = nlohmann::json::parse(answer->body);
    if (message.is_string()) fuzz::check_message(message.get<std::string>());
  }
  return 0;
}
