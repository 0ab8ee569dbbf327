// The process entry of the Ovu PRO desktop shell on Linux (GTK + WebKitGTK).

#include <cstddef>

#include "app/gtk_start.hpp"
#include "platform/os.hpp"

namespace {
// Stack kept aside for reporting an overflow of the main thread.
constexpr std::size_t kStackOverflowReserve = 0x5000;
}  // namespace

int main() {
  if (auto reserved = ovu::os::report_stack_overflow(kStackOverflowReserve); !reserved)
    ovu::os::fatal("unable to set up the stack overflow report: " + reserved.error());
  ovu::os::set_current_thread_name("main");
  return ovu::run_gtk_shell(OVU_WEB_APP_URL);
}
