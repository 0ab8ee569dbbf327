/*
 * Gathers the start-up tables into one AppContext, on the calling thread or on a named thread with
 * a larger stack.
 */
#include "app/context.hpp"

#include <optional>

#include "platform/os.hpp"

namespace ovu {

AppContext build_app_context(std::string_view frontend_url) {
  return AppContext{
      .config = build_app_config(frontend_url),
      .package = build_package_info(),
      .default_icon = resources::default_window_icon(),
      .assets = {},
      .permissions = build_permission_table(),
  };
}

AppContext build_app_context_on_config_thread(std::string_view frontend_url) {
  // The thread fills this through a reference into this frame, so it is read after the start is
  // known to have succeeded.
  std::optional<AppContext> context;
  auto started = os::run_on_thread(kConfigThreadName, kConfigThreadStack,
                                   [&] { context = build_app_context(frontend_url); });
  if (!started) os::fatal("unable to create thread with 8MiB stack");
  return std::move(*context);
}

}  // namespace ovu
