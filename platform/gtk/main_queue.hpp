#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace ovu::platform::gtk {

// Tasks handed to the main thread from anywhere. Every posted task runs on the default main
// context in the order it was posted; the queue outlives the backend in the sources it
// schedules, so a late callback finds a closed queue rather than freed memory.
class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  explicit MainQueue(std::thread::id main_thread) : main_thread_(main_thread) {}

  void post(std::function<void()> task);
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  // Drops the pending tasks and ignores later ones: the objects they would touch are going.
  void close();

 private:
  static int drain(void* self);
  void run_pending();

  const std::thread::id main_thread_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool scheduled_ = false;
  bool closed_ = false;
};

}  // namespace ovu::platform::gtk
