/*
 * Builds the "app" commands around one identity that is fixed when the group is made. The texts
 * and the bundle kind are worked out once and captured, while the icon command goes back to the
 * shared identity on each call. The icon ends up in the calling web view's resource table, and the
 * theme goes to the backend. The other commands answer a constant, some of them after checking an
 * argument.
 */
#include "commands/app/app_group.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/text.hpp"
#include "bridge/command_kinds.hpp"
#include "model/values.hpp"

namespace ovu::commands {

namespace {

using bridge::arg;
using bridge::call;
using bridge::Invocation;
using Json = nlohmann::json;

// A data store is named by 16 bytes (a UUID).
Result<std::array<std::uint8_t, 16>> read_data_store_id(const Json& value) {
  // Type comes before length, so a text or an object gets a type error and an array of 15 a length
  // error. Past both tests, each index in the loop exists.
  if (!value.is_array()) return type_error(value, "an array of 16 bytes");
  if (value.size() != 16) return length_error(value.size(), "an array of 16 bytes");
  std::array<std::uint8_t, 16> id{};
  for (std::size_t i = 0; i < id.size(); ++i) {
    auto byte = read_integer<std::uint8_t>(value[i]);
    // The first element that is refused ends the read, so a partly filled id is never returned.
    if (!byte) return error(byte.error());
    id[i] = *byte;
  }
  return id;
}

// "dark" in any case is the dark theme; every other text the light one.
Result<platform::Theme> read_app_theme(const Json& value) {
  auto text = read_string(value);
  if (!text) return error(text.error());
  return ascii_lower(*text) == "dark" ? platform::Theme::dark : platform::Theme::light;
}

// Tells opt_setter which object to act on. It takes an address and has no failing case; the Result
// is there to fit the setter.
Result<platform::Backend*> the_backend(const Invocation& inv) {
  return &inv.services.backend;
}

// A command that exists for other systems: its arguments are checked, then nothing happens.
bridge::Command no_op(std::string name) {
  return call(std::move(name), [](const Invocation&) { return Json(nullptr); });
}

}  // namespace

std::optional<std::string_view> bundle_kind(std::string_view marker) {
  static constexpr std::pair<std::string_view, std::string_view> kKinds[] = {
      {"DEB", "deb"}, {"RPM", "rpm"}, {"APP", "appimage"}, {"MSI", "msi"}, {"NSS", "nsis"}};
  // With exactly three characters after the prefix, ends_with compares the whole kind. The prefix
  // plus "APP" gives "appimage"; "APPX" fails on length, and "app" matches no entry because case
  // counts.
  if (marker.size() != kBundleMarkerPrefix.size() + 3 || !marker.starts_with(kBundleMarkerPrefix))
    return std::nullopt;
  for (const auto& [suffix, kind] : kKinds) {
    // The view refers to a string literal, not to `marker`, so it stays valid after the marker is
    // gone.
    if (marker.ends_with(suffix)) return kind;
  }
  return std::nullopt;
}

bridge::CommandGroup app_group(AppIdentity identity) {
  // Shared because the icon command needs the identity after this function has returned, and const
  // because its calls only read it.
  auto id = std::make_shared<const AppIdentity>(std::move(identity));
  auto text = [](std::string name, std::string value) {
    return call(std::move(name),
                [value = std::move(value)](const Invocation&) { return Json(value); });
  };
  return bridge::CommandGroup(
      "app",
      {
          text("version", id->version),
          text("name", id->name),
          text("orvek_version", std::string(kShellVersion)),
          text("identifier", id->identifier),
          call("bundle_type",
               [kind = bundle_kind(id->bundle_marker)](const Invocation&) {
                 // A marker without a known kind is answered with null, not with an error.
                 return kind ? Json(std::string(*kind)) : Json(nullptr);
               }),
          no_op("app_show"),
          no_op("app_hide"),
          call("default_window_icon",
               [id](const Invocation& inv) -> Result<Json> {
                 // Without an icon the page gets null and no rid is drawn.
                 if (!id->default_icon) return Json(nullptr);
                 // A copy per call: the page owns each one and closes it as it likes.
                 auto rid = inv.webview->resources().add(
                     std::make_shared<bridge::ImageResource>(*id->default_icon));
                 // The table refuses when its random source fails; the page then sees that error.
                 if (!rid) return error(rid.error());
                 return Json(*rid);
               }),
          call("set_dock_visibility",
               [](const Invocation& inv) -> Result<Json> {
                 // The value is read only to report a bad argument; a good one changes nothing.
                 if (auto visible = arg<bool>(inv, "visible"); !visible)
                   return error(visible.error());
                 return Json(nullptr);
               }),
          call("fetch_data_store_identifiers", [](const Invocation&) { return Json::array(); }),
          call("remove_data_store",
               [](const Invocation& inv) -> Result<Json> {
                 // The engine keeps one data store per profile folder; there is none to remove.
                 auto uuid = arg<std::array<std::uint8_t, 16>>(inv, "uuid", read_data_store_id);
                 // A malformed id is still an error, while a well-formed one is answered with
                 // null.
                 if (!uuid) return error(uuid.error());
                 return Json(nullptr);
               }),
          bridge::opt_setter<platform::Theme, platform::Backend>(
              "set_app_theme", the_backend, "theme",
              [](platform::Backend& backend, const std::optional<platform::Theme>& theme) {
                // An empty optional is passed on unchanged, so the backend decides what no theme
                // means.
                backend.set_app_theme(theme);
              },
              read_app_theme),
          call("supports_multiple_windows", [](const Invocation&) { return Json(true); }),
      });
}

}  // namespace ovu::commands
