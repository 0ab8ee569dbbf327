#pragma once

#include <gtk/gtk.h>

#include <cstdint>

#include "platform/platform.hpp"

namespace ovu::platform::gtk {

// A GDK monitor in device pixels: GDK reports application pixels, `scale` of them to a pixel.
Monitor monitor_record(GdkMonitor* monitor);

inline std::uint32_t device_pixels(int value, int scale) {
  return static_cast<std::uint32_t>(value < 0 ? 0 : value) * static_cast<std::uint32_t>(scale);
}

}  // namespace ovu::platform::gtk
