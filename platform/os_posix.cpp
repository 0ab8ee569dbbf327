#include <fnmatch.h>
#include <pthread.h>
#include <sys/random.h>

#include <cerrno>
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

bool wildcard_match(std::string_view pattern, std::string_view text) {
  // fnmatch reads C strings: a text with an embedded NUL would be cut short and could pass as a
  // shorter one, so such a text matches nothing.
  if (text.find('\0') != std::string_view::npos || pattern.find('\0') != std::string_view::npos) {
    return false;
  }
  const std::string p(pattern);
  const std::string t(text);
  return fnmatch(p.c_str(), t.c_str(), 0) == 0;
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

}  // namespace ovu::os
