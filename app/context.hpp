#pragma once

// Everything start-up builds before the first window: configuration, package information,
// default icon, assets and the permission table. Built once, then only read.

#include <cstddef>
#include <string_view>

#include "model/config.hpp"
#include "model/permissions.hpp"
#include "resources/default_icon.hpp"

namespace ovu {

struct AppContext {
  AppConfig config;
  PackageInfo package;
  resources::RgbaImage default_icon;
  AssetTable assets;
  PermissionTable permissions;
};

// The configuration thread. Building the tables recurses through the permission sets, so its
// stack is set rather than left to the platform's default.
inline constexpr std::string_view kConfigThreadName = "generated orvek context creation";
inline constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;

AppContext build_app_context(std::string_view frontend_url);

// Builds the context on the short-lived configuration thread (8 MiB stack) and waits for it.
// Failing to start that thread is fatal.
AppContext build_app_context_on_config_thread(std::string_view frontend_url);

}  // namespace ovu
