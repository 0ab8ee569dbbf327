/*
 * Sends path commands through the fake web view's "ipc" request and checks the JSON answers, so
 * argument decoding, dispatch and error texts are tested together with the path rules. A test
 * builds a harness for a profile, adjusts folders or grants if it needs to, opens a view, and
 * hands a table of cases to the shared runner. The runner builds the request, reads the answer and
 * compares it either as a success value or as an error text. The Windows and Linux tables hold
 * some of the same inputs with different answers, which shows that the profile, not the machine
 * running the test, decides the rules.
 */
#include <gtest/gtest.h>

#include "bridge_harness.hpp"

namespace ovu::testing {
namespace {

// Filled by position in the tables, so the order of the fields matters. A non-empty `error`
// decides that the case must fail; `result` is then not looked at, and the tables put nullptr
// there.
struct PathCase {
  std::string command;
  json args;
  json result;        // the success value, or
  std::string error;  // the error text when not empty
};

// The group end to end: granted by the table, arguments from the body, results as JSON.
void run_cases(Harness& h, FakeWebView& view, const std::vector<PathCase>& cases) {
  // The ASSERT lines return from this function, so one missing answer or wrong status skips the
  // rest of the table, while an EXPECT mismatch lets the next case run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    // The prefix is "plugin:path|" percent-encoded, so "join" is requested as the command
    // plugin:path|join.
    auto answer =
        read_answer(view.request("ipc", h.invoke_request("plugin%3Apath%7C" + c.command, c.args)));
    ASSERT_TRUE(answer);
    // A failed command is answered with status 200 too; only the response kind, "ok" or "error",
    // tells the two apart.
    ASSERT_EQ(answer->status, 200);
    if (c.error.empty()) {
      EXPECT_EQ(answer->response, "ok") << answer->body;
      EXPECT_EQ(json::parse(answer->body), c.result);
    } else {
      EXPECT_EQ(answer->response, "error");
      // The error text arrives as a JSON string, so the body is parsed before comparing; comparing
      // it raw would trip over the quotes and escaped characters.
      EXPECT_EQ(json::parse(answer->body), c.error);
    }
  }
}

// The tail of the message for a directory number out of range. Both ends are tested: 0 in the
// Linux table and 24 in the Windows one.
const std::string kOneTo23 =
    "1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23";

TEST(PathGroup, WindowsProfileThroughTheEndpoint) {
  Harness h(Profile::windows);
  auto& view = h.open();
  const std::string local = R"(C:\Users\tester\AppData\Local\com.rozivuvo.vivazi.desktop)";
  // The directory cases fail in three distinct ways: 19 is a valid number with no folder on this
  // profile, 24 is refused while reading the arguments, and a missing key has its own text. A null
  // `path` counts as no path at all.
  run_cases(
      h, view,
      {
          {"resolve_directory", {{"directory", 15}}, local, ""},
          {"resolve_directory", {{"directory", 17}}, local + R"(\logs)", ""},
          {"resolve_directory",
           {{"directory", 11}, {"path", "../x"}},
           R"(C:\Program Files\Ovu PRO\_up_\x)",
           ""},
          {"resolve_directory",
           {{"directory", 14}, {"path", R"(C:\Windows)"}},
           R"(C:\Windows)",
           ""},
          {"resolve_directory", {{"directory", 15}, {"path", nullptr}}, local, ""},
          {"resolve_directory", {{"directory", 19}}, nullptr, "unknown path"},
          {"resolve_directory",
           {{"directory", 24}},
           nullptr,
           "invalid args `directory` for command `resolve_directory`: invalid value: 24, "
           "expected one of: " +
               kOneTo23},
          {"resolve_directory", json::object(), nullptr,
           "invalid args `directory` for command `resolve_directory`: command resolve_directory "
           "missing required key directory"},
          {"resolve", {{"paths", {R"(C:\tmp)", "..", "x"}}}, R"(C:\x)", ""},
          // Names that look like drives neither leave the resource folder nor make a relative
          // path a drive path; resolve always answers an absolute path.
          {"resolve_directory",
           {{"directory", 11}, {"path", R"(.\C:\Windows)"}},
           R"(C:\Program Files\Ovu PRO\C:\Windows)",
           ""},
          {"resolve_directory",
           {{"directory", 11}, {"path", R"(\\?\x\a/../../../..)"}},
           R"(C:\Program Files\Ovu PRO\_root_\a\_up_\_up_\_up_\_up_)",
           ""},
          {"normalize", {{"path", R"(.\C:\Windows)"}}, R"(.\C:\Windows)", ""},
          {"join", {{"paths", {".", "C:", "Windows"}}}, R"(.\C:\Windows)", ""},
          {"join", {{"paths", {"C:"}}}, "C:", ""},
          {"resolve", {{"paths", {"C:.."}}}, R"(C:\Users)", ""},
          {"resolve", {{"paths", {"D:x"}}}, R"(D:\x)", ""},
          {"join", {{"paths", {"a", "b/", "..", "c"}}}, R"(a\c)", ""},
          {"join", {{"paths", json::array()}}, ".", ""},
          {"join",
           {{"paths", "a"}},
           nullptr,
           "invalid args `paths` for command `join`: invalid type: string \"a\", expected a "
           "sequence"},
          {"normalize", {{"path", "a/./b/../c/"}}, "a\\c\\", ""},
          {"dirname", {{"path", "C:\\"}}, nullptr, "path does not have a parent"},
          {"extname", {{"path", "archive.tar.gz"}}, "gz", ""},
          {"basename", {{"path", R"(C:\dir\file.txt)"}, {"ext", ".txt"}}, "file", ""},
          {"basename", {{"path", R"(C:\dir\)"}}, "dir", ""},
          {"is_absolute", {{"path", R"(\\server\share\x)"}}, true, ""},
          {"is_absolute", {{"path", "C:x"}}, false, ""},
          {"is_absolute", json::object(), nullptr,
           "invalid args `path` for command `is_absolute`: command is_absolute missing required "
           "key path"},
      });
}

// Number 15 names a folder under .local/share here and one under AppData\Local on Windows.
TEST(PathGroup, LinuxProfileThroughTheEndpoint) {
  Harness h(Profile::linux);
  auto& view = h.open();
  run_cases(h, view,
            {
                {"resolve_directory",
                 {{"directory", 15}},
                 "/home/tester/.local/share/com.rozivuvo.vivazi.desktop",
                 ""},
                {"resolve_directory",
                 {{"directory", 0}},
                 nullptr,
                 "invalid args `directory` for command `resolve_directory`: invalid value: 0, "
                 "expected one of: " +
                     kOneTo23},
                {"resolve", {{"paths", {"x", "../y"}}}, "/home/tester/y", ""},
                {"join", {{"paths", {"a", "b/", "..", "c"}}}, "a/c", ""},
                {"is_absolute", {{"path", "/x"}}, true, ""},
                {"extname", {{"path", ".profile"}}, nullptr, "path does not have an extension"},
            });
}

// A folder from the system that is not UTF-8 cannot be answered as a JSON string.
TEST(PathGroup, NonUtf8ResultsFail) {
  // The byte E9 opens a multi-byte sequence in UTF-8, but the "s" after it cannot continue one, so
  // the folder name is invalid. The second case shows that the view still answers normally after
  // that failure.
  Harness h(Profile::windows);
  h.backend.fake_directories().known_folders["LocalAppData"] = "C:\\Users\\t\xE9st";
  auto& view = h.open();
  run_cases(
      h, view,
      {{"resolve_directory", {{"directory", 5}}, nullptr, "path contains invalid UTF-8 characters"},
       {"basename", {{"path", "ok"}}, "ok", ""}});
}

TEST(PathGroup, UnknownCommandIsNotFound) {
  Harness h;
  // Without this grant the request could be refused before dispatch; with it, the error checked is
  // the one for a name that has no command behind it. The key is the decoded form of the name that
  // the runner sends.
  h.allowed["plugin:path|nope"] = {local_grant({"main"})};
  auto& view = h.open();
  run_cases(h, view, {{"nope", json::object(), nullptr, "Command nope not found"}});
}

}  // namespace
}  // namespace ovu::testing
