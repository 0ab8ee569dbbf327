/*
 * Collects tasks from any thread under one mutex and runs them on the main thread in posting
 * order. A post wakes the backend only when no drain is due yet. The drain moves the waiting tasks
 * into a batch and runs each with the mutex released, so a task may post, drain again or close the
 * queue. Closing is final: both lists are emptied and later posts fail.
 */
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
  // Called with the mutex released, so a wake that posts or drains at once does not deadlock.
  if (wake && wake_) wake_(shared_from_this());
  return true;
}

MainQueue::Turn MainQueue::turn_now() const {
  if (!on_main_thread()) return Turn::later;
  std::lock_guard lock(mutex_);
  if (closed_) return Turn::closed;
  return tasks_.empty() && running_.empty() ? Turn::now : Turn::later;
}

std::size_t MainQueue::run_pending() {
  {
    std::lock_guard lock(mutex_);
    // A nested drain (a task that spins the loop) finishes the outer batch first.
    for (auto& task : tasks_) running_.push_back(std::move(task));
    tasks_.clear();
    scheduled_ = false;
  }
  std::size_t ran = 0;
  while (true) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      // Checked before each task, because the one just run may have closed the queue.
      if (closed_ || running_.empty()) break;
      task = std::move(running_.front());
      running_.pop_front();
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
    for (auto& task : running_) dropped.push_back(std::move(task));
    running_.clear();
  }
  // Destroyed outside the lock: a dropped task may wake a thread that waits for it.
}

bool MainQueue::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::size_t MainQueue::size() const {
  std::lock_guard lock(mutex_);
  return tasks_.size() + running_.size();
}

}  // namespace ovu::platform
