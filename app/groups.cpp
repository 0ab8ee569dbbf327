#include "app/groups.hpp"

#include "commands/event/event_group.hpp"
#include "commands/path/path_group.hpp"
#include "commands/webview/webview_group.hpp"
#include "commands/window/window_group.hpp"

namespace ovu {

bridge::Registry shell_groups(platform::Profile profile) {
  bridge::Registry registry;
  registry.add(commands::path_group(profile));
  registry.add(commands::event_group());
  registry.add(commands::window_group(profile));
  registry.add(commands::webview_group());
  // Not built yet: they answer "Command … not found" for every command.
  for (const char* name : {"app", "resources", "image", "menu"}) {
    registry.add(bridge::CommandGroup(name, {}));
  }
  return registry;
}

}  // namespace ovu
