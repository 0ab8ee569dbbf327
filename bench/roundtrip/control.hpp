#pragma once

// The child side of the round-trip benchmark's control pipe, shared by the shell program and
// the bare program so both obey the driver in exactly the same way. The driver writes one
// command per line on the child's standard input:
//
//   run <calls> <in-flight>   start a batch in the page; the page reports to the driver itself
//   emit <count>              tell the page to expect <count> events, then send them from the
//                             native side; the page reports once it has them all
//   measure-start             zero callgrind's counters and start counting
//   measure-stop              write callgrind's counts to a file and stop counting
//   eval <script>             evaluate the script in the page (the page reports itself)
//   gap-start                 start watching the main loop for turns it did not take
//   gap-stop                  stop watching; answers "ok <ms>": the longest time the loop
//                             went without turning, less the watch's own interval
//   stats                     answers "ok <json>": {"tables": the program's own table sizes,
//                             "heap": its heap's figures} ({} for a program without them)
//
// and the child answers each measure, gap and stats command with a line starting "ok" on
// standard output once it has been done. End of input ends the program. Outside valgrind the
// measure commands only answer.

#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define OVU_BENCH_HAS_CALLGRIND 1
#else
#define OVU_BENCH_HAS_CALLGRIND 0
#endif

namespace ovu::bench {

class ControlPipe {
 public:
  // `evaluate` runs a script in the page, `quit` ends the program's main loop, `emit` sends
  // one event from the native side.
  // `stats` describes the program's tables and heap as a JSON object.
  ControlPipe(std::function<void(const std::string&)> evaluate, std::function<void()> quit,
              std::function<void()> emit = {}, std::function<std::string()> stats = {})
      : evaluate_(std::move(evaluate)),
        quit_(std::move(quit)),
        emit_(std::move(emit)),
        stats_(std::move(stats)) {
    channel_ = g_io_channel_unix_new(STDIN_FILENO);
    watch_ = g_io_add_watch(channel_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                            &ControlPipe::on_input, this);
  }
  ~ControlPipe() {
    if (gap_timer_ != 0) g_source_remove(gap_timer_);
    if (watch_ != 0) g_source_remove(watch_);
    g_io_channel_unref(channel_);
  }
  ControlPipe(const ControlPipe&) = delete;
  ControlPipe& operator=(const ControlPipe&) = delete;

 private:
  static gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) {
    auto* self = static_cast<ControlPipe*>(data);
    gchar* line = nullptr;
    const GIOStatus status = g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr);
    if (status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
    if (status != G_IO_STATUS_NORMAL || line == nullptr) {
      g_free(line);
      self->watch_ = 0;
      self->quit_();
      return G_SOURCE_REMOVE;
    }
    std::string command(line);
    g_free(line);
    while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) {
      command.pop_back();
    }
    self->obey(command);
    return G_SOURCE_CONTINUE;
  }

  void obey(const std::string& command) {
    unsigned calls = 0;
    unsigned in_flight = 0;
    if (std::sscanf(command.c_str(), "run %u %u", &calls, &in_flight) == 2) {
      evaluate_("run(" + std::to_string(calls) + ", " + std::to_string(in_flight) + ")");
    } else if (std::sscanf(command.c_str(), "emit %u", &calls) == 1 && emit_) {
      // Scripts reach the page in the order they were sent: it knows the count first.
      evaluate_("expect(" + std::to_string(calls) + ")");
      for (unsigned i = 0; i < calls; ++i) emit_();
    } else if (command == "measure-start") {
#if OVU_BENCH_HAS_CALLGRIND
      CALLGRIND_START_INSTRUMENTATION;
      CALLGRIND_ZERO_STATS;
#endif
      answer();
    } else if (command == "measure-stop") {
#if OVU_BENCH_HAS_CALLGRIND
      CALLGRIND_DUMP_STATS_AT("burst");
      CALLGRIND_STOP_INSTRUMENTATION;
#endif
      answer();
    } else if (command.starts_with("eval ")) {
      evaluate_(command.substr(5));
    } else if (command == "gap-start") {
      if (gap_timer_ == 0) gap_timer_ = g_timeout_add(kGapTickMs, &ControlPipe::on_gap_tick, this);
      gap_last_us_ = g_get_monotonic_time();
      gap_longest_us_ = 0;
      answer();
    } else if (command == "gap-stop") {
      on_gap_tick(this);  // a stall that is still going on counts too
      if (gap_timer_ != 0) g_source_remove(gap_timer_);
      gap_timer_ = 0;
      const double late_ms = static_cast<double>(gap_longest_us_) / 1000.0 - kGapTickMs;
      answer(std::to_string(late_ms > 0 ? late_ms : 0.0));
    } else if (command == "stats") {
      answer(stats_ ? stats_() : "{}");
    }
  }

  // A tick that comes late tells how long the loop was busy elsewhere.
  static gboolean on_gap_tick(gpointer data) {
    auto* self = static_cast<ControlPipe*>(data);
    const gint64 now = g_get_monotonic_time();
    if (now - self->gap_last_us_ > self->gap_longest_us_) {
      self->gap_longest_us_ = now - self->gap_last_us_;
    }
    self->gap_last_us_ = now;
    return G_SOURCE_CONTINUE;
  }

  static void answer(const std::string& value = {}) {
    const std::string line = value.empty() ? "ok\n" : "ok " + value + "\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
  }

  static constexpr guint kGapTickMs = 5;

  std::function<void(const std::string&)> evaluate_;
  std::function<void()> quit_;
  std::function<void()> emit_;
  std::function<std::string()> stats_;
  GIOChannel* channel_ = nullptr;
  guint watch_ = 0;
  guint gap_timer_ = 0;
  gint64 gap_last_us_ = 0;
  gint64 gap_longest_us_ = 0;
};

}  // namespace ovu::bench
