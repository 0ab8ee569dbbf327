/*
 * Starts a Chromium child joined to this process by two pipes and turns the traffic into calls:
 * send writes a numbered command and keeps its reply, and a GLib watch reads what comes back.
 * Whole messages are cut out of one buffer and dispatched singly, to the pending reply with the
 * same number or to the session's listener. Callbacks may destroy the object, so the loops that
 * run them test a weak reference to alive_ before touching a member again. End of file or a read
 * error closes both descriptors and fails what is still pending.
 */
#include "tests/chromium/cdp_pipe.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

namespace ovu::chromium_test {

using nlohmann::json;

namespace {

// A descriptor moved above the ones the child must set up, closed on exec.
int lifted(int fd) {
  // Takes the lowest free descriptor from 10 up, clear of the 3 and 4 that the child fills.
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  close(fd);
  return moved;
}

}  // namespace

Result<std::unique_ptr<CdpPipe>> CdpPipe::start(const std::string& executable,
                                                const std::vector<std::string>& extra_args) {
  // A browser that has gone must show as a failed write, not end the test program.
  signal(SIGPIPE, SIG_IGN);
  char folder[] = "/tmp/ovu-chromium-profile-XXXXXX";
  if (mkdtemp(folder) == nullptr) return error(std::string("mkdtemp: ") + std::strerror(errno));
  std::unique_ptr<CdpPipe> pipe(new CdpPipe());
  // Set at once, so that an early return below destroys an object that knows which folder to
  // remove.
  pipe->profile_dir_ = folder;

  int to_browser[2];
  int from_browser[2];
  if (::pipe(to_browser) != 0) return error(std::string("pipe: ") + std::strerror(errno));
  if (::pipe(from_browser) != 0) {
    close(to_browser[0]);
    close(to_browser[1]);
    return error(std::string("pipe: ") + std::strerror(errno));
  }
  // pipe may hand out 3 or 4 itself, and the child's first dup2 could then overwrite an end the
  // second still needs. The copies dup2 makes do not inherit close-on-exec, so of the pipes only 3
  // and 4 survive the exec.
  for (int* fd : {&to_browser[0], &to_browser[1], &from_browser[0], &from_browser[1]})
    *fd = lifted(*fd);

  std::vector<std::string> args = {executable,
                                   "--headless=new",
                                   "--remote-debugging-pipe",
                                   "--user-data-dir=" + pipe->profile_dir_,
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--no-sandbox",
                                   "--disable-gpu",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  args.emplace_back("about:blank");
  // Points into the strings of args, which must not change from here to the exec.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const bool quiet = getenv("OVU_CHROMIUM_LOG") == nullptr;

  const pid_t child = fork();
  if (child < 0) return error(std::string("fork: ") + std::strerror(errno));
  if (child == 0) {
    // A group of its own, so the browser's helpers can be ended with it.
    setpgid(0, 0);
    if (dup2(to_browser[0], 3) < 0 || dup2(from_browser[1], 4) < 0) _exit(127);
    if (quiet) {
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) {
        dup2(null, 1);
        dup2(null, 2);
      }
    }
    execv(argv[0], argv.data());
    // Reached only when the exec fails. The parent's start does not learn of it; the failure shows
    // later as end of file on the pipe.
    _exit(127);
  }
  // Done in parent and child alike, so the group exists whichever of them runs first.
  setpgid(child, child);
  close(to_browser[0]);
  // If the parent kept this writing end open, its reads would not reach end of file when the
  // browser exits.
  close(from_browser[1]);
  pipe->child_ = child;
  pipe->write_fd_ = to_browser[1];
  pipe->read_fd_ = from_browser[0];
  // read_available drains the pipe until EAGAIN; on a blocking descriptor its last read would
  // hang.
  fcntl(pipe->read_fd_, F_SETFL, fcntl(pipe->read_fd_, F_GETFL) | O_NONBLOCK);
  pipe->watch_ =
      g_unix_fd_add(pipe->read_fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                    &CdpPipe::on_readable, pipe.get());
  return pipe;
}

CdpPipe::~CdpPipe() {
  *alive_ = false;
  // Removed first, so that no reply or listener runs during destruction; replies still pending are
  // dropped uncalled.
  if (watch_ != 0) g_source_remove(watch_);
  if (write_fd_ >= 0) {
    send("Browser.close", json::object());
    close(write_fd_);
    write_fd_ = -1;
  }
  if (read_fd_ >= 0) {
    // The browser closes its end of the pipe as it goes; wait for that, a few seconds at most.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // What the browser still sends is read and thrown away, so a full pipe cannot keep it from
    // exiting.
    char sink[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd fd{read_fd_, POLLIN, 0};
      const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now())
                                            .count());
      if (poll(&fd, 1, left > 0 ? left : 0) <= 0) break;
      const ssize_t n = read(read_fd_, sink, sizeof sink);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
    }
    close(read_fd_);
    read_fd_ = -1;
  }
  // A start that failed before the fork leaves -1 here, with no group to kill and no child to
  // reap.
  if (child_ > 0) {
    // Whatever of the browser's group is still there goes now.
    kill(-child_, SIGKILL);
    int status = 0;
    while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  std::error_code ignored;
  if (!profile_dir_.empty()) std::filesystem::remove_all(profile_dir_, ignored);
}

void CdpPipe::send(const std::string& method, json params, const std::string& session,
                   Reply reply) {
  const std::int64_t id = next_id_++;
  json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!session.empty()) message["sessionId"] = session;
  // Invalid UTF-8 is replaced, as dump would otherwise throw. JSON escapes control characters, so
  // the NUL added below occurs only as the terminator.
  std::string text = message.dump(-1, ' ', false, json::error_handler_t::replace);
  text.push_back('\0');
  static const bool trace = getenv("OVU_CDP_TRACE") != nullptr;
  if (trace) fprintf(stderr, "[cdp >] %.600s\n", text.c_str());
  if (write_fd_ < 0) {
    if (reply) reply(nullptr, "the browser is gone");
    return;
  }
  // The entry leaves the map through its answer in dispatch or through disconnect.
  if (reply) pending_[id] = std::move(reply);
  // The browser reads its end on a thread of its own, so a blocking write always completes.
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t n = write(write_fd_, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      last_error_ = std::string("write to the browser: ") + std::strerror(errno);
      break;
    }
    at += static_cast<std::size_t>(n);
  }
}

void CdpPipe::listen(const std::string& session, Listener listener) {
  listeners_[session] = std::move(listener);
}

void CdpPipe::unlisten(const std::string& session) {
  listeners_.erase(session);
}

gboolean CdpPipe::on_readable(gint, GIOCondition, gpointer self) {
  auto* pipe = static_cast<CdpPipe*>(self);
  std::weak_ptr<bool> alive = pipe->alive_;
  pipe->read_available();
  if (alive.expired()) return G_SOURCE_REMOVE;
  if (pipe->read_fd_ < 0) {
    // Returning G_SOURCE_REMOVE destroys the source, so the destructor must not remove it a second
    // time.
    pipe->watch_ = 0;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void CdpPipe::read_available() {
  char chunk[65536];
  for (;;) {
    const ssize_t n = read(read_fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0) {
      disconnect();
      return;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
  std::weak_ptr<bool> alive = alive_;
  std::size_t start = 0;
  // A message cut off by the end of a read stays in buffer_ until its NUL arrives.
  for (std::size_t end; (end = buffer_.find('\0', start)) != std::string::npos;) {
    std::string text = buffer_.substr(start, end - start);
    start = end + 1;
    // Kept consistent before handing control to code that may read again or go away.
    buffer_.erase(0, start);
    start = 0;
    dispatch(text);
    if (alive.expired()) return;
  }
}

void CdpPipe::dispatch(const std::string& text) {
  // OVU_CDP_TRACE=1 shows the browser's side of the conversation, for diagnostics.
  static const bool trace = getenv("OVU_CDP_TRACE") != nullptr;
  if (trace) fprintf(stderr, "[cdp <] %.600s\n", text.c_str());
  // Parses without exceptions: broken text yields a discarded value, which is not an object.
  json message = json::parse(text, nullptr, false);
  if (!message.is_object()) {
    last_error_ = "not JSON from the browser: " + text.substr(0, 200);
    return;
  }
  if (auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
    auto it = pending_.find(id->get<std::int64_t>());
    if (it == pending_.end()) return;
    Reply reply = std::move(it->second);
    // Taken out before the call, since the reply may send further commands or destroy this object.
    pending_.erase(it);
    std::string failure;
    if (auto e = message.find("error"); e != message.end()) {
      failure = e->value("message", std::string("error")) + " " + e->dump();
      last_error_ = failure;
    }
    if (reply)
      reply(failure.empty() ? message.value("result", json::object()) : json(nullptr), failure);
    return;
  }
  const std::string method = message.value("method", std::string());
  const std::string session = message.value("sessionId", std::string());
  auto it = listeners_.find(session);
  if (it == listeners_.end()) return;
  Listener listener = it->second;  // may unlisten itself
  listener(method, message.value("params", json::object()));
}

void CdpPipe::disconnect() {
  if (read_fd_ >= 0) close(read_fd_);
  read_fd_ = -1;
  if (write_fd_ >= 0) close(write_fd_);
  write_fd_ = -1;
  // Moved out first: a reply may call send, which by now fails at once instead of adding to the
  // map being walked.
  auto pending = std::move(pending_);
  pending_.clear();
  std::weak_ptr<bool> alive = alive_;
  for (auto& [id, reply] : pending) {
    if (reply) reply(nullptr, "the browser is gone");
    if (alive.expired()) return;
  }
}

}  // namespace ovu::chromium_test
