/*
 * Decides whether a page may run a command and passes permitted ones to the command group that
 * handles them. The caller's address is first classed as local or remote, then the access tables
 * are searched for grants that fit that class and the calling window or webview. The dispatcher
 * ties these together on the main thread: classify, split the command, resolve access, find the
 * group, call it. A request refused on the way is answered through its responder with a message
 * naming the command or group.
 */
#include "bridge/access.hpp"

#include <algorithm>

#include "bridge/channel.hpp"

namespace ovu::bridge {

namespace {
constexpr std::string_view kContentHost = "orvek.localhost";
constexpr std::string_view kLocalhostSuffix = ".localhost";

// On the windows profile the shell serves its schemes under the caller's own http or https.
std::string_view shell_scheme(const Url& caller) {
  // Any scheme but https yields "http", so comparing a caller's scheme with this result holds for
  // http and https alone; "ftp" is compared with "http" and fails.
  return caller.scheme == "https" ? "https" : "http";
}

// Paths play no part, and an omitted port equals the scheme's default written out.
bool same_origin(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port_or_default() == b.port_or_default();
}

// The two kinds of grant never overlap: a remote pattern is not tried on a local page, even if it
// would match its address.
bool context_matches(const CommandGrant& grant, const CallerOrigin& origin) {
  if (grant.context == CommandGrant::Context::local) return origin.local;
  return !origin.local && label_matches(grant.remote_url_pattern, origin.url.serialize());
}

bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return label_matches(p, label); });
}
}  // namespace

std::string content_base_address(platform::Profile profile, bool use_https_scheme) {
  if (profile == platform::Profile::linux) return "orvek://localhost";
  return use_https_scheme ? "https://orvek.localhost" : "http://orvek.localhost";
}

OriginClassifier::OriginClassifier(platform::Profile profile, std::string_view frontend_url,
                                   std::vector<std::string> registered_schemes)
    : profile_(profile), registered_schemes_(std::move(registered_schemes)) {
  if (!frontend_url.empty()) frontend_ = parse_absolute_url(frontend_url);
}

bool OriginClassifier::is_content_address(const Url& caller) const {
  if (profile_ == platform::Profile::linux) {
    return caller.scheme == "orvek" && caller.host == "localhost";
  }
  return caller.scheme == shell_scheme(caller) && caller.host == kContentHost;
}

bool OriginClassifier::is_registered_scheme(const Url& caller) const {
  auto registered = [&](std::string_view name) {
    return std::find(registered_schemes_.begin(), registered_schemes_.end(), name) !=
           registered_schemes_.end();
  };
  if (profile_ == platform::Profile::linux) {
    return caller.host == "localhost" && registered(caller.scheme);
  }
  std::string_view host = caller.host;
  if (!host.ends_with(kLocalhostSuffix) || caller.scheme != shell_scheme(caller)) return false;
  host.remove_suffix(kLocalhostSuffix.size());
  return registered(host);
}

CallerOrigin OriginClassifier::classify(const Url& caller) const {
  // Without a frontend address the content address stands in for it, which the first test
  // already covers.
  const bool local = is_content_address(caller) || (frontend_ && same_origin(caller, *frontend_)) ||
                     is_registered_scheme(caller);
  return CallerOrigin{local, caller};
}

std::optional<std::vector<CommandGrant>> resolve_access(const AccessTables& tables,
                                                        std::string_view command,
                                                        std::string_view window_label,
                                                        std::string_view webview_label,
                                                        const CallerOrigin& origin) {
  // Denials come first and look only at the origin, not at the labels, so one matching entry
  // blocks the command in every window and overrides any grant.
  if (auto denied = tables.denied.find(command); denied != tables.denied.end()) {
    for (const auto& grant : denied->second) {
      if (context_matches(grant, origin)) return std::nullopt;
    }
  }
  auto allowed = tables.allowed.find(command);
  if (allowed == tables.allowed.end()) return std::nullopt;
  std::vector<CommandGrant> kept;
  for (const auto& grant : allowed->second) {
    if (!context_matches(grant, origin)) continue;
    // One matching label is enough: a grant naming the window covers a webview whose own label is
    // not listed.
    if (any_matches(grant.webviews, webview_label) || any_matches(grant.windows, window_label)) {
      kept.push_back(grant);
    }
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

// "plugin:fs|read|x" gives group "fs" and name "read", dropping what follows the second bar.
// "plugin:fs" gives an empty name, and without the prefix both stay empty.
CommandSplit split_command(std::string_view command) {
  constexpr std::string_view kPrefix = "plugin:";
  CommandSplit split;
  if (!command.starts_with(kPrefix)) return split;
  split.is_group = true;
  std::string_view rest = command.substr(kPrefix.size());
  std::size_t bar = rest.find('|');
  split.group = std::string(rest.substr(0, bar));
  if (bar != std::string_view::npos) {
    std::string_view after = rest.substr(bar + 1);
    split.name = std::string(after.substr(0, after.find('|')));
  }
  return split;
}

Dispatcher::Dispatcher(AccessTables tables, OriginClassifier classifier, const Registry& registry,
                       Services& services)
    : tables_(tables),
      classifier_(std::move(classifier)),
      registry_(registry),
      services_(services) {}

void Dispatcher::dispatch(InvokeRequest request, Responder responder,
                          const std::shared_ptr<WebViewRef>& webview) {
  OVU_ASSERT_MAIN_THREAD(*services_.main);
  const CallerOrigin origin = classifier_.classify(request.origin);
  const CommandSplit split = split_command(request.command);
  // The tables are keyed by the whole command, prefix included, not by the split name.
  auto decision =
      resolve_access(tables_, request.command, webview->window_label(), webview->label(), origin);

  const bool skip_check = origin.local && !tables_.has_own_manifest && !split.is_group;
  // The fetch command passes without a decision, so its group may receive an empty grant list.
  if (!skip_check && !decision && request.command != kFetchCommand) {
    responder.reject("Command " + request.command + " not allowed by ACL");
    return;
  }
  if (!split.is_group) {
    // The application registers no commands of its own.
    responder.reject("Command " + request.command + " not found");
    return;
  }
  const CommandGroup* group = registry_.find(split.group);
  if (group == nullptr) {
    responder.reject("plugin " + split.group + " not found");
    return;
  }
  // The request and responder are moved here, so from this point on they are reached only through
  // the invocation.
  Invocation invocation{split.name,
                        std::move(request),
                        std::move(responder),
                        webview,
                        decision ? std::move(*decision) : std::vector<CommandGrant>{},
                        services_};
  // A group that returns false must leave the responder unanswered, because the rejection below
  // still uses it.
  if (!group->handle(invocation)) {
    invocation.responder.reject("Command " + invocation.command + " not found");
  }
}

}  // namespace ovu::bridge
