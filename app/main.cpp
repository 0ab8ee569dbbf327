// The process entry of the Ovu PRO desktop shell on Linux (GTK + WebKitGTK).

#include <cstddef>
#include <string>

#include "app/automation.hpp"
#include "app/context.hpp"
#include "app/invoke_key.hpp"
#include "app/shell.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/os.hpp"

namespace {
// Stack kept aside for reporting an overflow of the main thread.
constexpr std::size_t kStackOverflowReserve = 0x5000;
}  // namespace

int main() {
  if (auto reserved = ovu::os::report_stack_overflow(kStackOverflowReserve); !reserved)
    ovu::os::fatal("unable to set up the stack overflow report: " + reserved.error());
  ovu::os::set_current_thread_name("main");

  auto invoke_key = ovu::make_invoke_key();
  if (!invoke_key) ovu::os::fatal(invoke_key.error());

  const ovu::AppContext context = ovu::build_app_context_on_config_thread(OVU_WEB_APP_URL);

  ovu::platform::gtk::BackendOptions options;
  options.automation = ovu::automation_requested_by_environment();
  auto backend = ovu::platform::gtk::create_backend(
      options, {.id = context.config.identifier, .name = context.config.product_name});
  if (!backend)
    ovu::os::fatal("error while running the Ovu PRO desktop application: " + backend.error());

  int exit_code = 0;
  {
    ovu::Shell shell(**backend, context, std::move(*invoke_key));
    exit_code = shell.run();
  }
  return exit_code;
}
