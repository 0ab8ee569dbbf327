#include "commands/event/event_group.hpp"

#include "bridge/init_scripts.hpp"

namespace ovu::commands {

namespace embedded {
extern const std::string_view event_js;
extern const std::string_view unregister_listener_js;
}  // namespace embedded

bridge::CommandGroup event_group() {
  return bridge::CommandGroup("event", {}, event_page_script());
}

std::string event_page_script() {
  return bridge::replace_all(std::string(embedded::event_js),
                             "__RAW_unregister_listener_function__",
                             embedded::unregister_listener_js);
}

}  // namespace ovu::commands
