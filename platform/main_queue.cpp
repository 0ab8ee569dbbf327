#include "platform/main_queue.hpp"

#include <cstdio>
#include <cstdlib>

namespace ovu::platform {

void main_thread_violation(const char* file, int line) {
  std::fprintf(stderr, "%s:%d: main-thread-only code ran on another thread\n", file, line);
  std::abort();
}

MainQueue::MainQueue(std::thread::id main_thread, Wake wake)
    : main_thread_(main_thread), wake_(std::move(wake)) {}

bool MainQueue::post(std::function<void()> task) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    tasks_.push_back(std::move(task));
    wake = !scheduled_;
    scheduled_ = true;
  }
  if (wake && wake_) wake_(shared_from_this());
  return true;
}

std::size_t MainQueue::run_pending() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(tasks_);
    scheduled_ = false;
  }
  std::size_t ran = 0;
  for (auto& task : batch) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) break;
    }
    task();
    ++ran;
  }
  return ran;
}

void MainQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(tasks_);
  }
  // Destroyed outside the lock: a dropped task may wake a thread that waits for it.
}

bool MainQueue::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::size_t MainQueue::size() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

}  // namespace ovu::platform
