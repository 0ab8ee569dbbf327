#pragma once

// The Linux shell: GTK 3 windows hosting WebKitGTK 4.1 web views.

#include <memory>

#include "base/result.hpp"
#include "platform/platform.hpp"

namespace ovu::platform::gtk {

// Opens the display and makes the calling thread the main thread. Fails with "failed to open
// display" (and the display's name when one is set) when no display can be reached.
Result<std::unique_ptr<Backend>> create_backend();

}  // namespace ovu::platform::gtk
