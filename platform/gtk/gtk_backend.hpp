#pragma once

// The Linux shell: GTK 3 windows hosting WebKitGTK 4.1 web views.

#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "platform/platform.hpp"

namespace ovu::platform::gtk {

struct BackendOptions {
  // The directory of the web process extension that carries window.ipc (WebKit loads every
  // library in it). None: "web-extensions" next to the executable, where the build puts it
  // beside the shell and a relocatable install keeps it, then the installed library folder
  // (lib/ovu-pro-desktop/web-extensions of the install prefix) reached from the executable's
  // folder as the install laid it out, then the same folder at the compiled-in prefix. Programs
  // that run from elsewhere in the build tree, such as tests, name the build's directory.
  std::optional<std::string> web_extension_dir;
  // WebDriver sessions (WebKitWebDriver) may drive the web views: the first web view the
  // program opens is the one a session starts on, and the web views that share its profile are
  // the ones a session sees (WebKit lets sessions into one web context per process). Off, no
  // driver can attach.
  bool automation = false;
};

// Opens the display and makes the calling thread the main thread. Fails with "failed to open
// display" (and the display's name when one is set) when no display can be reached, and when
// the web process extension is in none of the places above: without it no page could post a
// message.
Result<std::unique_ptr<Backend>> create_backend(const BackendOptions& options = {});

// The application's identifier and its name for people.
struct ApplicationIdentity {
  std::string id;
  std::string name;
};

// The same, with the windows named for the desktop: the identifier becomes both parts of their
// WM_CLASS and, on Wayland, their application id, so the desktop matches them to the desktop
// entry of that name and shows its icon. Without it GLib's defaults apply.
Result<std::unique_ptr<Backend>> create_backend(const BackendOptions& options,
                                                const ApplicationIdentity& identity);

}  // namespace ovu::platform::gtk
