#pragma once

// The compiled permission table: which commands pages may invoke. Built once, read-only.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovu {

struct Permission {
  std::string identifier;  // "allow-set-title", "deny-set-title"
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;  // references, in stored order
};

struct GroupManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> permission_sets;
};

struct CommandGrant {
  enum class Context { local, remote };
  Context context = Context::local;
  std::string remote_url_pattern;     // only for remote grants
  std::vector<std::string> windows;   // label glob patterns
  std::vector<std::string> webviews;  // label glob patterns
  std::optional<std::uint64_t> scope_id;
  bool operator==(const CommandGrant&) const = default;
};

class PermissionTable {
 public:
  // The grants for a command key, or null when the key is absent.
  const std::vector<CommandGrant>* allowed(std::string_view command_key) const;
  const std::vector<CommandGrant>* denied(std::string_view command_key) const;
  bool has_own_manifest() const { return has_own_manifest_; }

  const std::map<std::string, GroupManifest, std::less<>>& catalogue() const { return catalogue_; }
  const std::map<std::string, std::vector<CommandGrant>, std::less<>>& allowed_table() const {
    return allowed_;
  }
  const std::map<std::string, std::vector<CommandGrant>, std::less<>>& denied_table() const {
    return denied_;
  }

  friend PermissionTable build_permission_table();

 private:
  std::map<std::string, GroupManifest, std::less<>> catalogue_;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed_;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied_;
  bool has_own_manifest_ = false;
};

PermissionTable build_permission_table();

// Shell-style wildcard (`*`, `?`, `[...]` classes), case-sensitive, against the whole label.
bool label_matches(std::string_view pattern, std::string_view label);

}  // namespace ovu
