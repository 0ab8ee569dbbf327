#pragma once

// Where a web view keeps its persistent profile, and the engine arguments it starts with.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "model/window_settings.hpp"
#include "platform/platform.hpp"
#include "platform/profile.hpp"

namespace ovu {

// The settings' data directory unchanged, else the identifier inside the user's local data
// folder. None when that folder cannot be found: the engine then picks its own default.
std::optional<std::string> web_view_data_folder(platform::Profile profile,
                                                const std::optional<std::string>& data_directory,
                                                const platform::DirectorySource& source,
                                                std::string_view identifier);

// The engine's additional browser arguments: "additionalBrowserArgs" verbatim when given, else
// the defaults, plus the proxy switch for an http or socks5 "proxyUrl". Any other proxy address
// fails with "Invalid proxy url", also when "additionalBrowserArgs" is given.
Result<std::string> browser_arguments(const WindowSettings& settings);

// A proxy address reduced to what the engine's proxy switch takes.
struct ProxyServer {
  std::string scheme;  // "http" or "socks5"
  std::string host;    // lower case; an IPv6 literal keeps its brackets
  std::uint16_t port = 0;
};

// Accepts scheme://[user[:password]@]host[:port][/path][?query][#fragment] with the scheme http
// or socks5 (any case). Without a port the scheme's usual one applies: 80 for http, 1080 for
// socks5. Credentials and anything after the authority are dropped; the engine's switch has no
// place for them.
Result<ProxyServer> parse_proxy_url(std::string_view url);

// "scheme://host:port": all of a proxy address the engine is given.
std::string proxy_address(const ProxyServer& proxy);

}  // namespace ovu
