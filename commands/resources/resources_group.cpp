/*
 * Builds the command group through which a page gives up a resource id. The search goes from the
 * narrowest owner to the widest and stops at the first table that closes the rid. Success is
 * answered with null, and a miss in the first two tables is not an error by itself.
 */
#include "commands/resources/resources_group.hpp"

#include "bridge/command_kinds.hpp"
#include "bridge/resources.hpp"

namespace ovu::commands {

namespace {
using bridge::Invocation;
using Json = nlohmann::json;
}  // namespace

bridge::CommandGroup resources_group() {
  return bridge::CommandGroup(
      "resources", {
                       // The web view's own table first, then its window's, then the application's:
                       // the rid is closed in the first that holds it.
                       bridge::call("close",
                                    [](const Invocation& inv) -> Result<Json> {
                                      auto rid = bridge::arg<std::uint32_t>(inv, "rid");
                                      if (!rid) return error(rid.error());
                                      if (inv.webview->resources().close(*rid))
                                        return Json(nullptr);
                                      auto& shared = *inv.services.resources;
                                      // A missing window is tolerated: the pointer is tested
                                      // before use and the search moves on to the application's
                                      // table.
                                      if (auto window = shared.find_window(inv.window_label());
                                          window && window->close(*rid)) {
                                        return Json(nullptr);
                                      }
                                      // Last table, so its error is the one the page gets when no
                                      // table closes the rid.
                                      if (auto closed = shared.app().close(*rid); !closed) {
                                        return error(closed.error());
                                      }
                                      return Json(nullptr);
                                    }),
                   });
}

}  // namespace ovu::commands
