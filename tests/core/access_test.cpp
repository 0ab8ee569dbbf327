/*
 * Tests the steps that decide whether a page's command may run, first apart and then together. URL
 * parsing gives the caller's address, the classifier marks it local or remote, and resolve_access
 * matches that mark and the labels against grants, while split_command cuts a command into group
 * and name. The DispatchGate tests send whole ipc requests through a Harness and tell from the
 * answer how far each one got.
 */
#include <gtest/gtest.h>

#include "bridge/access.hpp"
#include "bridge_harness.hpp"
#include "model/permissions.hpp"
#include "model/url.hpp"

namespace ovu::testing {
namespace {

using bridge::OriginClassifier;
using ovu::parse_absolute_url;

// Checks that parsing normalises: scheme and host become lower case, surrounding white space goes
// and dot segments are resolved. For http and https, backslashes count as slashes and missing
// slashes after the scheme are filled in, so http:host.test/x names the host host.test.
TEST(UrlSplitter, SplitsAbsoluteUrls) {
  struct Case {
    std::string_view text;
    std::string_view scheme;
    std::string_view host;
    std::optional<std::uint16_t> port_or_default;
    std::string_view serialized;
  };
  const Case cases[] = {
      {"https://app.ovu.pro", "https", "app.ovu.pro", 443, "https://app.ovu.pro/"},
      {"HTTPS://App.OVU.pro:443/a/b?q=1#f", "https", "app.ovu.pro", 443,
       "https://app.ovu.pro/a/b?q=1#f"},
      {"http://127.0.0.1:8080/x", "http", "127.0.0.1", 8080, "http://127.0.0.1:8080/x"},
      {"http://orvek.localhost:80/", "http", "orvek.localhost", 80, "http://orvek.localhost/"},
      {"http://[::1]:3000", "http", "[::1]", 3000, "http://[::1]:3000/"},
      {"http://user:pw@host.test/", "http", "host.test", 80, "http://user:pw@host.test/"},
      {"http:\\\\host.test\\a\\b", "http", "host.test", 80, "http://host.test/a/b"},
      {"http:host.test/x", "http", "host.test", 80, "http://host.test/x"},
      {" \thttps://a.test/x/../y/./z\n", "https", "a.test", 443, "https://a.test/y/z"},
      {"http://a.test?x", "http", "a.test", 80, "http://a.test/?x"},
      {"http://a.test:/", "http", "a.test", 80, "http://a.test/"},
      {"orvek://localhost/index.html", "orvek", "localhost", std::nullopt,
       "orvek://localhost/index.html"},
      {"ORVEK://LocalHost", "orvek", "localhost", std::nullopt, "orvek://localhost"},
      {"mailto:someone@example.test", "mailto", "", std::nullopt, "mailto:someone@example.test"},
      {"data:text/html,<p>", "data", "", std::nullopt, "data:text/html,<p>"},
      {"file:///C:/x", "file", "", std::nullopt, "file:///C:/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    auto url = parse_absolute_url(c.text);
    // Stops the test here on failure, as the lines below read through the optional.
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port_or_default(), c.port_or_default);
    EXPECT_EQ(url->serialize(), c.serialized);
  }
}

// What the serialisation writes must name the same address when parsed again, most of all a path
// that starts with an empty segment and could read back as a host.
TEST(UrlSplitter, SerialisationParsesBackToTheSameUrl) {
  struct Case {
    std::string_view text;
    std::string_view serialized;
  };
  const Case cases[] = {
      {"s:/.//h", "s:/.//h"},
      {"s:/a/..//h/x?q#f", "s:/.//h/x?q#f"},
      {"s:/%2e//h", "s:/.//h"},
      {"ht:/%2E//./xs\\", "ht:/.//xs\\"},  // found by the fuzzer
      {"file:/.//h", "file:/.//h"},
      {"s://host//p", "s://host//p"},
      {"s:/x//h", "s:/x//h"},
      {"s:/h", "s:/h"},
      {"s:x//h", "s:x//h"},
      {"https://a.test//x", "https://a.test//x"},
      {"file:///C:/x", "file:///C:/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const auto url = parse_absolute_url(c.text);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->serialize(), c.serialized);
    const auto again = parse_absolute_url(url->serialize());
    ASSERT_TRUE(again.has_value());
    // Compared as well as host, because an empty host string does not tell a missing host from an
    // empty one.
    EXPECT_EQ(again->has_host, url->has_host);
    EXPECT_EQ(again->host, url->host);
    EXPECT_EQ(again->path, url->path);
    EXPECT_EQ(again->query, url->query);
    EXPECT_EQ(again->fragment, url->fragment);
    // A second round must change nothing more, so the serialised form is stable.
    EXPECT_EQ(again->serialize(), url->serialize());
  }
}

TEST(UrlSplitter, RefusesWhatIsNotAnAbsoluteUrl) {
  for (std::string_view text :
       {"", "/index.html", "app.ovu.pro", "://x", "1http://a.test", "ht tp://a.test", "http://",
        "http:///", "https://:443/", "http://a.test:99999/", "http://a.test:8o/",
        "http://a b.test/", "http://a<b.test/", "http://[::1/", "http://[xyz]/",
        "http://[::1]x/"}) {
    SCOPED_TRACE(std::string(text));
    EXPECT_FALSE(parse_absolute_url(text).has_value());
  }
}

TEST(OriginClassifier, LocalAndRemoteByProfile) {
  struct Case {
    Profile profile;
    std::string_view frontend;
    std::string_view caller;
    bool local;
  };
  // Frontend matches compare scheme, host and effective port, so an explicit :443 equals none for
  // https. Hosts must match whole: app.ovu.pro.evil.test and x.custom.localhost both contain a
  // local name and are still remote.
  const Case cases[] = {
      // The web application's origin, whatever the path; not with another port or scheme.
      {Profile::windows, "https://app.ovu.pro/", "https://app.ovu.pro", true},
      {Profile::windows, "https://app.ovu.pro/", "https://app.ovu.pro:443/deep/page?q#f", true},
      {Profile::windows, "https://app.ovu.pro/", "https://APP.ovu.pro/", true},
      {Profile::windows, "https://app.ovu.pro/", "https://app.ovu.pro:8443/", false},
      {Profile::windows, "https://app.ovu.pro/", "http://app.ovu.pro/", false},
      {Profile::windows, "https://app.ovu.pro/", "https://evil.test/", false},
      {Profile::windows, "https://app.ovu.pro/", "https://app.ovu.pro.evil.test/", false},
      {Profile::windows, "http://127.0.0.1:4100/", "http://127.0.0.1:4100", true},
      {Profile::windows, "http://127.0.0.1:4100/", "http://127.0.0.1:4101", false},
      // The content address, in both schemes and any port; not the linux form.
      {Profile::windows, "https://app.ovu.pro/", "http://orvek.localhost", true},
      {Profile::windows, "https://app.ovu.pro/", "https://orvek.localhost/x", true},
      {Profile::windows, "https://app.ovu.pro/", "http://orvek.localhost:8080", true},
      {Profile::windows, "https://app.ovu.pro/", "orvek://localhost", false},
      {Profile::windows, "https://app.ovu.pro/", "ws://orvek.localhost", false},
      // Without a frontend address only the content address is local.
      {Profile::windows, "", "https://app.ovu.pro", false},
      {Profile::windows, "", "http://orvek.localhost/", true},
      // Schemes of the registry ("custom" here); "ipc" is not registered.
      {Profile::windows, "https://app.ovu.pro/", "http://custom.localhost/", true},
      {Profile::windows, "https://app.ovu.pro/", "https://custom.localhost/", true},
      {Profile::windows, "https://app.ovu.pro/", "custom://custom.localhost/", false},
      {Profile::windows, "https://app.ovu.pro/", "http://ipc.localhost/", false},
      {Profile::windows, "https://app.ovu.pro/", "http://x.custom.localhost/", false},
      // linux: the content base is orvek://localhost, registered schemes <s>://localhost.
      {Profile::linux, "https://app.ovu.pro/", "https://app.ovu.pro/x", true},
      {Profile::linux, "https://app.ovu.pro/", "orvek://localhost/index.html", true},
      {Profile::linux, "https://app.ovu.pro/", "http://orvek.localhost/", false},
      {Profile::linux, "https://app.ovu.pro/", "orvek://elsewhere/", false},
      {Profile::linux, "https://app.ovu.pro/", "custom://localhost/", true},
      {Profile::linux, "https://app.ovu.pro/", "ipc://localhost/", false},
      {Profile::linux, "", "orvek://localhost", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(platform::platform_name(c.profile)) + " " + std::string(c.frontend) +
                 " " + std::string(c.caller));
    // Only custom is handed in as a registered scheme; orvek is recognised without being listed.
    OriginClassifier classifier(c.profile, c.frontend, {"custom"});
    auto caller = parse_absolute_url(c.caller);
    ASSERT_TRUE(caller.has_value());
    auto origin = classifier.classify(*caller);
    EXPECT_EQ(origin.local, c.local);
    // The classifier hands back the caller's full address, path and query included, which a remote
    // grant's URL pattern is later matched against.
    EXPECT_EQ(origin.url.serialize(), caller->serialize());
  }
}

TEST(ResolveAccess, DenyFirstThenGrantsMatchingContextAndLabels) {
  // The first list holds window labels, the second web view labels, and a match in one of them is
  // enough. They are patterns: * matches every label used below, and side-? matches side-1.
  CommandGrant main_window = local_grant({"main"});
  CommandGrant any_window = local_grant({"*"});
  CommandGrant by_webview = local_grant({}, {"side-?"});
  CommandGrant remote = local_grant({"main"});
  // A remote grant is tied to addresses by its pattern; the local caller below is refused although
  // its window label matches.
  remote.context = CommandGrant::Context::remote;
  remote.remote_url_pattern = "https://partner.test/*";

  bridge::GrantMap allowed = {
      {"plugin:a|x", {main_window, by_webview, any_window}},
      {"plugin:a|remote", {remote}},
      {"plugin:a|denied", {any_window, remote}},
  };
  // No caller below has the label nobody, so the refusal of the denied command cannot come from a
  // label match.
  bridge::GrantMap denied = {{"plugin:a|denied", {local_grant({"nobody"})}}};
  bridge::AccessTables tables{allowed, denied, false};
  const bridge::CallerOrigin local{true, *parse_absolute_url("https://app.test/")};
  const bridge::CallerOrigin partner{false, *parse_absolute_url("https://partner.test/page")};
  const bridge::CallerOrigin stranger{false, *parse_absolute_url("https://other.test/page")};

  // by_webview drops out, since web view main does not match side-?; the other two come back in
  // table order.
  auto decision = bridge::resolve_access(tables, "plugin:a|x", "main", "main", local);
  ASSERT_TRUE(decision);
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(*decision, (std::vector<CommandGrant>{main_window, any_window}));
  // Now by_webview matches through the web view label, and main_window fails on the window label.
  decision = bridge::resolve_access(tables, "plugin:a|x", "other", "side-1", local);
  ASSERT_TRUE(decision);
  EXPECT_EQ(*decision, (std::vector<CommandGrant>{by_webview, any_window}));
  // All three grants for this command are local, so a remote caller gets nothing, whatever its
  // labels.
  EXPECT_FALSE(bridge::resolve_access(tables, "plugin:a|x", "main", "main", partner));

  EXPECT_TRUE(bridge::resolve_access(tables, "plugin:a|remote", "main", "main", partner));
  EXPECT_FALSE(bridge::resolve_access(tables, "plugin:a|remote", "main", "main", stranger));
  EXPECT_FALSE(bridge::resolve_access(tables, "plugin:a|remote", "main", "main", local));

  // A deny grant refuses whatever its labels: only its context counts, so the local deny
  // leaves the remote grant standing.
  EXPECT_FALSE(bridge::resolve_access(tables, "plugin:a|denied", "main", "main", local));
  decision = bridge::resolve_access(tables, "plugin:a|denied", "main", "main", partner);
  ASSERT_TRUE(decision);
  EXPECT_EQ(*decision, std::vector<CommandGrant>{remote});
  EXPECT_FALSE(bridge::resolve_access(tables, "plugin:a|missing", "main", "main", local));
}

// A group command starts with plugin: in exactly that case. The text up to the first | is the
// group and the text up to the next | is the name, so a third piece is dropped here.
TEST(SplitCommand, GroupAndNamePieces) {
  struct Case {
    std::string_view text;
    bool is_group;
    std::string_view group;
    std::string_view name;
  };
  // With no | the name is empty but the text still counts as a group command; without the prefix
  // both pieces stay empty.
  const Case cases[] = {
      {"plugin:window|title", true, "window", "title"},
      {"plugin:window", true, "window", ""},
      {"plugin:window|title|extra", true, "window", "title"},
      {"plugin:|x", true, "", "x"},
      {"Plugin:window|title", false, "", ""},
      {"greet", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    auto split = bridge::split_command(c.text);
    EXPECT_EQ(split.is_group, c.is_group);
    EXPECT_EQ(split.group, c.group);
    EXPECT_EQ(split.name, c.name);
  }
}

// The gate with the product's permission table: what each caller gets for each command.
TEST(DispatchGate, RefusalsWithTheProductTable) {
  const PermissionTable table = build_permission_table();
  // Every row expects an error, so its text shows where the call ended: "not allowed by ACL" means
  // the gate refused it, while "not found", "invalid args" or a missing header come from beyond
  // the gate.
  struct Case {
    Profile profile;
    std::string window;
    std::string origin;
    std::string command;
    std::string error;
  };
  // Must have no port or trailing slash, as the rows append /deep/page and :8443 to it.
  const std::string app = std::string(kFrontendOrigin);
  // The table's keys are whole command texts, so plugin:window|title|extra is looked up as itself,
  // not as window and title. Requests carry an empty argument object, which is why the granted
  // set_title then fails on its missing value.
  const std::vector<Case> cases = {
      // Granted: reaches the group, which checks the arguments or does not know the name.
      {Profile::windows, "main", app, "plugin:window|set_title",
       "invalid args `value` for command `set_title`: command set_title missing required key "
       "value"},
      {Profile::windows, "main", app, "plugin:window|activity_name",
       "Command activity_name not found"},
      {Profile::windows, "main", app + "/deep/page", "plugin:window|scene_identifier",
       "Command scene_identifier not found"},
      {Profile::linux, "main", "orvek://localhost", "plugin:window|scene_identifier",
       "Command scene_identifier not found"},
      {Profile::windows, "main", "http://orvek.localhost", "plugin:window|scene_identifier",
       "Command scene_identifier not found"},
      {Profile::windows, "main", app, "plugin:tray|new", "plugin tray not found"},
      // Not granted.
      {Profile::windows, "main", app, "plugin:window|set_size",
       "Command plugin:window|set_size not allowed by ACL"},
      {Profile::windows, "main", app, "plugin:window|start_dragging",
       "Command plugin:window|start_dragging not allowed by ACL"},
      {Profile::windows, "main", app, "plugin:window", "Command plugin:window not allowed by ACL"},
      {Profile::windows, "main", app, "plugin:window|title|extra",
       "Command plugin:window|title|extra not allowed by ACL"},
      {Profile::windows, "main", app, "plugin:__ORVEK_CHANNEL__|other",
       "Command plugin:__ORVEK_CHANNEL__|other not allowed by ACL"},
      // Only `main` holds grants.
      {Profile::windows, "Main", app, "plugin:window|title",
       "Command plugin:window|title not allowed by ACL"},
      {Profile::windows, "main2", app, "plugin:window|title",
       "Command plugin:window|title not allowed by ACL"},
      // Other origins, another port included, get nothing.
      {Profile::windows, "main", "https://elsewhere.test", "plugin:window|title",
       "Command plugin:window|title not allowed by ACL"},
      {Profile::windows, "main", app + ":8443", "plugin:window|title",
       "Command plugin:window|title not allowed by ACL"},
      {Profile::linux, "main", "http://orvek.localhost", "plugin:window|title",
       "Command plugin:window|title not allowed by ACL"},
      {Profile::windows, "main", "https://elsewhere.test", "greet",
       "Command greet not allowed by ACL"},
      // Application commands from local pages skip the table and are not found.
      {Profile::windows, "main", app, "greet", "Command greet not found"},
      {Profile::windows, "main", app, "Plugin:window|title",
       "Command Plugin:window|title not found"},
      {Profile::windows, "main2", app, "greet", "Command greet not found"},
      // The fetch command is open to every caller.
      {Profile::windows, "main", "https://elsewhere.test", "plugin:__ORVEK_CHANNEL__|fetch",
       "missing channel id header"},
      {Profile::windows, "other", app, "plugin:__ORVEK_CHANNEL__|fetch",
       "missing channel id header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window + " " + c.origin + " " + c.command);
    // A fresh harness for each row, as the profile is given at construction and windows opened for
    // one row must not remain for the next.
    Harness h(c.profile);
    h.allowed = table.allowed_table();
    h.denied = table.denied_table();
    auto& view = h.open(c.window, c.window);
    auto answer =
        read_answer(view.request("ipc", h.invoke_request(c.command, json::object(), c.origin)));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->response, "error");
    // The error body is a JSON string, so it is parsed before the comparison.
    EXPECT_EQ(json::parse(answer->body), c.error);
  }
}

// An application command from a local page skips the table unless the application has its own
// manifest. With one, greet needs a grant and is refused without it, where the table test above
// gets "Command greet not found".
TEST(DispatchGate, OwnManifestSendsApplicationCommandsThroughTheTable) {
  Harness h;
  h.has_own_manifest = true;
  auto& view = h.open();
  auto answer = read_answer(view.request("ipc", h.invoke_request("greet")));
  ASSERT_TRUE(answer);
  EXPECT_EQ(json::parse(answer->body), "Command greet not allowed by ACL");
}

// Checks what a permitted call passes on to the group: both labels, and only the grants that
// matched.
TEST(DispatchGate, HandsTheGroupItsCommandLabelsAndGrants) {
  Harness h;
  CommandGrant first = local_grant({"main"});
  CommandGrant second = local_grant({"ma*"});
  CommandGrant elsewhere = local_grant({"other"});
  // The grant for window other stands between the two that match main, so the check on last_access
  // proves both the filtering and the kept order.
  h.allowed["plugin:test|echo"] = {first, elsewhere, second};
  // Window and web view get different labels, so swapping them would show in the echoed answer.
  // The grants match on the window label.
  auto& view = h.open("main", "inner");
  // The command travels percent-encoded: %3A is the colon and %7C the bar, so it has to be decoded
  // before plugin:test|echo is found in the table.
  auto answer = read_answer(view.request("ipc", h.invoke_request("plugin%3Atest%7Cecho")));
  ASSERT_TRUE(answer);
  auto echoed = json::parse(answer->body);
  EXPECT_EQ(echoed["webview"], "inner");
  EXPECT_EQ(echoed["window"], "main");
  EXPECT_EQ(h.test->last_access, (std::vector<CommandGrant>{first, second}));

  // An unknown command of a known group.
  answer = read_answer(view.request("ipc", h.invoke_request("plugin%3Atest%7Cunknown")));
  ASSERT_TRUE(answer);
  EXPECT_EQ(json::parse(answer->body), "Command unknown not found");
}

}  // namespace
}  // namespace ovu::testing
