#pragma once

// What the build-time tools write goes through a temporary, so an interrupted build never
// leaves half a file behind for the next build to take as done.

#include <cstdio>
#include <fstream>
#include <string>

namespace ovu::tools {

// Writes `data` to `path`; on failure says why on stderr, naming `tool`, and returns false.
inline bool write_output(const std::string& path, const std::string& data, const char* tool) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << data;
    if (!file.flush()) {
      std::fprintf(stderr, "%s: cannot write %s\n", tool, temporary.c_str());
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "%s: cannot rename %s to %s\n", tool, temporary.c_str(), path.c_str());
    return false;
  }
  return true;
}

}  // namespace ovu::tools
