#include "model/url.hpp"
#include "base/text.hpp"

#include <vector>

namespace ovu {

namespace {

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// For these schemes the parser reads backslashes as slashes and makes the path start with "/".
// Apart from file, they must also name a host. The comparison is exact, so the scheme has to be
// lower-cased first.
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// Characters that may not appear in a host (after the brackets of an IPv6 address are
// handled separately).
bool is_forbidden_host_char(char c) {
  // Where char is signed, bytes from 0x80 up would be negative and pass the "<= 0x20" test; the
  // cast keeps non-ASCII bytes out of the control range.
  const auto b = static_cast<unsigned char>(c);
  if (b <= 0x20 || b == 0x7F) return true;
  static constexpr std::string_view kForbidden = "#/:<>?@[\\]^|%";
  return kForbidden.find(c) != std::string_view::npos;
}

bool valid_ipv6_body(std::string_view body) {
  if (body.empty()) return false;
  for (char c : body) {
    const bool hex = is_digit(c) || (ascii_lower(c) >= 'a' && ascii_lower(c) <= 'f');
    if (!hex && c != ':' && c != '.') return false;
  }
  return body.find(':') != std::string_view::npos;
}

// Removes "." and ".." segments of a hierarchical path that starts with "/".
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  // Position 0 is the leading "/", so the first segment starts at 1. The loop runs while start
  // equals the size too, which turns a final "/" into an empty last segment: "/a/" gives "a" and
  // "" and keeps its slash.
  std::size_t start = 1;
  bool trailing_slash = false;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view seg = path.substr(start, end - start);
    const bool last = end == path.size();
    if (seg == "." || seg == "%2e" || seg == "%2E") {
      trailing_slash = last;
    } else if (seg == ".." || seg == ".%2e" || seg == "%2e." || seg == "%2e%2e" || seg == ".%2E" ||
               seg == "%2E." || seg == "%2E%2E") {
      // At the root there is nothing to remove, so "/../a" becomes "/a".
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the very end still names a directory: "/a/b/.." becomes "/a/", not "/a".
      trailing_slash = last;
    } else {
      segments.push_back(seg);
      trailing_slash = false;
    }
    start = end + 1;
  }
  std::string out;
  for (std::string_view seg : segments) {
    out.push_back('/');
    out.append(seg);
  }
  if (trailing_slash || out.empty()) out.push_back('/');
  return out;
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::optional<std::uint16_t> Url::port_or_default() const {
  // The parser leaves port empty for a default port, so an empty port does not mean the port is
  // unknown. The result is empty only when the scheme has no default either.
  if (port) return port;
  return default_port(scheme);
}

// Appended piece by piece: GCC 12's optimiser reports a false overlap (-Wrestrict) for a
// literal prepended to a temporary string, which breaks release builds with warnings as errors.
std::string Url::serialize() const {
  std::string out = scheme;
  out += ':';
  if (has_host) {
    out += "//";
    if (!userinfo.empty()) {
      out += userinfo;
      out += '@';
    }
    out += host;
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
  } else if (path.starts_with("//")) {
    // Written as it stands, the path's empty first segment would read back as a host; a "."
    // segment in front keeps it a path and disappears again when the text is parsed.
    out += "/.";
  }
  out += path;
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

std::optional<Url> parse_absolute_url(std::string_view text) {
  // Browsers drop surrounding controls and spaces and every tab and newline inside.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  input.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }

  Url url;
  std::size_t colon = input.find(':');
  if (colon == std::string::npos || colon == 0 || !is_alpha(input[0])) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = input[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  url.scheme = ascii_lower(std::string_view(input).substr(0, colon));
  std::string rest = input.substr(colon + 1);
  const bool special = is_special(url.scheme);
  if (special) {
    for (char& c : rest) {
      if (c == '\\') c = '/';
    }
  }

  // Fragment and query come off first: neither may contain the other's marker before it.
  if (std::size_t hash = rest.find('#'); hash != std::string::npos) {
    url.fragment = rest.substr(hash + 1);
    rest.resize(hash);
  }
  if (std::size_t q = rest.find('?'); q != std::string::npos) {
    url.query = rest.substr(q + 1);
    rest.resize(q);
  }

  // A view into rest, so rest must not change from here on. The fragment and query were cut off
  // before it was taken.
  std::string_view remaining = rest;
  bool has_authority = false;
  if (special && url.scheme != "file") {
    // http:example.com, http:/example.com and http:///example.com all name a host.
    while (!remaining.empty() && remaining.front() == '/') remaining.remove_prefix(1);
    has_authority = true;
  } else if (remaining.substr(0, 2) == "//") {
    remaining.remove_prefix(2);
    has_authority = true;
  }

  if (has_authority) {
    std::size_t end = remaining.find('/');
    std::string_view authority = remaining.substr(0, end);
    // The test for npos is needed because substr throws when it starts past the end. Without a "/"
    // the whole rest is the authority and the path is empty.
    remaining = end == std::string_view::npos ? std::string_view() : remaining.substr(end);
    // The last "@" splits, so "a@b@host" gives the user info "a@b" and the host "host".
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      url.userinfo = std::string(authority.substr(0, at));
      authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::string_view port_text;
    bool has_port = false;
    if (!authority.empty() && authority.front() == '[') {
      std::size_t close = authority.find(']');
      if (close == std::string_view::npos || !valid_ipv6_body(authority.substr(1, close - 1))) {
        return std::nullopt;
      }
      host = authority.substr(0, close + 1);
      std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ':') return std::nullopt;
        port_text = after.substr(1);
        has_port = true;
      }
    } else {
      if (std::size_t c = authority.find(':'); c != std::string_view::npos) {
        host = authority.substr(0, c);
        port_text = authority.substr(c + 1);
        has_port = true;
      }
      for (char c : host) {
        if (is_forbidden_host_char(c)) return std::nullopt;
      }
    }
    if (host.empty() && special && url.scheme != "file") return std::nullopt;
    if (host.empty() && has_port) return std::nullopt;
    url.has_host = true;
    url.host = ascii_lower(host);
    if (has_port && !port_text.empty()) {
      std::uint32_t value = 0;
      for (char c : port_text) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit, so value never exceeds 655359 and cannot overflow, however
        // long the text is.
        if (value > 65535) return std::nullopt;
      }
      // An empty optional differs from every number, so a scheme without a default keeps its port.
      // For https, 443 is dropped and 8443 is stored.
      if (default_port(url.scheme) != value) url.port = static_cast<std::uint16_t>(value);
    }
  }

  if (special) {
    std::string path(remaining);
    if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
    url.path = remove_dot_segments(path);
  } else if (!remaining.empty() && remaining.front() == '/') {
    url.path = remove_dot_segments(remaining);
  } else {
    url.path = std::string(remaining);  // opaque path, as in mailto:someone
  }
  return url;
}

}  // namespace ovu
