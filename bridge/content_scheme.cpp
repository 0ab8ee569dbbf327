#include "bridge/content_scheme.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/text.hpp"
#include "bridge/wire.hpp"
#include "model/url.hpp"
#include "platform/os.hpp"

namespace ovu::bridge {

namespace {

// Placeholders searched for in an HTML asset's text; each occurrence gets a nonce of its own.
constexpr std::string_view kScriptNonce = "__ORVEK_SCRIPT_NONCE__";
constexpr std::string_view kStyleNonce = "__ORVEK_STYLE_NONCE__";

// The pieces are views into `text` and must not outlive it. Runs of separators yield no empty
// pieces, so blank input gives an empty list.
std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                               text[i] == '\r' || text[i] == '\f')) {
      ++i;
    }
    std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\n' &&
           text[i] != '\r' && text[i] != '\f') {
      ++i;
    }
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Looks only at the last path segment, so a dot in a folder name does not count: "a.b/c" gives an
// empty view and "x/a.tar.gz" gives "gz".
std::string_view extension_of(std::string_view key) {
  std::size_t slash = key.rfind('/');
  std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

// Replaces each occurrence of `token` by a fresh nonce; returns the nonces in order.
Result<std::vector<std::string>> fill_nonces(std::string& page, std::string_view token,
                                             const NonceSource& nonce) {
  std::vector<std::string> made;
  std::size_t at = 0;
  while ((at = page.find(token, at)) != std::string::npos) {
    auto value = nonce();
    // A failing source leaves the page partly filled, so the caller must drop the page on error.
    if (!value) return error(value.error());
    page.replace(at, token.size(), *value);
    // Continuing behind the inserted value keeps it from being searched again.
    at += value->size();
    made.push_back(std::move(*value));
  }
  return made;
}

// A bool locks every directive or none; a list locks exactly the names it holds, compared with
// case.
bool is_locked(const CspModificationLock& lock, std::string_view directive) {
  if (const bool* all = std::get_if<bool>(&lock)) return *all;
  const auto& names = std::get<std::vector<std::string>>(lock);
  return std::find(names.begin(), names.end(), directive) != names.end();
}

// Adds the sources to the named directive, creating it at the end of the policy if it is absent.
// With nonce 42 and no script-src yet, the result is "script-src 'self' 'nonce-42'". Hashes are
// appended as they stand, so they must already be in the quoted form a policy uses.
void extend_directive(ContentSecurityPolicy& policy, std::string_view name,
                      const std::vector<std::string>& nonces,
                      const std::vector<std::string>& hashes) {
  // An absent directive must stay absent when there is nothing to add: creating it would end the
  // browser's fallback to default-src.
  if (nonces.empty() && hashes.empty()) return;
  auto it = std::find_if(policy.directives.begin(), policy.directives.end(),
                         [&](const auto& d) { return d.first == name; });
  if (it == policy.directives.end()) {
    policy.directives.emplace_back(std::string(name), std::vector<std::string>{});
    // emplace_back may have moved the elements, so the iterator is taken afresh.
    it = std::prev(policy.directives.end());
  }
  auto& sources = it->second;
  // A directive created here no longer inherits from default-src, and without 'self' the page's
  // own files would be blocked.
  if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) {
    sources.emplace_back("'self'");
  }
  for (const auto& n : nonces) sources.push_back("'nonce-" + n + "'");
  for (const auto& h : hashes) sources.push_back(h);
}

}  // namespace

// Cuts at semicolons, then at whitespace: the first word of a piece is the directive and the rest
// are its sources. "a b;; c" gives a with [b] and c with no sources. Repeated directives are kept
// as separate entries in order.
ContentSecurityPolicy ContentSecurityPolicy::parse(std::string_view text) {
  ContentSecurityPolicy policy;
  std::size_t start = 0;
  // When no semicolon is left, end is text.size() and start becomes one more, which ends the loop;
  // a trailing semicolon only adds one empty piece, dropped below.
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    auto words = split_whitespace(text.substr(start, end - start));
    if (!words.empty()) {
      std::vector<std::string> sources(words.begin() + 1, words.end());
      policy.directives.emplace_back(std::string(words.front()), std::move(sources));
    }
    start = end + 1;
  }
  return policy;
}

std::string ContentSecurityPolicy::serialize() const {
  std::string out;
  for (const auto& [name, sources] : directives) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& source : sources) out += " " + source;
  }
  return out;
}

ContentSchemeSettings ContentSchemeSettings::from(const SecurityConfig& security) {
  ContentSchemeSettings settings;
  if (security.content_security_policy) {
    settings.policy = ContentSecurityPolicy::parse(*security.content_security_policy);
  }
  settings.headers = security.headers;
  return settings;
}

std::string window_origin(platform::Profile profile, std::string_view start_url,
                          bool use_https_scheme) {
  auto url = parse_absolute_url(start_url);
  if (!url) return "null";
  if (url->scheme == "http" || url->scheme == "https") {
    if (!url->has_host || url->host.empty()) return "null";
    std::string origin = url->scheme + "://" + url->host;
    if (url->port) origin += ":" + std::to_string(*url->port);
    return origin;
  }
  if (profile == platform::Profile::linux) return url->scheme + "://localhost";
  return std::string(use_https_scheme ? "https" : "http") + "://" + url->scheme + ".localhost";
}

std::string rewrite_scheme_address(std::string_view uri, std::string_view scheme) {
  for (std::string_view web : {std::string_view("http://"), std::string_view("https://")}) {
    // The dot is part of the prefix, so a host that merely begins with the scheme's letters is not
    // rewritten.
    const std::string prefix = std::string(web) + std::string(scheme) + ".";
    if (uri.starts_with(prefix)) {
      return std::string(scheme) + "://" + std::string(uri.substr(prefix.size()));
    }
  }
  return std::string(uri);
}

Result<std::string> random_nonce() {
  std::array<std::uint8_t, 8> bytes{};
  if (auto status = os::random_bytes(bytes); !status) return error(status.error());
  std::uint64_t value = 0;
  // The first byte ends up most significant: six zero bytes followed by 1 and 2 give 258. The text
  // has at most 20 digits.
  for (auto b : bytes) value = (value << 8) | b;
  return std::to_string(value);
}

// The checks run from strongest to weakest evidence, so PNG bytes stored as "a.jpg" are reported
// as image/png. SVG is decided first, by name, because it is text without a signature tested here.
std::string asset_media_type(std::string_view key, std::string_view content) {
  const std::string ext = ascii_lower(extension_of(key));
  if (ext == "svg") return "image/svg+xml";
  auto starts = [&](std::string_view magic) { return content.starts_with(magic); };
  if (starts("\x89PNG\r\n\x1A\n")) return "image/png";
  if (starts("\xFF\xD8\xFF")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  // RIFF is a container that other formats share, so the tag at offset 8 decides. The size test
  // must come first, since substr throws when the offset lies beyond the end.
  if (content.size() >= 12 && starts("RIFF") && content.substr(8, 4) == "WEBP") {
    return "image/webp";
  }
  // The explicit length is needed because the signature starts with a zero byte; as a plain
  // literal it would be an empty view, which any content starts with.
  if (starts(std::string_view("\0asm", 4))) return "application/wasm";
  if (starts("%PDF-")) return "application/pdf";
  if (starts("wOFF")) return "font/woff";
  if (starts("wOF2")) return "font/woff2";
  {
    std::string_view text = content;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\r' ||
                             text.front() == '\t')) {
      text.remove_prefix(1);
    }
    // 14 is the length of "<!doctype html", the longer of the two openings; shorter content just
    // gives a shorter head.
    const std::string head = ascii_lower(text.substr(0, 14));
    if (head.starts_with("<!doctype html") || head.starts_with("<html")) return "text/html";
  }
  static constexpr std::pair<std::string_view, std::string_view> kByExtension[] = {
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"txt", "text/plain"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/vnd.microsoft.icon"},
      {"wasm", "application/wasm"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"pdf", "application/pdf"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"mp3", "audio/mpeg"},
  };
  for (const auto& [e, type] : kByExtension) {
    if (ext == e) return std::string(type);
  }
  return "application/octet-stream";
}

// The asset table is held by reference and must outlive this object.
ContentScheme::ContentScheme(ContentSchemeSettings settings, const AssetTable& assets,
                             NonceSource nonce)
    : settings_(std::move(settings)), assets_(assets), nonce_(std::move(nonce)) {}

platform::SchemeResponse ContentScheme::answer(const platform::SchemeRequest& request,
                                               std::string_view origin) const {
  auto failure = [&](std::string_view text) {
    platform::SchemeResponse response;
    response.status = 500;
    response.headers.emplace_back("Content-Type", "text/plain");
    response.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
    response.body = std::string(text);
    return response;
  };

  std::string address = rewrite_scheme_address(request.uri, kContentScheme);
  address.resize(std::min(address.size(), address.find_first_of("?#")));
  constexpr std::string_view kBase = "orvek://localhost";
  std::string_view path;
  if (std::string_view(address).starts_with(kBase)) {
    path = std::string_view(address).substr(kBase.size());
  }
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string key = percent_decode_lossy(path);
  if (key.empty()) {
    key = "index.html";
  } else if (key.front() == '/') {
    key.erase(0, 1);
  }

  const std::string* asset = nullptr;
  std::string hit;
  for (std::string candidate :
       {key, key + ".html", key + "/index.html", std::string("index.html")}) {
    if (auto it = assets_.files.find(candidate); it != assets_.files.end()) {
      asset = &it->second;
      hit = std::move(candidate);
      break;
    }
  }
  if (asset == nullptr) return failure("asset not found: " + key);

  platform::SchemeResponse response;
  response.status = 200;
  for (std::string_view name : kConfigurableHeaders) {
    for (const auto& [configured, value] : settings_.headers) {
      if (!iequals(configured, name)) continue;
      if (!is_valid_header_value(value)) {
        return failure("invalid header value for `" + std::string(name) + "`");
      }
      response.headers.emplace_back(std::string(name), value);
    }
  }
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
  response.headers.emplace_back("Content-Type", asset_media_type(hit, *asset));

  std::string body = *asset;
  if (ends_with(hit, ".html") && settings_.policy) {
    body = utf8_lossy(body);
    ContentSecurityPolicy policy = *settings_.policy;
    struct Kind {
      std::string_view directive;
      std::string_view token;
      std::vector<std::string> hashes;
    };
    std::vector<std::string> script_hashes = assets_.script_hashes;
    if (auto it = assets_.page_hashes.find(hit); it != assets_.page_hashes.end()) {
      script_hashes.insert(script_hashes.end(), it->second.begin(), it->second.end());
    }
    // The asset table carries no style hashes; style nonces still apply.
    for (Kind kind : {Kind{"script-src", kScriptNonce, std::move(script_hashes)},
                      Kind{"style-src", kStyleNonce, {}}}) {
      if (is_locked(settings_.dont_modify, kind.directive)) continue;
      auto nonces = fill_nonces(body, kind.token, nonce_);
      if (!nonces) return failure(nonces.error());
      extend_directive(policy, kind.directive, *nonces, kind.hashes);
    }
    response.headers.emplace_back("Content-Security-Policy", policy.serialize());
  }
  response.body = std::move(body);
  return response;
}

}  // namespace ovu::bridge
