// The process entry of the Ovu PRO desktop shell on Windows (Win32 + WebView2). A GUI-subsystem
// program: no console window, and a fatal report goes to whatever standard error the parent
// handed over (Wine hands over the Unix one: `wine ovu-pro-desktop.exe 2>file` captures it).

#include <windows.h>

#include <cstddef>

#include "app/win32_start.hpp"
#include "platform/os.hpp"

namespace {
// Stack kept aside for reporting an overflow of the main thread.
constexpr std::size_t kStackOverflowReserve = 0x5000;
}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  if (auto reserved = ovu::os::report_stack_overflow(kStackOverflowReserve); !reserved)
    ovu::os::fatal("unable to set up the stack overflow report: " + reserved.error());
  ovu::os::set_current_thread_name("main");
  return ovu::run_win32_shell(OVU_WEB_APP_URL);
}
