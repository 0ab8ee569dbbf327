#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>
#include <process.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/os.hpp"
#include "platform/win32/wide.hpp"
#include "platform/win32/win_handle.hpp"

namespace ovu::os {

using platform::win32::KernelHandle;
using platform::win32::narrow;
using platform::win32::widen;

namespace {

// Functions newer than the oldest Windows the shell runs on (and absent from Wine 8), looked up
// once; a missing one is null.
template <class Function>
Function find_function(const wchar_t* module_name, const char* name, bool load) {
  HMODULE module = load ? ::LoadLibraryExW(module_name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)
                        : ::GetModuleHandleW(module_name);
  if (module == nullptr) return nullptr;
  // The module stays loaded for the life of the process, since the pointer is kept.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

using ProcessPrngFunction = BOOL(WINAPI*)(PBYTE, SIZE_T);
using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PWSTR*);

ProcessPrngFunction process_prng() {
  static const auto function =
      find_function<ProcessPrngFunction>(L"bcryptprimitives.dll", "ProcessPrng", true);
  return function;
}

SetThreadDescriptionFunction set_thread_description() {
  static const auto function =
      find_function<SetThreadDescriptionFunction>(L"kernel32.dll", "SetThreadDescription", false);
  return function;
}

GetThreadDescriptionFunction get_thread_description() {
  static const auto function =
      find_function<GetThreadDescriptionFunction>(L"kernel32.dll", "GetThreadDescription", false);
  return function;
}

// The name as this program last set it, for systems without thread descriptions.
thread_local std::string thread_name;

// What the stack overflow report needs, prepared before it can be needed: once the stack is
// gone the handler reads only these and makes only system calls.
struct OverflowReport {
  std::atomic<DWORD> thread_id{0};
  char place[1024] = {};  // "file:line:column" of the call that installed the handler
  char name[256] = {};    // the guarded thread's name, kept by that thread alone
};
OverflowReport overflow_report;

void copy_name(char (&to)[256], std::string_view name) {
  const std::size_t size = std::min(name.size(), sizeof to - 1);
  std::memcpy(to, name.data(), size);
  to[size] = '\0';
}

}  // namespace

Status random_bytes(std::span<std::uint8_t> out) {
  if (out.empty()) return ok_status();
  if (const auto prng = process_prng()) {
    // Documented never to fail; it returns TRUE always.
    prng(out.data(), out.size());
    return ok_status();
  }
  // Before Windows 10 (and under Wine) the system's preferred generator, in chunks of what a
  // ULONG can say.
  std::size_t filled = 0;
  while (filled < out.size()) {
    const auto chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - filled, ULONG_MAX));
    const NTSTATUS status =
        ::BCryptGenRandom(nullptr, out.data() + filled, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
      char text[64];
      std::snprintf(text, sizeof text, "random source failed: NTSTATUS 0x%08lX",
                    static_cast<unsigned long>(status));
      return error(text);
    }
    filled += chunk;
  }
  return ok_status();
}

void set_current_thread_name(std::string_view name) {
  thread_name.assign(name);
  if (::GetCurrentThreadId() == overflow_report.thread_id.load(std::memory_order_relaxed)) {
    copy_name(overflow_report.name, name);
  }
  if (const auto set = set_thread_description()) {
    set(::GetCurrentThread(), widen(name).c_str());
  }
}

std::string current_thread_name() {
  if (const auto get = get_thread_description()) {
    PWSTR description = nullptr;
    if (SUCCEEDED(get(::GetCurrentThread(), &description)) && description != nullptr) {
      std::string name = narrow(description);
      ::LocalFree(description);
      if (!name.empty()) return name;
    }
  }
  return thread_name.empty() ? std::string("<unnamed>") : thread_name;
}

std::optional<std::size_t> current_thread_stack_size() {
  // The whole reservation, committed or not: what the thread may grow into.
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  ::GetCurrentThreadStackLimits(&low, &high);
  if (high <= low) return std::nullopt;
  return static_cast<std::size_t>(high - low);
}

namespace {
struct ThreadStart {
  std::string name;
  const std::function<void()>* body;
};

unsigned __stdcall thread_main(void* arg) {
  auto* start = static_cast<ThreadStart*>(arg);
  set_current_thread_name(start->name);
  (*start->body)();
  return 0;
}
}  // namespace

Status run_on_thread(std::string_view name, std::size_t stack_size,
                     const std::function<void()>& body) {
  if (stack_size > UINT_MAX) return error("thread stack size too large");
  ThreadStart start{std::string(name), &body};
  // The size is the stack's reservation, as a thread's stack is on Windows; without the flag it
  // would only be the committed part of the executable's default reservation.
  const auto handle = ::_beginthreadex(nullptr, static_cast<unsigned>(stack_size), thread_main,
                                       &start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == 0) {
    return error(std::string("cannot start a thread: ") + std::strerror(errno));
  }
  const KernelHandle thread(reinterpret_cast<HANDLE>(handle));
  if (::WaitForSingleObject(thread.get(), INFINITE) != WAIT_OBJECT_0) {
    // The thread still uses `start`: it must not go out of scope under it.
    fatal("waiting for a thread failed");
  }
  return ok_status();
}

namespace {

// The process ends at once with the fail-fast status 0xC0000409 (STATUS_STACK_BUFFER_OVERRUN),
// no handler running, nothing unwound: what __fastfail(FAST_FAIL_FATAL_APP_EXIT) does. MinGW has
// no __fastfail, so this is the instruction it stands for.
[[noreturn]] void fail_fast() {
  __asm__ volatile("int $0x29" : : "c"(FAST_FAIL_FATAL_APP_EXIT) : "memory");
  // Before Windows 8 the instruction raises an ordinary fault instead; end the same way then.
  ::TerminateProcess(::GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
  __builtin_unreachable();
}

void write_stderr(std::string_view text) {
  const HANDLE out = ::GetStdHandle(STD_ERROR_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;  // a GUI program may have none
  while (!text.empty()) {
    const auto size = static_cast<DWORD>(std::min<std::size_t>(text.size(), MAXDWORD));
    DWORD written = 0;
    if (!::WriteFile(out, text.data(), size, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

LONG CALLBACK on_exception(EXCEPTION_POINTERS* exception) {
  if (exception->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW ||
      ::GetCurrentThreadId() != overflow_report.thread_id.load(std::memory_order_relaxed)) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  write_stderr("thread '");
  write_stderr(overflow_report.name[0] != '\0' ? overflow_report.name : "<unnamed>");
  write_stderr("' panicked at ");
  write_stderr(overflow_report.place);
  write_stderr(":\nstack overflow\n");
  fail_fast();
}

}  // namespace

void fatal(std::string_view text, const char* file, unsigned line, unsigned column) {
  // Written past the C runtime, whose text mode would turn each "\n" into "\r\n": the report
  // is the same bytes as on every other system. What the runtime still holds goes first.
  std::fflush(stderr);
  const std::string report = "thread '" + current_thread_name() + "' panicked at " + file + ":" +
                             std::to_string(line) + ":" + std::to_string(column) + ":\n" +
                             std::string(text) + "\n";
  write_stderr(report);
  fail_fast();
}

Status report_stack_overflow(std::size_t reserve_bytes, const char* file, unsigned line,
                             unsigned column) {
  if (reserve_bytes > ULONG_MAX) return error("stack reserve too large");
  // The handler runs on the overflowed stack itself, in what Windows keeps back for it.
  auto guarantee = static_cast<ULONG>(reserve_bytes);
  if (!::SetThreadStackGuarantee(&guarantee)) {
    char text[64];
    std::snprintf(text, sizeof text, "SetThreadStackGuarantee failed: error %lu",
                  static_cast<unsigned long>(::GetLastError()));
    return error(text);
  }
  std::snprintf(overflow_report.place, sizeof overflow_report.place, "%s:%u:%u", file, line,
                column);
  copy_name(overflow_report.name, thread_name);
  overflow_report.thread_id.store(::GetCurrentThreadId(), std::memory_order_relaxed);
  // First in line, so no other handler runs on what is left of the stack before it.
  if (::AddVectoredExceptionHandler(1, on_exception) == nullptr) {
    overflow_report.thread_id.store(0, std::memory_order_relaxed);
    return error("AddVectoredExceptionHandler failed");
  }
  return ok_status();
}

}  // namespace ovu::os
