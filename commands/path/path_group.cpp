/*
 * Exposes the path operations as page commands and builds the script that goes with them. Each
 * handler reads its arguments, returns the first read failure as it is, calls the matching
 * function in ovu::path and wraps the answer as JSON. The profile is fixed when the group is made,
 * so commands and script follow the same separator rules. Only the two resolving commands consult
 * the backend's directories; the others work on text alone.
 */
#include "commands/path/path_group.hpp"

#include "bridge/command_kinds.hpp"
#include "bridge/init_scripts.hpp"
#include "commands/path/base_dirs.hpp"
#include "commands/path/path_ops.hpp"

namespace ovu::commands {

namespace embedded {
extern const std::string_view path_js;
}

namespace {

using bridge::arg;
using bridge::call;
using bridge::Invocation;
using bridge::opt_arg;
using platform::Profile;
using Json = nlohmann::json;

// The path operations already refuse results that are not UTF-8, the only text a JSON string
// can carry.
Result<Json> path_result(Result<std::string> path) {
  if (!path) return error(path.error());
  return Json(std::move(*path));
}

// normalize, dirname, extname: one required `path`.
template <Result<std::string> (*Op)(Profile, std::string_view)>
bridge::Command on_path(std::string name, Profile profile) {
  // Op is a template argument, so the handler stores just the profile. It is captured by value
  // here and below because the parameter is gone once the command has been built.
  return call(std::move(name), [profile](const Invocation& inv) -> Result<Json> {
    auto path = arg<std::string>(inv, "path");
    if (!path) return error(path.error());
    return path_result(Op(profile, *path));
  });
}

}  // namespace

bridge::CommandGroup path_group(Profile profile) {
  return bridge::CommandGroup(
      "path",
      {
          call("resolve_directory",
               [profile](const Invocation& inv) -> Result<Json> {
                 // The lambda is needed because read_base_directory is overloaded; its Json
                 // parameter selects the version that also explains values of the wrong type.
                 auto directory = arg<path::BaseDirectory>(
                     inv, "directory", [](const Json& v) { return path::read_base_directory(v); });
                 if (!directory) return error(directory.error());
                 // Two layers: the Result fails when the argument cannot be read, while the
                 // optional inside may be empty. In that case resolve_directory returns the base
                 // folder itself.
                 auto sub = opt_arg<std::string>(inv, "path");
                 if (!sub) return error(sub.error());
                 return path_result(path::resolve_directory(profile, *directory, *sub,
                                                            inv.services.backend.directories(),
                                                            inv.services.config.identifier));
               }),
          call("resolve",
               [profile](const Invocation& inv) -> Result<Json> {
                 auto paths = arg<std::vector<std::string>>(inv, "paths");
                 if (!paths) return error(paths.error());
                 // The current directory is passed on as a Result, unchecked, because resolve
                 // turns its failure into the "failed to read current dir" message. That happens
                 // even if the given paths are absolute.
                 return path_result(path::resolve(
                     profile, *paths, inv.services.backend.directories().current_dir()));
               }),
          on_path<&path::normalize>("normalize", profile),
          call("join",
               [profile](const Invocation& inv) -> Result<Json> {
                 auto paths = arg<std::vector<std::string>>(inv, "paths");
                 if (!paths) return error(paths.error());
                 // Unlike "resolve", this does not start from the current directory, so relative
                 // parts stay relative. An empty list gives ".".
                 return path_result(path::join(profile, *paths));
               }),
          on_path<&path::dirname>("dirname", profile),
          on_path<&path::extname>("extname", profile),
          call("basename",
               [profile](const Invocation& inv) -> Result<Json> {
                 auto path = arg<std::string>(inv, "path");
                 if (!path) return error(path.error());
                 auto ext = opt_arg<std::string>(inv, "ext");
                 if (!ext) return error(ext.error());
                 // The ending is cut only when the name ends with exactly that text, dot included:
                 // "a.txt" gives "a" for ".txt" but "a." for "txt".
                 return path_result(path::basename(profile, *path, *ext));
               }),
          call("is_absolute",
               [profile](const Invocation& inv) -> Result<Json> {
                 auto path = arg<std::string>(inv, "path");
                 if (!path) return error(path.error());
                 // A boolean cannot fail the UTF-8 check, so path_result is not involved. In the
                 // Windows profile "C:\x" is absolute, while "C:x" and "\x" are not.
                 return Json(path::is_absolute(profile, *path));
               }),
      },
      path_page_script(profile));
}

std::string path_page_script(Profile profile) {
  const bool windows = profile == Profile::windows;
  std::string text(embedded::path_js);
  // These literals must agree with path::separator and path::delimiter, or the script and the
  // commands would differ. They go through render_template_value because a raw backslash placed in
  // a script string would start an escape.
  text = bridge::replace_all(std::move(text), "__TEMPLATE_sep__",
                             bridge::render_template_value(windows ? "\\" : "/"));
  return bridge::replace_all(std::move(text), "__TEMPLATE_delimiter__",
                             bridge::render_template_value(windows ? ";" : ":"));
}

}  // namespace ovu::commands
