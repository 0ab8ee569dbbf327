#include "commands/window/window_group.hpp"

#include "bridge/init_scripts.hpp"

namespace ovu::commands {

namespace embedded {
extern const std::string_view drag_region_js;
}

bridge::CommandGroup window_group(platform::Profile profile) {
  return bridge::CommandGroup("window", {}, drag_region_script(profile));
}

std::string drag_region_script(platform::Profile profile) {
  return bridge::replace_all(std::string(embedded::drag_region_js), "__TEMPLATE_os_name__",
                             bridge::rendered_platform_name(profile));
}

}  // namespace ovu::commands
