#pragma once

// The Windows shell: Win32 windows hosting WebView2 web views.

#include <memory>
#include <string>

#include "base/result.hpp"
#include "platform/platform.hpp"

namespace ovu::platform::win32 {

// The application's identifier and its name for people.
struct ApplicationIdentity {
  std::string id;
  std::string name;
};

struct BackendOptions {
  // WebDriver sessions may drive the web views.
  bool automation = false;
};

// Makes the calling thread the main thread: OLE in a single-threaded apartment (COM, and drag
// and drop onto the windows), per-monitor DPI awareness (v2 where the system has it), the
// window classes, named after the identifier, and one question to WebView2 about its installed
// runtime, whose answer holds for the life of the backend: without a runtime, every web view's
// creation shows the missing-runtime dialog and fails.
Result<std::unique_ptr<Backend>> create_backend(const BackendOptions& options,
                                                const ApplicationIdentity& identity);

}  // namespace ovu::platform::win32
