#pragma once

// The compiled configuration record, built once at start-up and only read afterwards.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "model/window_settings.hpp"

namespace ovu {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;
  bool operator==(const SemVer&) const = default;
};
std::optional<SemVer> parse_semver(std::string_view text);
std::string to_string(const SemVer& version);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string technical_name;  // also the executable's file name
};

enum class Pattern { brownfield };

struct SecurityConfig {
  std::optional<std::string> content_security_policy;  // none configured
  bool freeze_prototype = false;
  Pattern pattern = Pattern::brownfield;
  bool asset_protocol = false;
  std::vector<std::pair<std::string, std::string>> headers;  // additional response headers
};

struct PackagingConfig {
  std::vector<std::string> icons;
  std::string minimum_macos_version = "10.13";
  std::string minimum_ios_version = "14.0";
  bool webview_fixed_runtime = false;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  SecurityConfig security;
  std::string frontend_url;  // pages of this origin are local
  std::optional<std::string> dev_url;
  PackagingConfig packaging;
  std::map<std::string, std::string> plugins;  // plugin settings: none
};

// Asset table: the content scheme serves from it. This program compiles in no pages.
struct AssetTable {
  std::map<std::string, std::string> files;
  std::vector<std::string> script_hashes;
  std::map<std::string, std::vector<std::string>> page_hashes;
};

// The web application's address must be an absolute http or https address with a host: its
// origin is the one the permission table trusts, and an address without one would leave the
// shell refusing every command. Fails with a text that names the address.
Status check_web_app_url(std::string_view url);

// `frontend_url` is the web application's address (the OVU_WEB_APP_URL build setting in the
// shell; tests pass their own). An address that fails check_web_app_url() is fatal.
AppConfig build_app_config(std::string_view frontend_url);
PackageInfo build_package_info();

}  // namespace ovu
