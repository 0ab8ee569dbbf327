#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/context.hpp"
#include "platform/os.hpp"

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
  EXPECT_EQ(name, "generated orvek");  // cut to the 15 bytes Linux keeps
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
      testing::KilledBySignal(SIGABRT),
      "thread 'main' .*os_test\\.cpp:[0-9]+:[0-9]+:\nFailed to setup app: no display");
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
      testing::KilledBySignal(SIGABRT),
      "^thread 'main' panicked at .*os_test\\.cpp:[0-9]+:[0-9]+:\nstack overflow\n$");
}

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

}  // namespace
}  // namespace ovu
