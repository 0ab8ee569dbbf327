#pragma once

// Text operations on paths for the "path" command group. Nothing here touches the file system:
// each operation is a function of its arguments and the profile's path rules.
//
// windows profile: an optional prefix (drive "C:", UNC share \\server\share, device \\.\name,
// or a verbatim form \\?\C:, \\?\UNC\server\share, \\?\name), an optional root separator, then
// components separated by "\" or "/" ("\" only after a verbatim prefix). Results join with "\".
// linux profile: POSIX paths, "/" only, no prefixes. Results join with "/".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "commands/path/base_dirs.hpp"
#include "platform/platform.hpp"
#include "platform/profile.hpp"

namespace ovu::path {

using platform::Profile;

// The separator and path-list delimiter a page script offers: "\" and ";", or "/" and ":".
std::string_view separator(Profile profile);
std::string_view delimiter(Profile profile);

// The base directory's folder, with `path` appended when given. For the resource directory the
// path is first made relative and confined: its prefix and "." parts are dropped, a root
// becomes "_root_" and each ".." becomes "_up_"; "/" inside a verbatim name separates too, and
// a name that looks like a drive stays a name.
Result<std::string> resolve_directory(Profile profile, BaseDirectory directory,
                                      const std::optional<std::string>& path,
                                      const platform::DirectorySource& source,
                                      std::string_view identifier);

// `current_dir` with each of `paths` appended in order (an absolute one restarts), then
// normalised as an absolute path. A drive without root ("D:x") continues from the current
// directory when that is on the same drive, else from the drive's root. A failed `current_dir`
// fails with "failed to read current dir: " and its text.
Result<std::string> resolve(Profile profile, const std::vector<std::string>& paths,
                            const Result<std::string>& current_dir);

// Removes "." parts and folds ".." into the part before it, without consulting the current
// directory. A trailing separator of the input survives.
Result<std::string> normalize(Profile profile, std::string_view path);

// The parts joined with separators and normalised; "." when nothing remains. A bare drive
// part ("C:") takes no separator after it, and only the first part can bring a share.
Result<std::string> join(Profile profile, const std::vector<std::string>& paths);

// The path without its last component, as written.
Result<std::string> dirname(Profile profile, std::string_view path);

// The text after the last "." of the last component.
Result<std::string> extname(Profile profile, std::string_view path);

// The last component, with `ext` cut from its end when it ends with it.
Result<std::string> basename(Profile profile, std::string_view path,
                             const std::optional<std::string>& ext);

// windows: a prefix and a root (C:\x, \\server\share, \\?\C:); linux: a leading "/".
bool is_absolute(Profile profile, std::string_view path);

}  // namespace ovu::path
