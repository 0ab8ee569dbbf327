#pragma once

// The compiled permission table: which commands pages may invoke. Built once, read-only.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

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

using Catalogue = std::map<std::string, GroupManifest, std::less<>>;
using GrantMap = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

// What the application grants to pages of local origin in the named windows and web views.
// Permission references name a catalogue entry and an identifier in it: "core:window:allow-title",
// "core:app:default", or "core:default" for the set of the entry "core".
struct Capability {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::vector<std::string> permissions;
};

struct ResolvedGrants {
  GrantMap allowed;
  GrantMap denied;
};

// The shell's permission catalogue: "core" and one "core:<group>" entry per command group.
Catalogue build_permission_catalogue();

// Expands every reference of `capability` recursively and appends one grant per allowed or denied
// command, keeping duplicates. Fails on a reference the catalogue does not know.
Result<ResolvedGrants> resolve_capability(const Catalogue& catalogue, const Capability& capability);

// The application's one capability, from which the grant tables are resolved.
Capability application_capability();

class PermissionTable {
 public:
  // The grants for a command key, or null when the key is absent.
  const std::vector<CommandGrant>* allowed(std::string_view command_key) const;
  const std::vector<CommandGrant>* denied(std::string_view command_key) const;
  bool has_own_manifest() const { return has_own_manifest_; }

  const Catalogue& catalogue() const { return catalogue_; }
  const GrantMap& allowed_table() const { return allowed_; }
  const GrantMap& denied_table() const { return denied_; }

  friend PermissionTable build_permission_table(const Capability& capability);

 private:
  Catalogue catalogue_;
  GrantMap allowed_;
  GrantMap denied_;
  bool has_own_manifest_ = false;
};

// Builds the catalogue and resolves the application's capability against it. The data is
// compiled in, so a failure here is a defect of the program and ends the process.
PermissionTable build_permission_table();
// The same for another capability: tests that need pages granted more than the application's.
PermissionTable build_permission_table(const Capability& capability);

// Shell-style wildcard (`*`, `?`, `[...]` classes), case-sensitive, against the whole label.
bool label_matches(std::string_view pattern, std::string_view label);

}  // namespace ovu
