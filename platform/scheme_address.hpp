#pragma once

// Where the windows profile's engines serve the custom schemes: a scheme registered as "ipc"
// answers at http(s)://ipc.localhost.

#include <string>
#include <string_view>

namespace ovu::platform {

// "http://IPC.localhost/x" -> "ipc": the scheme an address of that form names, in lower case
// (the case scheme names are registered in); empty for any other address.
inline std::string localhost_scheme(std::string_view uri) {
  const std::size_t start = uri.find("://");
  if (start == std::string_view::npos) return {};
  std::string_view host = uri.substr(start + 3);
  host = host.substr(0, host.find_first_of("/?#:"));
  constexpr std::string_view kSuffix = ".localhost";
  if (host.size() <= kSuffix.size() || !host.ends_with(kSuffix)) return {};
  std::string name(host.substr(0, host.size() - kSuffix.size()));
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

}  // namespace ovu::platform
