// A one-window shell for the engine tests that need a process of their own: a restart on the
// same data folder, or a start without a display.
//
//   ovu_engine_probe <url> [data-folder]
// Opens one web view on <url> (with the data folder, if given), prints the first text the page
// posts through window.ipc on a line of its own, closes the window and exits with status 0.
// Failing to start prints the error on stderr and exits with status 1.
//
//   ovu_engine_probe --shell <origin/> <data-folder>
// Runs the whole shell as the executable does, with <origin/> as the web application's address
// and its profile in <data-folder>; exits with the shell's status.
//
//   ovu_engine_probe --directories
// Prints what the backend's directory source answers, one "name=value" line each ("-" for
// none), and exits.

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "app/context.hpp"
#include "app/invoke_key.hpp"
#include "app/shell.hpp"
#include "platform/gtk/directories.hpp"
#include "platform/gtk/gtk_backend.hpp"

namespace {

int print_directories() {
  // No display needed: the directory source is plain GLib and /proc.
  ovu::platform::gtk::LinuxDirectories source;
  auto line = [](const char* name, const std::optional<std::string>& value) {
    std::printf("%s=%s\n", name, value ? value->c_str() : "-");
  };
  for (const char* key : {"XDG_DESKTOP_DIR", "XDG_DOCUMENTS_DIR", "XDG_DOWNLOAD_DIR",
                          "XDG_MUSIC_DIR", "XDG_PICTURES_DIR", "XDG_PUBLICSHARE_DIR",
                          "XDG_TEMPLATES_DIR", "XDG_VIDEOS_DIR", "XDG_UNKNOWN_DIR"}) {
    line(key, source.user_dir(key));
  }
  line("home", source.home_dir());
  line("temp", source.temp_dir());
  line("executable", source.executable_dir());
  auto current = source.current_dir();
  line("current", current ? std::optional<std::string>(*current) : std::nullopt);
  line("known", source.known_folder("LocalAppData"));
  return 0;
}

int run_shell(const char* origin, const char* data_folder) {
  auto key = ovu::make_invoke_key();
  if (!key) {
    std::fprintf(stderr, "%s\n", key.error().c_str());
    return 1;
  }
  auto backend = ovu::platform::gtk::create_backend({OVU_WEB_EXTENSION_DIR});
  if (!backend) {
    std::fprintf(stderr, "%s\n", backend.error().c_str());
    return 1;
  }
  ovu::AppContext context = ovu::build_app_context(origin);
  context.config.windows.front().data_directory = data_folder;
  int status = 0;
  {
    ovu::Shell shell(**backend, context, std::move(*key));
    status = shell.run();
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--directories") return print_directories();
  if (argc == 4 && std::string(argv[1]) == "--shell") return run_shell(argv[2], argv[3]);
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s <url> [data-folder]\n", argv[0]);
    return 2;
  }
  auto created = ovu::platform::gtk::create_backend({OVU_WEB_EXTENSION_DIR});
  if (!created) {
    std::fprintf(stderr, "%s\n", created.error().c_str());
    return 1;
  }
  std::unique_ptr<ovu::platform::Backend> backend = std::move(created.value());

  int status = backend->run([&] {
    ovu::platform::WindowOptions settings;
    settings.label = "main";
    settings.width = 400;
    settings.height = 300;
    ovu::platform::WindowEvents events;
    events.destroyed = [&] { backend->quit(0); };
    auto window = backend->create_window(settings, {}, std::move(events));
    if (!window) {
      std::fprintf(stderr, "%s\n", window.error().c_str());
      backend->quit(1);
      return;
    }
    ovu::platform::WebViewSpec spec;
    spec.label = "main";
    spec.url = argv[1];
    if (argc == 3) spec.data_directory = argv[2];
    ovu::platform::Window* w = *window;
    spec.on_message = [w](std::string text, std::string) {
      std::printf("%s\n", text.c_str());
      std::fflush(stdout);
      w->close();
    };
    if (auto webview = backend->create_webview(*w, std::move(spec)); !webview) {
      std::fprintf(stderr, "%s\n", webview.error().c_str());
      backend->quit(1);
    }
  });
  backend.reset();
  return status;
}
