#include "commands/path/path_group.hpp"

#include <functional>
#include <map>

#include "bridge/args.hpp"
#include "bridge/init_scripts.hpp"
#include "bridge/wire.hpp"
#include "commands/path/path_ops.hpp"
#include "platform/base_dirs.hpp"

namespace ovu::commands {

namespace {

using bridge::arg;
using bridge::Invocation;
using bridge::opt_arg;
using Json = nlohmann::json;

// The path operations already refuse results that are not UTF-8, the only text a JSON string
// can carry.
Result<Json> path_result(Result<std::string> path) {
  if (!path) return error(path.error());
  return Json(std::move(*path));
}

class PathGroup final : public bridge::CommandGroup {
 public:
  explicit PathGroup(platform::Profile profile) : profile_(profile) {}

  std::string_view name() const override { return "path"; }
  std::optional<std::string> page_script() const override {
    return bridge::path_group_script(profile_);
  }

  bool handle(Invocation& invocation) override {
    auto command = commands_.find(invocation.command);
    if (command == commands_.end()) return false;
    invocation.responder.respond((this->*(command->second))(invocation));
    return true;
  }

 private:
  using Command = Result<Json> (PathGroup::*)(const Invocation&) const;

  Result<Json> resolve_directory(const Invocation& inv) const {
    auto directory = arg<platform::BaseDirectory>(
        inv, "directory", [](const Json& v) { return platform::read_base_directory(v); });
    if (!directory) return error(directory.error());
    auto path = opt_arg<std::string>(inv, "path");
    if (!path) return error(path.error());
    return path_result(path::resolve_directory(profile_, *directory, *path,
                                               inv.shared.backend.directories(),
                                               inv.shared.config.identifier));
  }

  Result<Json> resolve(const Invocation& inv) const {
    auto paths = arg<std::vector<std::string>>(inv, "paths");
    if (!paths) return error(paths.error());
    return path_result(
        path::resolve(profile_, *paths, inv.shared.backend.directories().current_dir()));
  }

  Result<Json> join(const Invocation& inv) const {
    auto paths = arg<std::vector<std::string>>(inv, "paths");
    if (!paths) return error(paths.error());
    return path_result(path::join(profile_, *paths));
  }

  // normalize, dirname, extname: one required `path`.
  template <Result<std::string> (*Op)(platform::Profile, std::string_view)>
  Result<Json> on_path(const Invocation& inv) const {
    auto path = arg<std::string>(inv, "path");
    if (!path) return error(path.error());
    return path_result(Op(profile_, *path));
  }

  Result<Json> basename(const Invocation& inv) const {
    auto path = arg<std::string>(inv, "path");
    if (!path) return error(path.error());
    auto ext = opt_arg<std::string>(inv, "ext");
    if (!ext) return error(ext.error());
    return path_result(path::basename(profile_, *path, *ext));
  }

  Result<Json> is_absolute(const Invocation& inv) const {
    auto path = arg<std::string>(inv, "path");
    if (!path) return error(path.error());
    return Json(path::is_absolute(profile_, *path));
  }

  platform::Profile profile_;
  const std::map<std::string, Command, std::less<>> commands_ = {
      {"resolve_directory", &PathGroup::resolve_directory},
      {"resolve", &PathGroup::resolve},
      {"normalize", &PathGroup::on_path<&path::normalize>},
      {"join", &PathGroup::join},
      {"dirname", &PathGroup::on_path<&path::dirname>},
      {"extname", &PathGroup::on_path<&path::extname>},
      {"basename", &PathGroup::basename},
      {"is_absolute", &PathGroup::is_absolute},
  };
};

}  // namespace

std::unique_ptr<bridge::CommandGroup> make_path_group(platform::Profile profile) {
  return std::make_unique<PathGroup>(profile);
}

}  // namespace ovu::commands
