// The shell's own start-up, for a web application whose address is given when the program
// starts, so an end-to-end test can serve the demo on a port of its own (the product has its
// address compiled in and reads no command line). WebKitWebDriver starts it as it starts any
// browser: "--automation", then the arguments of the session's webkitgtk:browserOptions; the
// address is the last of them. The rest is the product's start-up: the automation variable,
// the configuration thread, the GTK backend and the shell.
//
// Usage: ovu_shell_at_address [--automation] <web application address>

#include <cstdio>
#include <string>

#include "app/automation.hpp"
#include "app/context.hpp"
#include "app/invoke_key.hpp"
#include "app/shell.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/os.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s [--automation] <web application address>\n", argv[0]);
    return 2;
  }
  auto invoke_key = ovu::make_invoke_key();
  if (!invoke_key) ovu::os::fatal(invoke_key.error());
  const ovu::AppContext context = ovu::build_app_context_on_config_thread(argv[argc - 1]);

  ovu::platform::gtk::BackendOptions options;
  options.web_extension_dir = OVU_WEB_EXTENSION_DIR;
  options.automation = ovu::automation_requested_by_environment();
  auto backend = ovu::platform::gtk::create_backend(options);
  if (!backend)
    ovu::os::fatal("error while running the Ovu PRO desktop application: " + backend.error());

  int exit_code = 0;
  {
    ovu::Shell shell(**backend, context, std::move(*invoke_key));
    exit_code = shell.run();
  }
  return exit_code;
}
