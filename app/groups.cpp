/*
 * Assembles the command registry from the separate groups and supplies the marker naming the
 * bundle type. The two functions are independent of each other.
 */
#include "app/groups.hpp"

#include <utility>

#include "commands/event/event_group.hpp"
#include "commands/image/image_group.hpp"
#include "commands/menu/menu_group.hpp"
#include "commands/path/path_group.hpp"
#include "commands/resources/resources_group.hpp"
#include "commands/webview/webview_group.hpp"
#include "commands/window/window_group.hpp"

namespace ovu {

namespace {
#ifndef OVU_BUNDLE_TYPE
#define OVU_BUNDLE_TYPE "NON"
#endif
// One constant of fixed length, so a packaging step could also patch the kind in the binary.
constexpr char kBundleMarker[] = "__ORVEK_BUNDLE_TYPE_VAR_" OVU_BUNDLE_TYPE;
// 24 characters of prefix, three letters and the terminating zero make 28; a longer or shorter
// OVU_BUNDLE_TYPE stops the build.
static_assert(sizeof kBundleMarker == 28, "the bundle type is three letters");
}  // namespace

std::string_view bundle_marker() {
  return kBundleMarker;
}

bridge::Registry shell_groups(platform::Profile profile, commands::AppIdentity identity) {
  // The order of these calls is the order of the page scripts, so moving a line changes which
  // script comes first.
  bridge::Registry registry;
  registry.add(commands::path_group(profile));
  registry.add(commands::event_group());
  registry.add(commands::window_group(profile));
  registry.add(commands::webview_group());
  registry.add(commands::app_group(std::move(identity)));
  registry.add(commands::resources_group());
  registry.add(commands::menu_group());
  registry.add(commands::image_group());
  return registry;
}

}  // namespace ovu
