#pragma once

// The main thread's task queue: any thread posts, the main thread runs the tasks in the order
// they were posted. Holders keep it by shared_ptr, so a task posted after its backend is gone
// lands in a closed queue instead of freed memory.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/result.hpp"

namespace ovu::platform {

class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  // Runs on the posting thread when a drain is due: the backend arranges for run_pending() to
  // run on the main thread soon. Without one, the owner drains by hand (the fake backend).
  using Wake = std::function<void(std::shared_ptr<MainQueue>)>;

  explicit MainQueue(std::thread::id main_thread, Wake wake = {});
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // Any thread. False, and the task is dropped, once the queue is closed.
  bool post(std::function<void()> task);
  // Runs the task at once when called on the main thread with nothing queued before it, else
  // posts it behind what is queued: either way it runs after everything posted earlier, from
  // any thread. False when the queue is closed.
  template <class Task>
  bool run_or_post(Task&& task) {
    switch (turn_now()) {
      case Turn::now:
        task();
        return true;
      case Turn::closed:
        return false;
      case Turn::later:
        break;
    }
    return post(std::function<void()>(std::forward<Task>(task)));
  }
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  // Drops the pending tasks and refuses later ones: the objects they would touch are going.
  void close();
  bool closed() const;
  std::size_t size() const;

  // Main thread: runs the tasks queued so far. Tasks they post wait for the next drain, so a
  // task that keeps posting cannot starve the rest of the loop. Returns how many ran.
  std::size_t run_pending();

 private:
  // Whether a task handed over now may run at once. The common answer costs no std::function.
  enum class Turn { now, later, closed };
  Turn turn_now() const;

  const std::thread::id main_thread_;
  const Wake wake_;
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  std::deque<std::function<void()>> running_;  // the batch being drained, not yet run
  bool scheduled_ = false;
  bool closed_ = false;
};

// Debug builds stop at once when main-thread-only code runs elsewhere.
[[noreturn]] void main_thread_violation(const char* file, int line);
#ifdef NDEBUG
#define OVU_ASSERT_MAIN_THREAD(queue) ((void)0)
#else
#define OVU_ASSERT_MAIN_THREAD(queue) \
  ((queue).on_main_thread() ? (void)0 : ::ovu::platform::main_thread_violation(__FILE__, __LINE__))
#endif

namespace detail {
template <class R>
struct MainCall {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<R> value;
  bool finished = false;
};

// Signals the waiter when the task is dropped unrun (the queue closed) as well as when it ran.
template <class R>
struct MainCallSignal {
  std::shared_ptr<MainCall<R>> call;
  explicit MainCallSignal(std::shared_ptr<MainCall<R>> c) : call(std::move(c)) {}
  MainCallSignal(const MainCallSignal&) = delete;
  MainCallSignal& operator=(const MainCallSignal&) = delete;
  ~MainCallSignal() {
    if (!call) return;
    std::lock_guard lock(call->mutex);
    call->finished = true;
    call->done.notify_all();
  }
};
}  // namespace detail

// Runs `fn` on the main thread and waits for its result: directly when already there, else
// through the queue. Fails, rather than waiting forever, when the queue is closed before the
// task runs. `fn` returns a value (void gives Status).
template <class F>
auto run_on_main(MainQueue& queue, F fn) {
  using R = std::invoke_result_t<F&>;
  using Stored = std::conditional_t<std::is_void_v<R>, Unit, R>;
  using Out = Result<Stored>;
  auto run = [&fn]() -> Stored {
    if constexpr (std::is_void_v<R>) {
      fn();
      return Unit{};
    } else {
      return fn();
    }
  };
  if (queue.on_main_thread()) return Out(run());

  auto call = std::make_shared<detail::MainCall<Stored>>();
  auto signal = std::make_shared<detail::MainCallSignal<Stored>>(call);
  const bool posted = queue.post([signal, &run] {
    Stored result = run();
    std::lock_guard lock(signal->call->mutex);
    signal->call->value.emplace(std::move(result));
    signal->call->finished = true;
    signal->call->done.notify_all();
  });
  signal.reset();  // only the queued task keeps it now
  if (!posted) return Out(error("the main thread is no longer running"));
  std::unique_lock lock(call->mutex);
  call->done.wait(lock, [&] { return call->finished; });
  if (!call->value) return Out(error("the main thread is no longer running"));
  return Out(std::move(*call->value));
}

}  // namespace ovu::platform
