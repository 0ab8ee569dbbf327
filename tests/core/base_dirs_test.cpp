/*
 * Checks how numbered base directories become folder paths under the windows and linux profiles,
 * and how a JSON value becomes such a number. Fake directory sources supply the known folders,
 * user directories, environment variables and home that the resolver consults, and each test
 * changes a copy to make a lookup fail or win. A shared helper walks tables of number and expected
 * folder, with one marker text standing for failure. Both profiles run on any host because the
 * profile is passed as an argument.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "commands/path/base_dirs.hpp"
#include "platform/fake/fake_backend.hpp"

namespace ovu::platform {
namespace {

using fake::FakeDirectories;
using path::BaseDirectory;
using path::read_base_directory;
using path::resolve_base_directory;

// Last path component of the application's own folders, numbers 13 to 16, and the parent of the
// log folder, number 17.
constexpr std::string_view kIdentifier = "com.rozivuvo.vivazi.desktop";
// Serves both as the marker in the tables and as the exact error text the resolver must give.
constexpr const char* kUnknown = "unknown path";

// Home and XDG_DATA_HOME are filled with wrong paths on purpose: if the windows branch consulted
// them, a wrong path would show up in the results.
FakeDirectories windows_user() {
  auto d = FakeDirectories::typical(Profile::windows, "ana");
  // Only the linux profile may look at these.
  d.home = "/wrong/home";
  d.env_vars = {{"XDG_DATA_HOME", "/wrong/data"}};
  return d;
}

struct Expect {
  // The raw number is cast to the enum, so the tables pin the numeric values and not just the
  // enumerator names.
  int number;
  const char* folder;  // or kUnknown
};

// An ASSERT in here leaves only this helper: the remaining rows of that table are skipped, but the
// calling test goes on with its next statement. The number is streamed into each message because
// the reported source line is the same for every row.
void expect_folders(Profile profile, const DirectorySource& source,
                    std::initializer_list<Expect> cases) {
  for (const auto& c : cases) {
    const auto result =
        resolve_base_directory(profile, static_cast<BaseDirectory>(c.number), source, kIdentifier);
    // Going through string_view compares the characters. Two const char pointers would be compared
    // by address.
    if (std::string_view(c.folder) == kUnknown) {
      ASSERT_FALSE(result.ok()) << c.number << " gave " << *result;
      EXPECT_EQ(result.error(), kUnknown) << c.number;
    } else {
      ASSERT_TRUE(result.ok()) << c.number << ": " << result.error();
      EXPECT_EQ(*result, c.folder) << c.number;
    }
  }
}

TEST(BaseDirectoryWindows, EveryNumberNamesItsKnownFolder) {
  // Several numbers share a folder on windows: 3 and 4 both give Roaming, 2 and 5 both give Local.
  // So 13 and 14 coincide, as do 15 and 16, and the logs of 17 sit below Local. The temp folder
  // keeps the trailing separator its source reported. 19, 20 and 22 have no windows folder.
  expect_folders(Profile::windows, windows_user(),
                 {
                     {1, R"(C:\Users\ana\Music)"},
                     {2, R"(C:\Users\ana\AppData\Local)"},
                     {3, R"(C:\Users\ana\AppData\Roaming)"},
                     {4, R"(C:\Users\ana\AppData\Roaming)"},
                     {5, R"(C:\Users\ana\AppData\Local)"},
                     {6, R"(C:\Users\ana\Documents)"},
                     {7, R"(C:\Users\ana\Downloads)"},
                     {8, R"(C:\Users\ana\Pictures)"},
                     {9, R"(C:\Users\Public)"},
                     {10, R"(C:\Users\ana\Videos)"},
                     {11, R"(C:\Program Files\Ovu PRO)"},
                     {12, R"(C:\Users\ana\AppData\Local\Temp\)"},
                     {13, R"(C:\Users\ana\AppData\Roaming\com.rozivuvo.vivazi.desktop)"},
                     {14, R"(C:\Users\ana\AppData\Roaming\com.rozivuvo.vivazi.desktop)"},
                     {15, R"(C:\Users\ana\AppData\Local\com.rozivuvo.vivazi.desktop)"},
                     {16, R"(C:\Users\ana\AppData\Local\com.rozivuvo.vivazi.desktop)"},
                     {17, R"(C:\Users\ana\AppData\Local\com.rozivuvo.vivazi.desktop\logs)"},
                     {18, R"(C:\Users\ana\Desktop)"},
                     {19, kUnknown},
                     {20, kUnknown},
                     {21, R"(C:\Users\ana)"},
                     {22, kUnknown},
                     {23, R"(C:\Users\ana\AppData\Roaming\Microsoft\Windows\Templates)"},
                 });
}

TEST(BaseDirectoryWindows, FailedLookupsAreUnknownPaths) {
  auto d = windows_user();
  // One missing folder takes down everything derived from it: 2 and 5 directly, then 15, 16 and
  // 17, which are built on it. 14 is built on Roaming and still resolves.
  d.known_folders.erase("LocalAppData");
  d.known_folders["Music"] = "";  // an empty answer is no answer
  // Program folder and temp folder come from their own fields, not from the known folders, so they
  // are made to fail separately.
  d.executable.reset();
  d.temp.reset();
  expect_folders(Profile::windows, d,
                 {{2, kUnknown},
                  {5, kUnknown},
                  {15, kUnknown},
                  {16, kUnknown},
                  {17, kUnknown},
                  {1, kUnknown},
                  {11, kUnknown},
                  {12, kUnknown},
                  {14, R"(C:\Users\ana\AppData\Roaming\com.rozivuvo.vivazi.desktop)"}});

  // A folder reported with a trailing separator gets no second one.
  d.known_folders["RoamingAppData"] = R"(D:\)";
  // Joining adds a separator only where none is present: a drive root ending in a backslash is
  // followed directly by the identifier.
  expect_folders(Profile::windows, d, {{13, R"(D:\com.rozivuvo.vivazi.desktop)"}});
}

// The folder names differ from the usual ones, such as Docs and Dl, so a result can only match if
// it was read from user_dirs and not assembled from home and a default name.
FakeDirectories linux_user() {
  FakeDirectories d;
  d.home = "/home/ana";
  d.temp = "/tmp";
  d.executable = "/opt/ovu";
  d.user_dirs = {
      {"XDG_MUSIC_DIR", "/home/ana/Music"},     {"XDG_DOCUMENTS_DIR", "/home/ana/Docs"},
      {"XDG_DOWNLOAD_DIR", "/home/ana/Dl"},     {"XDG_PICTURES_DIR", "/home/ana/Pics"},
      {"XDG_PUBLICSHARE_DIR", "/home/ana/Pub"}, {"XDG_VIDEOS_DIR", "/home/ana/Vid"},
      {"XDG_DESKTOP_DIR", "/home/ana/Desk"},    {"XDG_TEMPLATES_DIR", "/home/ana/Tpl"},
  };
  // Only the windows profile may look at these.
  d.known_folders = {{"LocalAppData", R"(C:\wrong)"}};
  return d;
}

TEST(BaseDirectoryLinux, DefaultsBelowHomeWithoutXdgVariables) {
  // Unlike on windows, 13, 14 and 16 part ways here: configuration, data and cache each have their
  // own parent below home. 22 is unknown because the runtime directory has no default below home.
  expect_folders(Profile::linux, linux_user(),
                 {
                     {1, "/home/ana/Music"},
                     {2, "/home/ana/.cache"},
                     {3, "/home/ana/.config"},
                     {4, "/home/ana/.local/share"},
                     {5, "/home/ana/.local/share"},
                     {6, "/home/ana/Docs"},
                     {7, "/home/ana/Dl"},
                     {8, "/home/ana/Pics"},
                     {9, "/home/ana/Pub"},
                     {10, "/home/ana/Vid"},
                     {11, "/opt/ovu"},
                     {12, "/tmp"},
                     {13, "/home/ana/.config/com.rozivuvo.vivazi.desktop"},
                     {14, "/home/ana/.local/share/com.rozivuvo.vivazi.desktop"},
                     {15, "/home/ana/.local/share/com.rozivuvo.vivazi.desktop"},
                     {16, "/home/ana/.cache/com.rozivuvo.vivazi.desktop"},
                     {17, "/home/ana/.local/share/com.rozivuvo.vivazi.desktop/logs"},
                     {18, "/home/ana/Desk"},
                     {19, "/home/ana/.local/bin"},
                     {20, "/home/ana/.local/share/fonts"},
                     {21, "/home/ana"},
                     {22, kUnknown},
                     {23, "/home/ana/Tpl"},
                 });
}

TEST(BaseDirectoryLinux, XdgVariablesWinWhenAbsolute) {
  auto d = linux_user();
  // The configuration value ends in a slash to show both uses: 3 returns it unchanged, while 13
  // appends the identifier without doubling the slash.
  d.env_vars = {{"XDG_CACHE_HOME", "/c"},
                {"XDG_CONFIG_HOME", "/cfg/"},
                {"XDG_DATA_HOME", "/d"},
                {"XDG_BIN_HOME", "/b"},
                {"XDG_RUNTIME_DIR", "/r/1"}};
  // A variable also moves the folders derived from it: with the data directory at /d, the fonts
  // are at /d/fonts and the logs below /d as well.
  expect_folders(Profile::linux, d,
                 {{2, "/c"},
                  {3, "/cfg/"},
                  {4, "/d"},
                  {13, "/cfg/com.rozivuvo.vivazi.desktop"},
                  {15, "/d/com.rozivuvo.vivazi.desktop"},
                  {16, "/c/com.rozivuvo.vivazi.desktop"},
                  {17, "/d/com.rozivuvo.vivazi.desktop/logs"},
                  {19, "/b"},
                  {20, "/d/fonts"},
                  {22, "/r/1"}});

  // Empty and relative values are ignored, as if unset.
  d.env_vars = {{"XDG_CACHE_HOME", ""}, {"XDG_DATA_HOME", "rel/data"}, {"XDG_RUNTIME_DIR", "r"}};
  // Cache and data fall back to their defaults below home. The runtime directory has nothing to
  // fall back to, so a relative value leaves it unknown.
  expect_folders(Profile::linux, d,
                 {{2, "/home/ana/.cache"}, {5, "/home/ana/.local/share"}, {22, kUnknown}});
}

TEST(BaseDirectoryLinux, MissingUserDirsAndHomeAreUnknownPaths) {
  auto d = linux_user();
  d.user_dirs.clear();
  d.home.reset();
  // Executable and temp folder do not depend on home, so 11 and 12 still resolve when the rest
  // fails.
  expect_folders(Profile::linux, d,
                 {{1, kUnknown},
                  {6, kUnknown},
                  {18, kUnknown},
                  {23, kUnknown},
                  {2, kUnknown},
                  {15, kUnknown},
                  {21, kUnknown},
                  {11, "/opt/ovu"},
                  {12, "/tmp"}});
  // An absolute variable is enough without a home: 15 resolves from it, while 3 still needs home
  // because no configuration variable is set.
  d.env_vars = {{"XDG_DATA_HOME", "/d"}};
  expect_folders(Profile::linux, d, {{15, "/d/com.rozivuvo.vivazi.desktop"}, {3, kUnknown}});
}

TEST(ReadBaseDirectory, AcceptsOneToTwentyThreeOnly) {
  // The refusal lists each accepted number, so adding a directory means extending this text as
  // well as the tables.
  const std::string expected_list =
      ", expected one of: 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, "
      "21, 22, 23";
  struct Case {
    nlohmann::json value;
    std::string error;  // empty: accepted
  };
  // Whole numbers outside the range, including -1 and 65536, which do not fit a u16, are reported
  // as an invalid value with the list. The u16 wording appears only when the type is wrong, as for
  // 1.5 or "15".
  const Case cases[] = {
      {1, ""},
      {23, ""},
      {0, "invalid value: 0" + expected_list},
      {24, "invalid value: 24" + expected_list},
      {65536, "invalid value: 65536" + expected_list},
      {-1, "invalid value: -1" + expected_list},
      {1.5, "invalid type: floating point `1.5`, expected u16"},
      {"15", "invalid type: string \"15\", expected u16"},
      {nullptr, "invalid type: null, expected u16"},
      {nlohmann::json::array({15}), "invalid type: sequence, expected u16"},
  };
  for (const auto& c : cases) {
    const auto result = read_base_directory(c.value);
    if (c.error.empty()) {
      ASSERT_TRUE(result.ok()) << c.value;
      EXPECT_EQ(static_cast<int>(*result), c.value.get<int>());
    } else {
      ASSERT_FALSE(result.ok()) << c.value;
      EXPECT_EQ(result.error(), c.error);
    }
  }
  // The table's integers are stored by the JSON library as signed numbers, while a uint64_t is
  // stored as unsigned. These two lines cover that second form, with 2 to the power 40 checking
  // that a large value is printed whole and not cut to 16 bits.
  EXPECT_EQ(read_base_directory(std::uint64_t{17}).value(), BaseDirectory::AppLog);
  EXPECT_EQ(read_base_directory(std::uint64_t{1} << 40).error(),
            "invalid value: 1099511627776" + expected_list);
}

}  // namespace
}  // namespace ovu::platform
