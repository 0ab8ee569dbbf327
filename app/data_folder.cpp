/*
 * Works out the profile folder and the command-line arguments a web view starts with. A proxy
 * address is cut into scheme, host and port by parse_proxy_url, checked character by character,
 * and put together again by proxy_address, so that text from the settings reaches the switch in
 * that reduced form. browser_arguments joins the result to the default switches. The functions
 * share no state and may be called in any order.
 */
#include "app/data_folder.hpp"

#include <string>

#include "base/text.hpp"
#include "commands/path/base_dirs.hpp"

namespace ovu {
namespace {

constexpr std::string_view kDefaultBrowserArgs =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";
// The leading space separates this switch from the one before it, since browser_arguments joins
// them without a separator.
constexpr std::string_view kAutoplayArg = " --autoplay-policy=no-user-gesture-required";

Error invalid_proxy() {
  return Error{"Invalid proxy url"};
}

// Plain range tests do not depend on the locale and accept negative char values, which
// std::isdigit does not.
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Host names as the engine's proxy switch reads them. The switch is part of a command line, so
// nothing that could end the value or start another switch may get through.
bool is_host_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' ||
         c == '_';
}

}  // namespace

std::optional<std::string> web_view_data_folder(platform::Profile profile,
                                                const std::optional<std::string>& data_directory,
                                                const platform::DirectorySource& source,
                                                std::string_view identifier) {
  if (data_directory) return data_directory;
  auto folder =
      path::resolve_base_directory(profile, path::BaseDirectory::AppLocalData, source, identifier);
  if (!folder) return std::nullopt;
  return std::move(*folder);
}

Result<ProxyServer> parse_proxy_url(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return invalid_proxy();
  ProxyServer proxy;
  for (char c : url.substr(0, scheme_end)) proxy.scheme += ascii_lower(c);
  std::uint32_t port = 0;
  if (proxy.scheme == "http") {
    port = 80;
  } else if (proxy.scheme == "socks5") {
    port = 1080;
  } else {
    return invalid_proxy();
  }

  std::string_view authority = url.substr(scheme_end + 3);
  // Without a delimiter find_first_of gives npos, and substr then keeps the whole text.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // The last '@' ends the credentials, so a password containing '@' is dropped whole.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }

  std::string_view host;
  std::string_view rest;  // ":port" or empty
  // An IPv6 literal has colons of its own, so the port is looked for after the bracket:
  // "[::1]:1080" splits into "[::1]" and ":1080".
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return invalid_proxy();
    host = authority.substr(0, close + 1);
    rest = authority.substr(close + 1);
    const auto inside = host.substr(1, host.size() - 2);
    if (inside.find(':') == std::string_view::npos) return invalid_proxy();
    for (char c : inside) {
      if (!is_hex(c) && c != ':' && c != '.') return invalid_proxy();
    }
  } else {
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : authority.substr(colon);
    for (char c : host) {
      if (!is_host_char(c)) return invalid_proxy();
    }
  }
  if (host.empty()) return invalid_proxy();

  if (!rest.empty()) {
    if (rest.front() != ':') return invalid_proxy();
    const auto digits = rest.substr(1);
    // "host:" names no port, like a missing one.
    if (!digits.empty()) {
      // Five digits give at most 99999, so the sum cannot overflow before the range test below.
      if (digits.size() > 5) return invalid_proxy();
      port = 0;
      for (char c : digits) {
        if (!is_digit(c)) return invalid_proxy();
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
      }
      if (port > 65535) return invalid_proxy();
    }
  }

  for (char c : host) proxy.host += ascii_lower(c);
  proxy.port = static_cast<std::uint16_t>(port);
  return proxy;
}

std::string proxy_address(const ProxyServer& proxy) {
  return proxy.scheme + "://" + proxy.host + ":" + std::to_string(proxy.port);
}

Result<std::string> browser_arguments(const WindowSettings& settings) {
  std::optional<ProxyServer> proxy;
  // Parsed before the verbatim arguments are returned, so a bad address fails in either case.
  if (settings.proxy_url) {
    auto parsed = parse_proxy_url(*settings.proxy_url);
    if (!parsed) return Error{parsed.error()};
    proxy = std::move(*parsed);
  }
  if (settings.additional_browser_args) return *settings.additional_browser_args;

  std::string args(kDefaultBrowserArgs);
  args += kAutoplayArg;
  if (proxy) {
    args += " --proxy-server=" + proxy_address(*proxy);
  }
  return args;
}

}  // namespace ovu
