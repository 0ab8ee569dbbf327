#pragma once

// A DevTools protocol client for a Chromium it starts itself, over the browser's debugging pipe
// (no port, no network): NUL-terminated JSON messages, the browser reading descriptor 3 and
// writing descriptor 4. Each browser gets a fresh profile folder, removed when it ends.
//
// The pipe is watched from the default GLib main context, so whatever runs that context (the
// engine tests' spin_until, the backend's loop) delivers answers and events, in the order the
// browser sent them, on the main thread.

#include <glib.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace ovu::chromium_test {

class CdpPipe {
 public:
  // The command's result, or the protocol's error message (the result is then null).
  using Reply = std::function<void(const nlohmann::json& result, const std::string& error)>;
  using Listener = std::function<void(const std::string& method, const nlohmann::json& params)>;

  // Starts `executable` headless on a fresh profile folder; `extra_args` follow the shell's
  // own. Fails when the browser cannot be started.
  static Result<std::unique_ptr<CdpPipe>> start(const std::string& executable,
                                                const std::vector<std::string>& extra_args = {});
  // Closes the browser (killing it when it does not end in time) and removes its profile.
  ~CdpPipe();
  CdpPipe(const CdpPipe&) = delete;
  CdpPipe& operator=(const CdpPipe&) = delete;

  // Sends a command to the browser (empty session) or to a flattened session.
  void send(const std::string& method, nlohmann::json params, const std::string& session = {},
            Reply reply = {});
  // Events of `session` (empty: the browser's own) go to `listener` until unlisten.
  void listen(const std::string& session, Listener listener);
  void unlisten(const std::string& session);

  // False once the pipe has closed or broken (the browser is gone).
  bool connected() const { return read_fd_ >= 0 && write_fd_ >= 0; }
  // Every message the browser sent that no answer or listener took, for diagnostics.
  const std::string& last_error() const { return last_error_; }

 private:
  CdpPipe() = default;
  static gboolean on_readable(gint fd, GIOCondition condition, gpointer self);
  void read_available();
  void dispatch(const std::string& text);
  void disconnect();

  pid_t child_ = -1;
  int read_fd_ = -1;
  int write_fd_ = -1;
  guint watch_ = 0;
  std::string profile_dir_;
  std::string buffer_;
  std::int64_t next_id_ = 1;
  std::map<std::int64_t, Reply> pending_;
  std::map<std::string, Listener> listeners_;
  std::string last_error_;
  // Replies and listeners may destroy this object; the dispatch loop checks it is still there.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ovu::chromium_test
