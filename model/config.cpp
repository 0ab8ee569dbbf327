/*
 * Reads and writes semantic version texts, and builds the program's configuration and package
 * records from macros the build defines and the web application's address. Version parsing peels a
 * text from its end, build part first and pre-release next, until three plain numbers remain; a
 * broken rule gives an empty result, not a partial version. The address is checked before the
 * configuration is filled, then serves both as the main window's page and as the frontend address.
 */
#include "model/config.hpp"

#include <array>
#include <limits>
#include <utility>

#include "model/url.hpp"
#include "platform/os.hpp"

// The build passes the identity it also writes into the Windows resources and the Linux desktop
// files, so the program and its packages cannot disagree.
#if !defined(OVU_PRODUCT_NAME) || !defined(OVU_VERSION) || !defined(OVU_APP_ID) || \
    !defined(OVU_COMPANY)
#error "the build defines OVU_PRODUCT_NAME, OVU_VERSION, OVU_APP_ID and OVU_COMPANY"
#endif

namespace ovu {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A numeric identifier: "0" or digits without a leading zero, within 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. With value
    // 1844674407370955161 a next digit 5 still fits, giving exactly the 64-bit maximum, while a 6
    // is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; in a pre-release, numeric identifiers
// must not have leading zeros.
bool valid_identifiers(std::string_view text, bool pre_release) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    auto end = text.find('.', start);
    auto part = text.substr(start, end == text.npos ? text.npos : end - start);
    // Catches "a..b" and also a trailing dot: after "rc." start equals the text's size, where
    // substr still gives an empty part.
    if (part.empty()) return false;
    bool numeric = true;
    for (char c : part) {
      if (!is_identifier_char(c)) return false;
      numeric = numeric && is_digit(c);
    }
    // "rc.01" is refused as a pre-release, while "rc.0" and "rc.0a" pass; as build metadata "01"
    // is fine.
    if (pre_release && numeric && part.size() > 1 && part.front() == '0') return false;
    if (end == text.npos) return true;
    start = end + 1;
  }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  // The build part must go first because it may itself hold hyphens: in "1.0.0+a-b" the hyphen
  // belongs to the build, not to a pre-release.
  if (auto plus = text.find('+'); plus != text.npos) {
    auto build = text.substr(plus + 1);
    if (!valid_identifiers(build, false)) return std::nullopt;
    version.build = std::string(build);
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != text.npos) {
    auto pre = text.substr(dash + 1);
    if (!valid_identifiers(pre, true)) return std::nullopt;
    version.pre_release = std::string(pre);
    text = text.substr(0, dash);
  }
  std::array<std::uint64_t*, 3> parts{&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto dot = text.find('.');
    if ((i < 2) == (dot == text.npos)) return std::nullopt;
    auto number = parse_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    *parts[i] = *number;
    text = dot == text.npos ? std::string_view{} : text.substr(dot + 1);
  }
  return version;
}

std::string to_string(const SemVer& version) {
  std::string out = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                    std::to_string(version.patch);
  // Empty parts get no separator, so a parsed version is written back as the text it came from.
  if (!version.pre_release.empty()) out += "-" + version.pre_release;
  if (!version.build.empty()) out += "+" + version.build;
  return out;
}

Status check_web_app_url(std::string_view url) {
  const auto parsed = parse_absolute_url(url);
  // The test for a parsed result must stay first, as the others read through it.
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || !parsed->has_host ||
      parsed->host.empty()) {
    return error("the web application's address \"" + std::string(url) +
                 "\" is not an absolute http or https address (OVU_WEB_APP_URL)");
  }
  return ok_status();
}

AppConfig build_app_config(std::string_view frontend_url) {
  // Runs before the address is copied into any setting.
  if (auto checked = check_web_app_url(frontend_url); !checked) os::fatal(checked.error());
  WindowSettings main;
  main.label = "main";
  main.url = WindowUrl{WindowUrl::Kind::external, std::string(frontend_url)};
  main.title = "Ovu PRO";
  main.width = 1440;
  main.height = 900;
  main.min_width = 1100;
  main.min_height = 720;
  main.center = true;
  main.background_color = Color{4, 5, 6, 255};

  AppConfig config;
  config.product_name = OVU_PRODUCT_NAME;
  config.version = OVU_VERSION;
  config.identifier = OVU_APP_ID;
  config.windows.push_back(std::move(main));
  config.frontend_url = std::string(frontend_url);
  config.packaging.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                            "icons/icon.icns", "icons/icon.ico"};
  return config;
}

PackageInfo build_package_info() {
  PackageInfo info;
  info.name = OVU_PRODUCT_NAME;
  info.version = *parse_semver(OVU_VERSION);
  info.authors = OVU_COMPANY;
  info.description = "Ovu PRO desktop: a native window wrapper around the Ovu PRO web application";
  info.technical_name = "ovu-pro-desktop";
  return info;
}

}  // namespace ovu
