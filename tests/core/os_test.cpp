#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "platform/os.hpp"

namespace ovu {
namespace {

TEST(ConfigThread, RunsNamedWithItsOwnStack) {
  std::string name;
  char* deep = nullptr;
  auto status = os::run_on_thread("generated orvek context creation", 8 * 1024 * 1024, [&] {
    name = os::current_thread_name();
    // Far more than a default 2 MiB thread stack would hold without the requested size.
    char buffer[6 * 1024 * 1024];
    buffer[sizeof buffer - 1] = 1;
    deep = &buffer[sizeof buffer - 1];
    EXPECT_EQ(*deep, 1);
  });
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(name, "generated orvek");  // cut to the 15 bytes Linux keeps
  EXPECT_NE(deep, nullptr);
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

}  // namespace
}  // namespace ovu
