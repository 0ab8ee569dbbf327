#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/os.hpp"

namespace ovu::os {

namespace {
// Linux refuses thread names longer than 15 bytes plus the terminator.
constexpr std::size_t kThreadNameLimit = 15;
}  // namespace

Status random_bytes(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error(std::string("random source failed: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  return ok_status();
}

void set_current_thread_name(std::string_view name) {
  std::string cut(name.substr(0, kThreadNameLimit));
  pthread_setname_np(pthread_self(), cut.c_str());
}

std::string current_thread_name() {
  char name[64] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return "<unnamed>";
  return name;
}

std::optional<std::size_t> current_thread_stack_size() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return std::nullopt;
  std::size_t size = 0;
  const int rc = pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::nullopt;
  return size;
}

namespace {
struct ThreadStart {
  std::string name;
  const std::function<void()>* body;
};

void* thread_main(void* arg) {
  auto* start = static_cast<ThreadStart*>(arg);
  set_current_thread_name(start->name);
  (*start->body)();
  return nullptr;
}
}  // namespace

Status run_on_thread(std::string_view name, std::size_t stack_size,
                     const std::function<void()>& body) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return error("pthread_attr_init failed");
  ThreadStart start{std::string(name), &body};
  pthread_t thread;
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, &start);
  pthread_attr_destroy(&attr);
  if (rc != 0) return error(std::strerror(rc));
  pthread_join(thread, nullptr);
  return ok_status();
}

void fatal(std::string_view text, const char* file, unsigned line, unsigned column) {
  std::fprintf(stderr, "thread '%s' panicked at %s:%u:%u:\n%.*s\n", current_thread_name().c_str(),
               file, line, column, static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  std::abort();
}

namespace {

// Everything the overflow handler needs, prepared before it is installed: once the stack is
// gone the handler may only make system calls.
struct OverflowReport {
  char place[1024] = {};  // "file:line:column" of the call that installed the handler
  std::uintptr_t stack_low = 0;
  std::uintptr_t stack_high = 0;
};
OverflowReport overflow_report;

// Linux keeps this much unmapped below a growing stack (its stack guard gap), so a frame that
// jumps past the last page of the stack still faults within it.
constexpr std::uintptr_t kStackGuardGap = std::uintptr_t{1} << 20;

void write_stderr(const char* text) {
  std::size_t size = std::strlen(text);
  while (size > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

void on_segv(int, siginfo_t* info, void*) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (info->si_code <= 0) {
    // Sent by a process, not a fault: it gets the default outcome once the handler returns.
    ::signal(SIGSEGV, SIG_DFL);
    ::raise(SIGSEGV);
    return;
  }
  if (address >= overflow_report.stack_high ||
      address + kStackGuardGap < overflow_report.stack_low) {
    // Not an overflow of the guarded stack: on return the fault happens again and gets the
    // system's own outcome (and core dump).
    ::signal(SIGSEGV, SIG_DFL);
    return;
  }
  char name[17] = {};  // the kernel's 16 bytes and a terminator
  if (::prctl(PR_GET_NAME, name) != 0) std::strcpy(name, "<unnamed>");
  write_stderr("thread '");
  write_stderr(name);
  write_stderr("' panicked at ");
  write_stderr(overflow_report.place);
  write_stderr(":\nstack overflow\n");
  std::abort();
}

}  // namespace

Status report_stack_overflow(std::size_t reserve_bytes, const char* file, unsigned line,
                             unsigned column) {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return error("cannot read the stack bounds");
  void* stack = nullptr;
  std::size_t stack_size = 0;
  const int rc = pthread_attr_getstack(&attr, &stack, &stack_size);
  pthread_attr_destroy(&attr);
  if (rc != 0) return error(std::string("cannot read the stack bounds: ") + std::strerror(rc));

  // The kernel's signal frame comes out of the reserve first; it grows with the processor's
  // register state, so the handler still gets the whole reserve after it. A page without
  // access below the reserve stops a handler that overruns it.
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const long frame = ::sysconf(_SC_MINSIGSTKSZ);
  std::size_t size = reserve_bytes + static_cast<std::size_t>(std::max(frame, long{MINSIGSTKSZ}));
  size = (size + page - 1) / page * page;
  void* block = ::mmap(nullptr, size + page, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (block == MAP_FAILED) return error(std::string("mmap: ") + std::strerror(errno));
  if (::mprotect(block, page, PROT_NONE) != 0) {
    const int saved = errno;
    ::munmap(block, size + page);
    return error(std::string("mprotect: ") + std::strerror(saved));
  }
  stack_t reserve{};
  reserve.ss_sp = static_cast<char*>(block) + page;
  reserve.ss_size = size;
  if (::sigaltstack(&reserve, nullptr) != 0) {
    const int saved = errno;
    ::munmap(block, size + page);
    return error(std::string("sigaltstack: ") + std::strerror(saved));
  }
  // The reserve stays for the life of the thread.

  std::snprintf(overflow_report.place, sizeof overflow_report.place, "%s:%u:%u", file, line,
                column);
  overflow_report.stack_low = reinterpret_cast<std::uintptr_t>(stack);
  overflow_report.stack_high = overflow_report.stack_low + stack_size;

  struct sigaction action {};
  action.sa_sigaction = &on_segv;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGSEGV, &action, nullptr) != 0) {
    return error(std::string("sigaction: ") + std::strerror(errno));
  }
  return ok_status();
}

}  // namespace ovu::os
