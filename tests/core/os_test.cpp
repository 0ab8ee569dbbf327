#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/context.hpp"
#include "platform/os.hpp"
#include "tests/core/fatal_outcome.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace ovu {
namespace {

TEST(ConfigThread, NameAndStackSize) {
  EXPECT_EQ(kConfigThreadName, "generated orvek context creation");
  EXPECT_EQ(kConfigThreadStack, 8388608u);
}

TEST(ConfigThread, RunsNamedWithItsOwnStack) {
  std::string name;
  std::optional<std::size_t> stack;
  char* deep = nullptr;
  auto status = os::run_on_thread(kConfigThreadName, kConfigThreadStack, [&] {
    name = os::current_thread_name();
    stack = os::current_thread_stack_size();
    // Far more than a default 2 MiB thread stack would hold without the requested size.
    char buffer[6 * 1024 * 1024];
    buffer[sizeof buffer - 1] = 1;
    deep = &buffer[sizeof buffer - 1];
    EXPECT_EQ(*deep, 1);
  });
  ASSERT_TRUE(status.ok());
#ifdef _WIN32
  EXPECT_EQ(name, "generated orvek context creation");  // Windows keeps the whole name
#else
  EXPECT_EQ(name, "generated orvek");  // cut to the 15 bytes Linux keeps
#endif
  EXPECT_NE(deep, nullptr);
  // A stack the system keeps for reuse may be larger than asked for, never smaller.
  ASSERT_TRUE(stack.has_value());
  EXPECT_GE(*stack, kConfigThreadStack);
}

// Linux's default thread stack is often 8 MiB too, so only sizes beyond it show that the
// requested size is the one the thread gets.
TEST(ConfigThread, GetsTheStackSizeAskedFor) {
  for (const std::size_t size : {std::size_t{12} << 20, std::size_t{24} << 20}) {
    std::optional<std::size_t> stack;
    ASSERT_TRUE(
        os::run_on_thread("sized", size, [&] { stack = os::current_thread_stack_size(); }).ok());
    ASSERT_TRUE(stack.has_value());
    EXPECT_GE(*stack, size);
  }
}

TEST(FatalDeathTest, ReportsThreadLocationAndTextThenAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        os::set_current_thread_name("main");
        os::fatal("Failed to setup app: no display");
      },
      OVU_FATAL_OUTCOME,
      "^thread 'main' panicked at tests/core/os_test\\.cpp:" OVU_NUMBER ":" OVU_NUMBER
      ":\n"
      "Failed to setup app: no display\n$");
}

// Reached through a pointer the compiler cannot see through, so every frame below stays real:
// the recursion can become neither a loop nor a call without a frame.
std::size_t (*volatile touch)(const char*) = [](const char* frame) {
  return static_cast<std::size_t>(frame[0]);
};

[[gnu::noinline]] std::size_t recurse(std::size_t depth) {
  char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth == static_cast<std::size_t>(-1)) return 0;
  return recurse(depth + 1) + touch(frame);
}

// AddressSanitizer owns the segmentation signal in sanitized builds and reports a fault its own
// way, so what these tests look for is only there without it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerOwnsSegv = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitizerOwnsSegv = true;
#else
constexpr bool kSanitizerOwnsSegv = false;
#endif
#else
constexpr bool kSanitizerOwnsSegv = false;
#endif

// The death test runs in a process of its own, started afresh, so this is its main thread.
TEST(StackOverflowDeathTest, MainThreadReportsLikeEveryFatalErrorThenAborts) {
  if (kSanitizerOwnsSegv) GTEST_SKIP() << "AddressSanitizer handles segmentation faults";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!os::report_stack_overflow(0x5000).ok()) std::_Exit(3);
        os::set_current_thread_name("main");
        (void)recurse(0);
      },
      OVU_FATAL_OUTCOME,
      "^thread 'main' panicked at tests/core/os_test\\.cpp:" OVU_NUMBER ":" OVU_NUMBER
      ":\nstack overflow\n$");
}

#ifdef _WIN32
TEST(StackOverflowDeathTest, OtherExceptionsKeepTheirOwnOutcome) {
  EXPECT_EXIT(
      {
        if (!os::report_stack_overflow(0x5000).ok()) std::_Exit(3);
        ::RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
      },
      testing::ExitedWithCode(static_cast<int>(EXCEPTION_ACCESS_VIOLATION)), "^$");
}

bool under_wine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Only the thread that asked for the report gets it; another thread's overflow is the system's.
TEST(StackOverflowDeathTest, OtherThreadsOverflowKeepsItsOwnOutcome) {
  if (under_wine()) {
    // Wine 8 ends only the overflowing thread, after its crash debugger has run, and the process
    // goes on; Windows ends the process with the stack overflow status, as expected below.
    GTEST_SKIP() << "Wine does not end the process on another thread's stack overflow";
  }
  EXPECT_EXIT(
      {
        if (!os::report_stack_overflow(0x5000).ok()) std::_Exit(3);
        os::set_current_thread_name("main");
        (void)os::run_on_thread("worker", std::size_t{1} << 20, [] { (void)recurse(0); });
      },
      testing::ExitedWithCode(static_cast<int>(EXCEPTION_STACK_OVERFLOW)), "^$");
}
#else
TEST(StackOverflowDeathTest, OtherSegmentationSignalsKeepTheirOwnOutcome) {
  if (kSanitizerOwnsSegv) GTEST_SKIP() << "AddressSanitizer handles segmentation faults";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!os::report_stack_overflow(0x5000).ok()) std::_Exit(3);
        std::raise(SIGSEGV);
      },
      testing::KilledBySignal(SIGSEGV), "^$");
}
#endif

}  // namespace
}  // namespace ovu
