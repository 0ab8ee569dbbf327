#include "app/win32_start.hpp"

#include <string>
#include <utility>

#include "app/automation.hpp"
#include "app/context.hpp"
#include "app/invoke_key.hpp"
#include "app/shell.hpp"
#include "platform/os.hpp"

namespace ovu {

int run_win32_shell(std::string_view web_app_url, platform::win32::BackendOptions options) {
  auto invoke_key = make_invoke_key();
  if (!invoke_key) os::fatal(invoke_key.error());

  const AppContext context = build_app_context_on_config_thread(web_app_url);

  options.automation = automation_requested_by_environment();
  auto backend = platform::win32::create_backend(
      options, {.id = context.config.identifier, .name = context.config.product_name});
  if (!backend)
    os::fatal("error while running the Ovu PRO desktop application: " + backend.error());

  // Without a WebView2 runtime the backend comes up all the same; the main window's web view
  // then shows the missing-runtime dialog and fails, which the setup step reports as fatal.
  Shell shell(**backend, context, std::move(*invoke_key));
  return shell.run();
}

}  // namespace ovu
