#pragma once

// The "orvek" scheme: serves the embedded assets with the configured response headers and
// content security policy. The product embeds none, so every request ends in "asset not found".

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "model/config.hpp"
#include "platform/platform.hpp"
#include "platform/profile.hpp"

namespace ovu::bridge {

inline constexpr std::string_view kContentScheme = "orvek";

// The response headers that the security settings may add, in the order they are written.
inline constexpr std::string_view kConfigurableHeaders[] = {"Access-Control-Allow-Credentials",
                                                            "Access-Control-Allow-Headers",
                                                            "Access-Control-Allow-Methods",
                                                            "Access-Control-Expose-Headers",
                                                            "Access-Control-Max-Age",
                                                            "Cross-Origin-Embedder-Policy",
                                                            "Cross-Origin-Opener-Policy",
                                                            "Cross-Origin-Resource-Policy",
                                                            "Permission-Policy",
                                                            "Service-Worker-Allowed",
                                                            "Timing-Allow-Origin",
                                                            "X-Content-Type-Options",
                                                            "Orvek-Custom-Header"};

// A content security policy: directives in their configured order, each with its sources.
struct ContentSecurityPolicy {
  std::vector<std::pair<std::string, std::vector<std::string>>> directives;

  // "default-src 'self'; img-src data:" into directives.
  static ContentSecurityPolicy parse(std::string_view text);
  std::string serialize() const;
};

// Which directives the shell may extend with nonces and hashes: `true` forbids touching any,
// a list names the ones left alone.
using CspModificationLock = std::variant<bool, std::vector<std::string>>;

struct ContentSchemeSettings {
  std::optional<ContentSecurityPolicy> policy;
  CspModificationLock dont_modify = false;
  std::vector<std::pair<std::string, std::string>> headers;  // configured response headers

  static ContentSchemeSettings from(const SecurityConfig& security);
};

// The value of "Access-Control-Allow-Origin" on the scheme's answers for a web view whose
// window started at `start_url`.
std::string window_origin(platform::Profile profile, std::string_view start_url,
                          bool use_https_scheme);

// The scheme address form: http(s)://orvek.localhost/x (and any http(s)://orvek.<host>/x)
// becomes orvek://localhost/x; other addresses are left as they are.
std::string rewrite_scheme_address(std::string_view uri, std::string_view scheme);

// Decimal text of 8 random bytes; tests pass their own.
using NonceSource = std::function<Result<std::string>()>;
Result<std::string> random_nonce();

class ContentScheme {
 public:
  ContentScheme(ContentSchemeSettings settings, const AssetTable& assets,
                NonceSource nonce = random_nonce);

  platform::SchemeResponse answer(const platform::SchemeRequest& request,
                                  std::string_view window_origin) const;

 private:
  ContentSchemeSettings settings_;
  const AssetTable& assets_;
  NonceSource nonce_;
};

// Media type of an asset: by content where recognisable, else by extension (.svg always by
// extension).
std::string asset_media_type(std::string_view key, std::string_view content);

}  // namespace ovu::bridge
