// The shell's own start-up, for a web application whose address is given when the program
// starts, so an end-to-end test can serve the demo on a port of its own (the product has its
// address compiled in and reads no command line). WebKitWebDriver starts it as it starts any
// browser: "--automation", then the arguments of the session's webkitgtk:browserOptions; the
// address is the last of them. The rest is the product's start-up (app/gtk_start.hpp).
//
// Usage: ovu_shell_at_address [--automation] <web application address>

#include <cstdio>
#include <utility>

#include "app/gtk_start.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s [--automation] <web application address>\n", argv[0]);
    return 2;
  }
  ovu::platform::gtk::BackendOptions options;
  options.web_extension_dir = OVU_WEB_EXTENSION_DIR;
  return ovu::run_gtk_shell(argv[argc - 1], std::move(options));
}
