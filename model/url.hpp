#pragma once

// A small splitter for absolute URLs, enough to compare page origins: scheme and host are
// lower-cased, default ports are known, and "http:", "https:" and the other special schemes
// follow the browser rules for slashes and backslashes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ovu {

struct Url {
  std::string scheme;  // lower-cased, without ":"
  bool has_host = false;
  std::string userinfo;               // without "@"
  std::string host;                   // lower-cased; IPv6 hosts keep their brackets
  std::optional<std::uint16_t> port;  // only when given and not the scheme's default
  std::string path;
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  // The given port, else the scheme's default (80 for http, 443 for https, ...).
  std::optional<std::uint16_t> port_or_default() const;
  std::string serialize() const;
};

// Parses an absolute URL; none when the text has no scheme or breaks the host or port rules.
std::optional<Url> parse_absolute_url(std::string_view text);

std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace ovu
