/*
 * Turns GDK's description of a monitor into a Monitor record, with the full area and the work area
 * multiplied by the same whole-number scale so that the two stay comparable.
 */
#include "platform/gtk/monitors.hpp"

#include <algorithm>

namespace ovu::platform::gtk {

Monitor monitor_record(GdkMonitor* monitor) {
  const int scale = std::max(gdk_monitor_get_scale_factor(monitor), 1);
  GdkRectangle geometry;
  GdkRectangle work;
  gdk_monitor_get_geometry(monitor, &geometry);
  // On X11 the work area is _NET_WORKAREA as the window manager keeps it.
  gdk_monitor_get_workarea(monitor, &work);
  Monitor m;
  if (const char* model = gdk_monitor_get_model(monitor); model != nullptr && *model) {
    m.name = model;
  }
  m.size = {device_pixels(geometry.width, scale), device_pixels(geometry.height, scale)};
  // Positions are multiplied as signed values, whereas device_pixels raises negative sizes to
  // zero. At scale 2, x = -1920 becomes -3840.
  m.position = {geometry.x * scale, geometry.y * scale};
  m.work_area_size = {device_pixels(work.width, scale), device_pixels(work.height, scale)};
  m.work_area_position = {work.x * scale, work.y * scale};
  m.scale_factor = scale;
  return m;
}

}  // namespace ovu::platform::gtk
