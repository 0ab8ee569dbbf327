// The shell as the round-trip benchmark runs it: the real start-up (configuration, permission
// table, bridge, main window and web view) with the address of the benchmark's page as the web
// application's address, so the page is local and may call the granted commands. Its profile
// lives where the shell keeps it, below $XDG_DATA_HOME, which the driver points at a temporary
// folder of this run. It also has the benchmarks' own command group (bench_group.hpp), and
// tells the driver the sizes of the bridge's tables.
//
// Usage: bridge_roundtrip_shell <origin/> <page address>   (driven through ControlPipe)

#include <malloc.h>

#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/context.hpp"
#include "app/invoke_key.hpp"
#include "app/shell.hpp"
#include "bench/roundtrip/bench_group.hpp"
#include "bench/roundtrip/control.hpp"
#include "bridge/bridge.hpp"
#include "bridge/events.hpp"
#include "platform/gtk/gtk_backend.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <origin/> <page address>\n", argv[0]);
    return 2;
  }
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
  ovu::AppContext context = ovu::build_app_context(argv[1]);
  context.config.windows.front().url.value = argv[2];
  ovu::bench::grant_bench_commands(context.permissions);

  ovu::platform::Backend& loop = **backend;
  ovu::Shell shell(loop, context, std::move(*key));
  shell.bridge().registry().add(ovu::bench::bench_group());
  ovu::bench::ControlPipe control(
      [&loop](const std::string& script) {
        auto windows = loop.windows();
        if (windows.empty() || windows.front()->webviews().empty()) return;
        windows.front()->webviews().front()->evaluate_script(script);
      },
      [&loop] { loop.quit(0); },
      [&shell] {
        (void)shell.bridge().events().emit("bench", "{\"n\":1}", ovu::bridge::to_everyone());
      },
      [&shell] {
        const ovu::bridge::TableSizes sizes = shell.bridge().table_sizes();
        // What the program's objects take on the heap against what the allocator holds for
        // it: memory that grows while the first stays flat is the allocator's, not a leak.
        const struct mallinfo2 heap = mallinfo2();
        const nlohmann::json tables = {
            {"listeners", sizes.listeners}, {"resources", sizes.resources},
            {"channels", sizes.channels},   {"parked", sizes.parked},
            {"menus", sizes.menus},         {"webviews", sizes.webviews}};
        return nlohmann::json{{"tables", tables},
                              {"heap",
                               {{"in_use_kib", (heap.uordblks + heap.hblkhd) / 1024},
                                {"held_kib", (heap.arena + heap.hblkhd) / 1024}}}}
            .dump();
      });
  return shell.run();
}
