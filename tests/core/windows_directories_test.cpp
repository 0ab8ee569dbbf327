/*
 * Asks the real Windows system, not a fake, for its folders, environment values and current
 * folder, and checks the shape and existence of what comes back. The last test passes the same
 * object to the base directory lookup and compares each answer with a path built from the known
 * folders. Results depend on the account running the tests, so expected paths are computed and not
 * written out. The current folder and the environment belong to the whole process, so the tests
 * that change them put them back or clear them.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "app/data_folder.hpp"
#include "commands/path/base_dirs.hpp"
#include "platform/win32/directories.hpp"
#include "platform/win32/wide.hpp"

namespace ovu::platform::win32 {
namespace {

// Needs a separator after the colon: `C:\` passes with its three characters, while `C:` and
// `C:name` depend on the drive's current folder and do not. The length check comes first so that
// the indexing stays inside the string.
bool is_absolute(const std::string& path) {
  const bool drive = path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
  // A search from the end that may start only at position 0 is a prefix test.
  const bool unc = path.rfind("\\\\", 0) == 0;
  return drive || unc;
}

bool is_folder(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(widen(path).c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, so the directory bit alone would report a missing
  // path as a folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

TEST(WindowsDirectories, KnownFoldersTheCoreAsksForAreAbsoluteAndExist) {
  const WindowsDirectories directories;
  for (const char* name : {"Desktop", "Documents", "Downloads", "LocalAppData", "Music", "Pictures",
                           "Profile", "Public", "RoamingAppData", "Templates", "Videos"}) {
    SCOPED_TRACE(name);
    const auto folder = directories.known_folder(name);
    ASSERT_TRUE(folder.has_value());
    EXPECT_TRUE(is_absolute(*folder)) << *folder;
    EXPECT_TRUE(is_folder(*folder)) << *folder;
  }
  // Two empty answers would compare equal as well, but the loop has already required "Profile" to
  // be present.
  EXPECT_EQ(directories.home_dir(), directories.known_folder("Profile"));
  // Only the names of the table, exactly.
  for (const char* name : {"", "music", "FOLDERID_Music", "Fonts", "Music "}) {
    EXPECT_FALSE(directories.known_folder(name).has_value()) << name;
  }
}

TEST(WindowsDirectories, TemporaryFolderKeepsTheSystemsTrailingSeparator) {
  const auto temp = WindowsDirectories().temp_dir();
  ASSERT_TRUE(temp.has_value());
  EXPECT_TRUE(is_absolute(*temp)) << *temp;
  // `CurrentFolder` below relies on this separator: it appends its folder name directly to the
  // temporary path.
  EXPECT_EQ(temp->back(), '\\');
  EXPECT_TRUE(is_folder(*temp)) << *temp;
}

TEST(WindowsDirectories, ExecutableFolderHoldsThisProgram) {
  const auto folder = WindowsDirectories().executable_dir();
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(is_absolute(*folder)) << *folder;
  // Without a trailing separator, unlike the temporary folder, so callers add their own as the
  // next line does.
  EXPECT_NE(folder->back(), '\\');
  // Ties the test to the name of the test program: renaming the executable makes this check fail.
  const DWORD attributes = ::GetFileAttributesW(widen(*folder + "\\ovu_core_tests.exe").c_str());
  EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES) << *folder;
}

// Restores the process's current folder whatever the test does.
class CurrentFolder : public testing::Test {
 protected:
  void SetUp() override { saved_ = std::filesystem::current_path(); }
  void TearDown() override {
    // Has to come before the removal, because Windows does not delete a folder that is still a
    // process's current one.
    std::filesystem::current_path(saved_);
    std::error_code ignored;
    // `made_` is still empty when a test stopped early. The overload with an error code does not
    // throw on failure, and `remove` deletes a folder only when it is empty.
    if (!made_.empty()) std::filesystem::remove(made_, ignored);
  }
  std::filesystem::path saved_;
  std::filesystem::path made_;
};

TEST_F(CurrentFolder, FollowsTheProcessAndComesBackAsUtf8) {
  const WindowsDirectories directories;
  const auto temp = directories.temp_dir();
  ASSERT_TRUE(temp.has_value());
  // Beyond the ANSI code page: only the wide functions and UTF-8 keep these characters.
  const std::string name =
      "ovu \xC3\xBC\xC3\xB1\xC3\xAF \xE5\x8C\x97 " + std::to_string(::GetCurrentProcessId());
  // Stored before the folder is created, so that `TearDown` knows what to remove. The process id
  // in the name keeps test programs running at the same time apart. The path is built from wide
  // text because a narrow string would be read in the ANSI code page.
  made_ = std::filesystem::path(widen(*temp + name));
  std::filesystem::create_directory(made_);
  std::filesystem::current_path(made_);
  const auto current = directories.current_dir();
  ASSERT_TRUE(current.ok()) << current.error();
  EXPECT_EQ(*current, narrow(made_.wstring()));
  EXPECT_NE(current->find(name), std::string::npos) << *current;
}

TEST(WindowsDirectories, EnvironmentValuesOfAnyLength) {
  const WindowsDirectories directories;
  // Far longer than MAX_PATH (260), so a reader with a fixed buffer of that size would fail or cut
  // it.
  const std::string long_value(5000, 'x');
  struct Case {
    const wchar_t* name;
    const wchar_t* set;  // null: removed
    std::optional<std::string> expected;
  };
  // A named variable, because the table keeps only the pointer from `c_str()` and the text must
  // outlive the loop.
  const std::wstring wide_long = widen(long_value);
  // Empty and unset have to stay apart: Windows returns length 0 for both, and only the last error
  // tells that a variable does not exist.
  const Case cases[] = {
      {L"OVU_TEST_UNICODE", L"\u00fc\u5317", std::string("\xC3\xBC\xE5\x8C\x97")},
      {L"OVU_TEST_LONG", wide_long.c_str(), long_value},
      {L"OVU_TEST_EMPTY", L"", std::string()},
      {L"OVU_TEST_UNSET", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    // Removing a variable that is not there may report failure, so the result counts only for rows
    // that set a value.
    ASSERT_TRUE(::SetEnvironmentVariableW(c.name, c.set) || c.set == nullptr);
    EXPECT_EQ(directories.env(narrow(c.name)), c.expected) << narrow(c.name);
    ::SetEnvironmentVariableW(c.name, nullptr);
  }
  EXPECT_FALSE(directories.env("").has_value());
  // The view is six characters long with a null inside. Passed on as a C string it would end at
  // "PATH" and wrongly find that variable.
  EXPECT_FALSE(directories.env(std::string_view("PATH\0X", 6)).has_value());
}

// The windows profile's base directories on Windows itself: each known folder's number names
// that folder, the application's own below it, and the data folder of the web view is the
// application's local data.
TEST(WindowsDirectories, BaseDirectoriesOfTheWindowsProfile) {
  using path::BaseDirectory;
  const WindowsDirectories directories;
  constexpr std::string_view kId = "com.rozivuvo.vivazi.desktop";
  // `value()` throws when the folder is missing, which fails the test instead of comparing against
  // an empty path.
  const auto known = [&](const char* name) { return directories.known_folder(name).value(); };
  const auto resolve = [&](BaseDirectory directory) {
    return path::resolve_base_directory(Profile::windows, directory, directories, kId);
  };
  const std::string local = known("LocalAppData");
  const std::string roaming = known("RoamingAppData");
  struct Case {
    BaseDirectory directory;
    std::string expected;
  };
  // The application's folders add the identifier as one level below the shared one, and the log
  // folder adds another: `AppLog` is local data, then the identifier, then `logs`. Configuration
  // and data are under the roaming folder, cache and logs under the local one. `Temp` is expected
  // with its trailing separator.
  const Case cases[] = {
      {BaseDirectory::Audio, known("Music")},
      {BaseDirectory::Cache, local},
      {BaseDirectory::Config, roaming},
      {BaseDirectory::Data, roaming},
      {BaseDirectory::LocalData, local},
      {BaseDirectory::Document, known("Documents")},
      {BaseDirectory::Download, known("Downloads")},
      {BaseDirectory::Picture, known("Pictures")},
      {BaseDirectory::Public, known("Public")},
      {BaseDirectory::Video, known("Videos")},
      {BaseDirectory::Resource, directories.executable_dir().value()},
      {BaseDirectory::Temp, directories.temp_dir().value()},
      {BaseDirectory::AppConfig, roaming + "\\" + std::string(kId)},
      {BaseDirectory::AppData, roaming + "\\" + std::string(kId)},
      {BaseDirectory::AppLocalData, local + "\\" + std::string(kId)},
      {BaseDirectory::AppCache, local + "\\" + std::string(kId)},
      {BaseDirectory::AppLog, local + "\\" + std::string(kId) + "\\logs"},
      {BaseDirectory::Desktop, known("Desktop")},
      {BaseDirectory::Home, known("Profile")},
      {BaseDirectory::Template, known("Templates")},
  };
  for (const auto& c : cases) {
    const auto folder = resolve(c.directory);
    // The enum is printed as its number, which is how a failing row is told from the others.
    ASSERT_TRUE(folder.ok()) << static_cast<int>(c.directory) << ": " << folder.error();
    EXPECT_EQ(*folder, c.expected) << static_cast<int>(c.directory);
  }
  // These have no folder in the windows profile and must give an error, not an empty or guessed
  // path.
  for (const auto directory :
       {BaseDirectory::Executable, BaseDirectory::Font, BaseDirectory::Runtime}) {
    const auto folder = resolve(directory);
    ASSERT_FALSE(folder.ok()) << static_cast<int>(directory);
    EXPECT_EQ(folder.error(), "unknown path");
  }
  EXPECT_EQ(web_view_data_folder(Profile::windows, std::nullopt, directories, kId),
            local + "\\" + std::string(kId));
}

}  // namespace
}  // namespace ovu::platform::win32
