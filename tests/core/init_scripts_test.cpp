#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/init_scripts.hpp"
#include "commands/event/event_group.hpp"
#include "commands/path/path_group.hpp"
#include "commands/window/window_group.hpp"

namespace ovu::bridge {
namespace {

using platform::Profile;

// Used where the key's content does not matter. The profile test passes its own key with a quote
// and a backslash to check escaping.
constexpr std::string_view kKey = "0123456789abcdefghij";

TEST(InitScripts, TemplateValuesEscapeBackslashAndQuoteOnly) {
  struct Case {
    nlohmann::json value;
    std::string expected;
  };
  const Case cases[] = {
      {"windows", R"(JSON.parse('"windows"'))"},
      {"\\", R"(JSON.parse('"\\\\"'))"},
      {"it's", R"(JSON.parse('"it\'s"'))"},
      {"say \"hi\"", R"(JSON.parse('"say \\"hi\\""'))"},
      {"", R"(JSON.parse('""'))"},
      // Both kinds, next to each other and in turns.
      {"'\\''\\\\x'", R"(JSON.parse('"\'\\\\\'\'\\\\\\\\x\'"'))"},
      {{{"pattern", "brownfield"}}, R"(JSON.parse('{"pattern":"brownfield"}'))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render_template_value(c.value), c.expected) << c.value.dump();
  }
}

// The search resumes after the inserted text. With "P" replaced by "PP", rescanning would find a
// new "P" each time and not end.
TEST(InitScripts, ReplaceAllReplacesEveryOccurrenceAndNeverItsOwnOutput) {
  EXPECT_EQ(replace_all("a_X_b_X_", "_X_", "-"), "a-b-");
  // A value that contains the placeholder must not be expanded again (or loop forever).
  EXPECT_EQ(replace_all("[P][P]", "P", "PP"), "[PP][PP]");
  // An empty search text leaves the input as it is; it would otherwise match at every position.
  EXPECT_EQ(replace_all("abc", "", "x"), "abc");
}

std::vector<std::string> group_scripts(Profile profile) {
  return {commands::path_page_script(profile), commands::event_page_script(),
          commands::drag_region_script(profile)};
}

// Returns the transport followed by the source of each list entry, so one loop can search whatever
// was rendered for the given settings.
std::vector<std::string> every_rendered_text(Profile profile, bool https, bool freeze) {
  SecurityConfig security;
  security.freeze_prototype = freeze;
  const std::string transport = render_invoke_transport(profile, kKey);
  auto list = build_init_script_list(profile, transport, "main", "main", https, security,
                                     group_scripts(profile));
  EXPECT_TRUE(list.ok());
  std::vector<std::string> texts{transport};
  for (const auto& entry : *list) {
    texts.push_back(entry.source);
  }
  return texts;
}

TEST(InitScripts, NoPlaceholderSurvivesRenderingInEitherProfile) {
  for (Profile profile : {Profile::windows, Profile::linux}) {
    for (bool https : {false, true}) {
      for (bool freeze : {false, true}) {
        for (const std::string& text : every_rendered_text(profile, https, freeze)) {
          // These are the openings of the placeholder names, so a leftover is caught whatever its
          // full name is.
          for (std::string_view marker : {"__TEMPLATE_", "__RAW_", "__FORMAT_"}) {
            EXPECT_EQ(text.find(marker), std::string::npos)
                << marker << " left in a " << platform::platform_name(profile) << " script:\n"
                << text;
          }
        }
      }
    }
  }
}

TEST(InitScripts, ProfileValuesAreRenderedWhereThePageReadsThem) {
  struct Case {
    Profile profile;
    std::string platform;
    std::string separators;
  };
  const Case cases[] = {
      {Profile::windows, R"(JSON.parse('"windows"'))",
       R"(sep: JSON.parse('"\\\\"'), delimiter: JSON.parse('";"'))"},
      {Profile::linux, R"(JSON.parse('"linux"'))",
       R"(sep: JSON.parse('"/"'), delimiter: JSON.parse('":"'))"},
  };
  for (const Case& c : cases) {
    // The key `k'y\` passes through both escaping layers: the quote gains one backslash and the
    // single backslash becomes four.
    const std::string transport = render_invoke_transport(c.profile, "k'y\\");
    EXPECT_NE(transport.find(c.platform), std::string::npos);
    EXPECT_NE(transport.find(R"(JSON.parse('"k\'y\\\\"'))"), std::string::npos);
    EXPECT_NE(transport.find(R"(JSON.parse('"plugin:__ORVEK_CHANNEL__|fetch"'))"),
              std::string::npos);
    // The encoder goes in as it is: a function expression.
    EXPECT_NE(transport.find("function processIpcMessage(message)"), std::string::npos);
    EXPECT_NE(commands::drag_region_script(c.profile).find(c.platform), std::string::npos);
    EXPECT_NE(commands::path_page_script(c.profile).find(c.separators), std::string::npos);

    for (bool https : {false, true}) {
      auto list = build_init_script_list(c.profile, transport, "main", "main", https, {}, {});
      ASSERT_TRUE(list.ok());
      // Entry 3 is the bundle. It comes before the group scripts, so its index holds with the
      // empty group list passed here.
      const std::string& bundle = (*list)[3].source;
      EXPECT_NE(bundle.find(c.platform), std::string::npos);
      const std::string scheme = render_template_value(https ? "https" : "http");
      EXPECT_NE(bundle.find("protocolScheme = " + scheme), std::string::npos) << scheme;
    }
  }
}

// The empty group script is there on purpose: it still gets its own wrapped entry, so positions
// follow the input list one to one.
TEST(InitScripts, ListHasFixedEntriesThenWrappedGroupScriptsInOrder) {
  const std::string transport = render_invoke_transport(Profile::windows, kKey);
  const std::vector<std::string> groups{"first();", "second();", ""};
  for (bool freeze : {false, true}) {
    SecurityConfig security;
    security.freeze_prototype = freeze;
    auto list = build_init_script_list(Profile::windows, transport, "main", "main", false, security,
                                       groups);
    ASSERT_TRUE(list.ok());
    ASSERT_EQ(list->size(), 5 + groups.size());
    for (const auto& entry : *list) {
      EXPECT_TRUE(entry.main_frame_only);
    }
    EXPECT_NE((*list)[0].source.find("'isOrvek'"), std::string::npos);
    EXPECT_EQ((*list)[1].source, transport);
    EXPECT_NE((*list)[2].source.find("'metadata'"), std::string::npos);

    // The bundle's parts run in this order; freezing, when on, comes before everything.
    const std::string& bundle = (*list)[3].source;
    const std::size_t freeze_at = bundle.find("Object.freeze(Object.prototype)");
    EXPECT_EQ(freeze_at != std::string::npos, freeze);
    // Each part must start after the one before. With freezing on, the first part is measured from
    // the freeze call, which puts that call ahead of them all.
    std::size_t previous = freeze ? freeze_at : 0;
    for (std::string_view part : {"'__ORVEK_PATTERN__', {", "'ipc', {", "'invoke', {",
                                  "'__internal_unstable_listeners_function_id__', {"}) {
      const std::size_t at = bundle.find(part);
      ASSERT_NE(at, std::string::npos) << part;
      EXPECT_GT(at, previous) << part;
      previous = at;
    }

    for (std::size_t i = 0; i < groups.size(); ++i) {
      EXPECT_EQ((*list)[4 + i].source, "(function () { " + groups[i] + " })();");
    }
    // The entry that fixes the members of `plugins` must stay last, behind the group scripts.
    EXPECT_NE(list->back().source.find("fixMembers(window.__ORVEK_INTERNALS__.plugins"),
              std::string::npos);
  }
}

// Labels are inserted as dumped JSON strings. The web view label gets a "view-" prefix so that
// swapped labels would fail. The last label looks like a placeholder and must come through as
// plain text rather than be filled in.
TEST(InitScripts, LabelsBecomeJsonStringLiterals) {
  const std::string labels[] = {
      "main", "a\"b", "back\\slash", "it's", "\xc3\xbcml\xc3\xa4ut", "__FORMAT_webview_label__"};
  for (const std::string& label : labels) {
    auto list = build_init_script_list(Profile::linux, "", label, "view-" + label, false, {}, {});
    ASSERT_TRUE(list.ok()) << label;
    const std::string& metadata = (*list)[2].source;
    const std::string window_literal = nlohmann::json(label).dump();
    const std::string webview_literal = nlohmann::json("view-" + label).dump();
    EXPECT_NE(
        metadata.find("'currentWindow', {\n    value: fixed('label', " + window_literal + ")"),
        std::string::npos)
        << metadata;
    EXPECT_NE(
        metadata.find("'currentWebview', {\n    value: fixed('label', " + webview_literal + ")"),
        std::string::npos)
        << metadata;
  }
}

// The byte 0xFF cannot occur in UTF-8, and nlohmann's dump() throws on such text by default. The
// list has to come back as an error with a message instead.
TEST(InitScripts, LabelThatIsNotTextFailsTheList) {
  auto list = build_init_script_list(Profile::linux, "", "ma\xffin", "main", false, {}, {});
  ASSERT_FALSE(list.ok());
  EXPECT_FALSE(list.error().empty());
}

}  // namespace
}  // namespace ovu::bridge
