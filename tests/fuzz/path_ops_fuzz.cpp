// Path operations against their promises, in both profiles. The input is up to eight texts
// separated by NUL bytes: the first is the path given to the one-path operations, all of them
// are the parts given to join and resolve.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/path/path_ops.hpp"

namespace {

using ovu::Result;
using ovu::path::Profile;

void require(bool condition, const char* what, std::string_view input) {
  if (condition) return;
  std::fprintf(stderr, "%s, for input \"%.*s\"\n", what, static_cast<int>(input.size()),
               input.data());
  std::abort();
}

// Only the resource folder matters here; every other folder is unknown.
class ResourceOnly final : public ovu::platform::DirectorySource {
 public:
  explicit ResourceOnly(std::string folder) : folder_(std::move(folder)) {}
  std::optional<std::string> known_folder(std::string_view) const override { return {}; }
  std::optional<std::string> env(std::string_view) const override { return {}; }
  std::optional<std::string> user_dir(std::string_view) const override { return {}; }
  std::optional<std::string> home_dir() const override { return {}; }
  std::optional<std::string> temp_dir() const override { return {}; }
  std::optional<std::string> executable_dir() const override { return folder_; }
  Result<std::string> current_dir() const override { return folder_; }

 private:
  std::string folder_;
};

bool is_separator(Profile profile, char c) {
  return c == '/' || (profile == Profile::windows && c == '\\');
}

// `path` is `base` or below it, with no part that could climb out or mean "here".
bool inside(Profile profile, std::string_view path, std::string_view base) {
  if (path == base) return true;
  if (!path.starts_with(base)) return false;
  auto tail = path.substr(base.size());
  if (tail.empty() || !is_separator(profile, tail.front())) return false;
  tail.remove_prefix(1);
  if (tail.empty()) return true;
  std::size_t start = 0;
  while (start <= tail.size()) {
    std::size_t end = start;
    while (end < tail.size() && !is_separator(profile, tail[end])) ++end;
    const auto part = tail.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// A drive ("C:") or a path that starts with two separators (UNC, device, verbatim).
bool starts_with_prefix(std::string_view path) {
  if (path.size() < 2) return false;
  if (is_separator(Profile::windows, path[0]) && is_separator(Profile::windows, path[1])) {
    return true;
  }
  const char c = path[0];
  return ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && path[1] == ':';
}

void check(Profile profile, std::string_view input, const std::vector<std::string>& parts) {
  const bool windows = profile == Profile::windows;
  const std::string& path = parts.front();
  const std::string base = windows ? R"(C:\Program Files\Ovu PRO)" : "/opt/ovu";
  const std::string cwd = windows ? R"(D:\work)" : "/work";
  const ResourceOnly folders(base);

  // Failures are fine (text that is not UTF-8); a result must keep its promise.
  const auto confined = ovu::path::resolve_directory(profile, ovu::path::BaseDirectory::Resource,
                                                     path, folders, "com.example.fuzz");
  if (confined) {
    require(inside(profile, *confined, base), "resource path left its folder", input);
    const auto again = ovu::path::resolve(profile, {*confined}, cwd);
    require(again && again->starts_with(base), "resolved resource path left its folder", input);
  }

  if (const auto once = ovu::path::normalize(profile, path)) {
    const auto twice = ovu::path::normalize(profile, *once);
    require(twice && *twice == *once, "normalising twice changed the path", input);
    require(!windows || starts_with_prefix(path) || !starts_with_prefix(*once),
            "normalising made a relative path a drive path", input);
  }

  if (const auto resolved = ovu::path::resolve(profile, parts, cwd)) {
    require(ovu::path::is_absolute(profile, *resolved), "resolve answered a relative path", input);
  }

  if (const auto joined = ovu::path::join(profile, parts)) {
    const auto again = ovu::path::normalize(profile, *joined);
    require(again && *again == *joined, "join answered a path that normalising changes", input);
    std::string_view first;
    for (const auto& part : parts) {
      if (!part.empty()) {
        first = part;
        break;
      }
    }
    require(!windows || starts_with_prefix(first) || !starts_with_prefix(*joined),
            "join made relative parts a drive path", input);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (parts.size() < 8) {
    const auto end = input.find('\0', start);
    parts.emplace_back(input.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  check(Profile::windows, input, parts);
  check(Profile::linux, input, parts);
  return 0;
}
