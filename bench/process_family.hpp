#pragma once

// What /proc tells about a program and the processes it started (WebKit's web and network
// processes): who belongs to it, and how much processor time each has used. Shared by the
// benchmarks that compare the shell with other programs from outside.

#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

namespace ovu::bench {

inline pid_t parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  // The command name may hold spaces and parentheses: the fields follow the last ')'.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 2));
  char state = 0;
  pid_t ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

// `root` and every process below it.
inline std::set<pid_t> family(pid_t root) {
  std::map<pid_t, pid_t> parents;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    parents[pid] = parent_of(pid);
  }
  std::set<pid_t> members{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, parent] : parents) {
      if (members.count(parent) != 0 && members.insert(pid).second) grew = true;
    }
  }
  return members;
}

// Nanoseconds `pid` has run on a processor, all its threads together (the scheduler's own
// count, exact where the tick-based counts of /proc/<pid>/stat are not).
inline double cpu_ns(pid_t pid) {
  double total = 0;
  std::error_code error;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream in(task.path() / "schedstat");
    double ns = 0;
    if (in >> ns) total += ns;
  }
  return total;
}

// The number on the line of `file` (a /proc file such as status or smaps_rollup) that starts
// with `key`: kibibytes for the memory fields.
inline std::optional<long> field_kib(const std::filesystem::path& file, std::string_view key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key)) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  }
  return std::nullopt;
}

// Kibibytes of the proportional set size of `pid` alone; 0 once it is gone.
inline double pss_kib(pid_t pid) {
  return static_cast<double>(
      field_kib("/proc/" + std::to_string(pid) + "/smaps_rollup", "Pss:").value_or(0));
}

inline std::string command_name(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

}  // namespace ovu::bench
