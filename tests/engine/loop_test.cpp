// The main loop: tasks posted from any thread all run, in order, on the main thread, and run()
// hands back the code given to quit().

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/engine/harness.hpp"

namespace ovu::engine_test {
namespace {

using LoopTest = EngineTest;

TEST_F(LoopTest, TasksPostedFromManyThreadsAllRunInOrderOnTheMainThread) {
  constexpr int kThreads = 4;
  constexpr int kTasks = 2000;
  std::vector<std::vector<int>> seen(kThreads);
  int off_main = 0;
  int total = 0;
  bool early_ran = false;
  std::vector<std::thread> threads;

  backend->post([&] { early_ran = true; });  // before the loop runs
  const int status = backend->run([&] {
    EXPECT_TRUE(backend->is_main_thread());
    EXPECT_TRUE(early_ran);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        EXPECT_FALSE(backend->is_main_thread());
        for (int i = 0; i < kTasks; ++i) {
          backend->post([&, t, i] {
            if (!backend->is_main_thread()) ++off_main;
            seen[t].push_back(i);
            if (++total == kThreads * kTasks) backend->quit(7);
          });
        }
      });
    }
  });
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(status, 7);
  EXPECT_EQ(off_main, 0);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kTasks));
    for (int i = 0; i < kTasks; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

}  // namespace
}  // namespace ovu::engine_test
