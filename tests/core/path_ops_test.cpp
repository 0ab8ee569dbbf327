/*
 * Checks the path functions directly, without a web view, for both the Windows and the Linux
 * profile on whichever system runs the tests. Most tests walk a table of inputs and hand the
 * result to one helper that understands both answers and failures. The current directory and the
 * system folders are passed in as values, so nothing depends on the real file system. After the
 * tables, a generator builds random paths and checks general rules on them: resources stay inside
 * their folder, normalising twice changes nothing, resolved paths are absolute, and no drive or
 * share appears that the input did not bring.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "commands/path/path_ops.hpp"
#include "platform/fake/fake_backend.hpp"

namespace ovu::path {
namespace {

using platform::fake::FakeDirectories;

// Short names keep the tables below readable; the profile is the first value of most rows.
constexpr auto W = Profile::windows;
constexpr auto L = Profile::linux;
// Becomes the last folder of the per-application directories, as in
// AppData\Local\com.rozivuvo.vivazi.desktop.
constexpr std::string_view kIdentifier = "com.rozivuvo.vivazi.desktop";

const char* name(Profile p) {
  return p == W ? "windows" : "linux";
}

// `expected` is the answer, or the failure text after a leading "!".
void expect_text(const Result<std::string>& result, const std::string& expected,
                 const std::string& label) {
  // The marker means that an answer which really starts with "!" cannot be written as an
  // expectation here. The ASSERT lines leave only this helper, so the caller's loop still goes on
  // to its next case.
  if (expected.starts_with('!')) {
    // The dereference is evaluated only when the assertion fails, which is exactly when the result
    // does hold a value.
    ASSERT_FALSE(result.ok()) << label << " gave " << *result;
    EXPECT_EQ(result.error(), expected.substr(1)) << label;
  } else {
    ASSERT_TRUE(result.ok()) << label << ": " << result.error();
    EXPECT_EQ(*result, expected) << label;
  }
}

// Row for the functions that take a single path; `expected` follows the "!" convention of
// expect_text.
struct OneArg {
  Profile profile;
  std::string path;
  std::string expected;
};

TEST(PathNormalize, FoldsDotsAndKeepsTrailingSeparator) {
  const OneArg cases[] = {
      {W, "a/./b/../c/", R"(a\c\)"},
      {L, "a/./b/../c/", "a/c/"},
      {W, "", ""},
      {L, "", ""},
      {W, ".", "."},
      {L, ".", "."},
      {W, "..", ".."},
      {L, "..", ".."},
      {W, "a/..", ""},
      {L, "a/../", ""},
      {W, "./", ""},
      {W, R"(a\\b//c)", R"(a\b\c)"},
      {L, "a//b/./c", "a/b/c"},
      // A ".." that has nothing before it stays: dropping it would name another place.
      {W, "../a", R"(..\a)"},
      {L, "../../a/..", "../.."},
      {L, "../", "../"},
      {W, R"(C:..\a)", R"(C:..\a)"},
      // At a root there is nothing above.
      {W, R"(C:\..\a)", R"(C:\a)"},
      {L, "/../a", "/a"},
      {W, R"(\..)", R"(\)"},
      // Roots and prefixes as written; a root that is also the trailing separator stays single.
      {W, R"(C:\)", R"(C:\)"},
      {W, "C:/", R"(C:\)"},
      {L, "/", "/"},
      {W, R"(C:/x/y/)", R"(C:\x\y\)"},
      {W, R"(\\server\share\a\..\b)", R"(\\server\share\b)"},
      {W, R"(\\server\share)", R"(\\server\share)"},
      // A drive without root stays relative to that drive.
      {W, "C:a/b", R"(C:a\b)"},
      {W, "C:", "C:"},
      // Verbatim: "/" is an ordinary character; the prefix goes when the path means the same
      // without it.
      {W, R"(\\?\C:\a\.\b\..\c)", R"(C:\a\c)"},
      {W, R"(\\?\C:\a/b)", R"(\\?\C:\a/b)"},
      {W, R"(\\?\C:\con\x)", R"(\\?\C:\con\x)"},
      {W, R"(\\?\C:\lpt1.txt)", R"(\\?\C:\lpt1.txt)"},
      {W, R"(\\?\C:\dots.)", R"(\\?\C:\dots.)"},
      {W, R"(\\?\UNC\server\share\a)", R"(\\?\UNC\server\share\a)"},
      {W, "\\\\?\\C:\\" + std::string(300, 'x'), "\\\\?\\C:\\" + std::string(300, 'x')},
      // Backslashes are names on linux.
      {L, R"(a\..\b)", R"(a\..\b)"},
  };
  for (const auto& c : cases) {
    expect_text(normalize(c.profile, c.path), c.expected,
                std::string(name(c.profile)) + " normalize " + c.path);
  }
}

// Joining puts the separator between the parts and then normalises, with one difference: where
// normalize would answer an empty text, join answers ".". So {"a", ".."} gives "." although
// normalize("a/..") gives "".
TEST(PathJoin, JoinsWithTheProfileSeparatorAndNormalises) {
  struct Case {
    Profile profile;
    std::vector<std::string> paths;
    std::string expected;
  };
  const Case cases[] = {
      {W, {"a", "b/", "..", "c"}, R"(a\c)"},
      {L, {"a", "b/", "..", "c"}, "a/c"},
      {W, {}, "."},
      {L, {}, "."},
      {W, {"a", ".."}, "."},
      {W, {"C:\\", "Users", "ana"}, R"(C:\Users\ana)"},
      {L, {"/usr", "lib/", "x"}, "/usr/lib/x"},
      // A later absolute part does not restart the path.
      {W, {"a", R"(\b)"}, R"(a\b)"},
      {L, {"a", "/b"}, "a/b"},
      {W, {"..", "a"}, R"(..\a)"},
      // Empty parts add nothing; they do not turn the result into a rooted path.
      {W, {"", "a"}, "a"},
      {L, {"", "a", "", "b"}, "a/b"},
      {L, {""}, "."},
      {W, {R"(\\?\C:\a)", "b"}, R"(C:\a\b)"},
  };
  for (const auto& c : cases) {
    std::string label = std::string(name(c.profile)) + " join";
    // The brackets make empty parts and the borders between parts visible in a failure message.
    for (const auto& p : c.paths) label += " [" + p + "]";
    expect_text(join(c.profile, c.paths), c.expected, label);
  }
}

// Unlike join, an absolute part replaces what came before it, and the answer carries no trailing
// separator unless it is a root. For example, D:\work with "a/b" and "../c" passes through
// D:\work\a\b\..\c and ends as D:\work\a\c. Climbing past the root stays at the root, and for a
// share the root includes the share name.
TEST(PathResolve, AppendsToTheCurrentDirectoryAsAnAbsolutePath) {
  struct Case {
    Profile profile;
    std::string cwd;
    std::vector<std::string> paths;
    std::string expected;
  };
  const Case cases[] = {
      {W, R"(D:\work)", {R"(C:\tmp)", "..", "x"}, R"(C:\x)"},
      {L, "/work", {"/tmp", "..", "x"}, "/x"},
      {W, R"(D:\work)", {}, R"(D:\work)"},
      {L, "/work/", {}, "/work"},
      {W, R"(D:\work)", {"a/b", "../c"}, R"(D:\work\a\c)"},
      {L, "/work", {"a", "../../../.."}, "/"},
      {W, R"(C:\a)", {"..", "..", ".."}, R"(C:\)"},
      // A rooted part keeps only the drive of what came before.
      {W, R"(D:\work)", {R"(\x)", "y"}, R"(D:\x\y)"},
      {W, R"(\\srv\share\dir)", {R"(\x)"}, R"(\\srv\share\x)"},
      {W, R"(\\srv\share\dir)", {"..", "..", "x"}, R"(\\srv\share\x)"},
      {W, R"(\\?\C:\work)", {"x"}, R"(C:\work\x)"},
      {W, R"(C:\work)", {"a/./b/"}, R"(C:\work\a\b)"},
  };
  for (const auto& c : cases) {
    std::string label = std::string(name(c.profile)) + " resolve from " + c.cwd;
    for (const auto& p : c.paths) label += " [" + p + "]";
    expect_text(resolve(c.profile, c.paths, c.cwd), c.expected, label);
  }
  // An unreadable current directory fails the call even though "/abs" would not need it on Linux.
  // The system's own text is kept after the fixed prefix.
  for (const auto p : {W, L}) {
    expect_text(resolve(p, {"/abs"}, Error{"No such file or directory (os error 2)"}),
                "!failed to read current dir: No such file or directory (os error 2)", name(p));
  }
}

// The last component is cut off the text without folding or changing separators: "C:/dir//file/"
// gives "C:/dir" and "a/.." gives "a". A single name has the empty text as its parent, which is a
// success; only an empty path, a bare prefix or a root fails.
TEST(PathDirname, RemovesTheLastComponentAsWritten) {
  const std::string no_parent = "!path does not have a parent";
  const OneArg cases[] = {
      {W, "name", ""},
      {L, "name", ""},
      {W, R"(C:\)", no_parent},
      {L, "/", no_parent},
      {W, "", no_parent},
      {L, "", no_parent},
      {W, "C:", no_parent},
      {W, R"(\\server\share\)", no_parent},
      {W, R"(C:\dir\file.txt)", R"(C:\dir)"},
      {W, "C:/dir//file/", "C:/dir"},
      {W, R"(C:\file)", R"(C:\)"},
      {W, R"(\file)", R"(\)"},
      {W, "C:file", "C:"},
      {W, R"(\\server\share\x)", R"(\\server\share\)"},
      {W, R"(\\?\C:\a\b)", R"(C:\a)"},
      {L, "/a/b/", "/a"},
      {L, "/a", "/"},
      {L, "a/./b", "a"},
      {L, "a/b/.", "a"},
      {L, "./a", "."},
      {L, "a/..", "a"},
      {L, R"(a\b)", ""},
  };
  for (const auto& c : cases) {
    expect_text(dirname(c.profile, c.path), c.expected,
                std::string(name(c.profile)) + " dirname " + c.path);
  }
}

// A dot at the start of a name begins no extension, so ".profile" has none, while "..x" has "x"
// because its last dot is not the first character. "name." succeeds with an empty extension, which
// differs from the failure for "name". A final "." component is skipped, but a final ".." is the
// last component and has no extension.
TEST(PathExtname, TextAfterTheLastDotOfTheLastName) {
  const std::string none = "!path does not have an extension";
  const OneArg cases[] = {
      {W, "archive.tar.gz", "gz"},
      {L, "archive.tar.gz", "gz"},
      {W, ".profile", none},
      {L, "/home/.profile", none},
      {W, "name.", ""},
      {L, "name.", ""},
      {W, "name", none},
      {W, R"(C:\dir.d\name)", none},
      {L, "dir.d/", "d"},
      {L, "..", none},
      {W, R"(a.b\..)", none},
      {L, "a.b/.", "b"},
      {L, "..x", "x"},
      {W, "", none},
      {W, R"(C:\)", none},
  };
  for (const auto& c : cases) {
    expect_text(extname(c.profile, c.path), c.expected,
                std::string(name(c.profile)) + " extname " + c.path);
  }
}

// The suffix is compared as plain text and needs no dot: removing "txt" from file.txt leaves
// "file.". A suffix that does not match is ignored, and one equal to the whole name leaves an
// empty success.
TEST(PathBasename, LastNameWithOptionalSuffixRemoved) {
  struct Case {
    Profile profile;
    std::string path;
    // Absent and empty are separate inputs, but both leave the name whole.
    std::optional<std::string> ext;
    std::string expected;
  };
  const std::string none = "!path does not have a basename";
  const Case cases[] = {
      {W, R"(C:\dir\file.txt)", ".txt", "file"},
      {W, R"(C:\dir\file.txt)", "txt", "file."},
      {W, R"(C:\dir\file.txt)", ".md", "file.txt"},
      {W, R"(C:\dir\file.txt)", std::nullopt, "file.txt"},
      {W, R"(C:\dir\)", std::nullopt, "dir"},
      {W, "C:/dir/sub", std::nullopt, "sub"},
      {L, "/dir/file.txt", ".txt", "file"},
      {L, "/dir/", std::nullopt, "dir"},
      {L, "file.txt", "file.txt", ""},
      {L, "file", "", "file"},
      {W, R"(C:\dir\..)", std::nullopt, none},
      {L, "a/..", std::nullopt, none},
      {W, R"(C:\)", std::nullopt, none},
      {L, "/", std::nullopt, none},
      {L, "", std::nullopt, none},
      {L, ".", std::nullopt, none},
      {L, R"(a\b)", std::nullopt, R"(a\b)"},
  };
  for (const auto& c : cases) {
    expect_text(
        basename(c.profile, c.path, c.ext), c.expected,
        std::string(name(c.profile)) + " basename " + c.path + " ext " + c.ext.value_or("(none)"));
  }
}

// On Windows a root alone (\x) or a drive alone (C:) is not enough, since the first lacks a drive
// and the second depends on that drive's current folder. Shares and verbatim or device prefixes
// count as absolute even without a following root, but \\server with no share does not.
TEST(PathIsAbsolute, NeedsPrefixAndRootOnWindowsAndASlashOnLinux) {
  struct Case {
    Profile profile;
    std::string path;
    bool absolute;
  };
  const Case cases[] = {
      {W, R"(C:\x)", true},
      {W, "C:/x", true},
      {W, R"(\x)", false},
      {W, "/x", false},
      {W, "C:x", false},
      {W, "C:", false},
      {W, R"(\\server\share\x)", true},
      {W, R"(\\server\share)", true},
      {W, R"(\\server)", false},
      {W, R"(\\?\C:)", true},
      {W, R"(\\?\C:\x)", true},
      {W, R"(\\.\COM1)", true},
      {W, "x", false},
      {W, "", false},
      {L, "/x", true},
      {L, "/", true},
      {L, "x", false},
      {L, R"(C:\x)", false},
      {L, R"(\x)", false},
      {L, "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_absolute(c.profile, c.path), c.absolute) << name(c.profile) << " " << c.path;
  }
}

// For ordinary folders the path is added as written, so "../.." stays in the answer, and an
// absolute path replaces the folder. For Resource the path is rewritten instead: ".." becomes
// _up_, a root becomes _root_, and a drive or share prefix is dropped. C:\x\..\y thus turns into
// _root_\x\_up_\y below the resource folder.
TEST(PathResolveDirectory, BaseFolderWithPathAppended) {
  struct Case {
    Profile profile;
    BaseDirectory directory;
    std::optional<std::string> path;
    std::string expected;
  };
  const auto windows = FakeDirectories::typical(W);
  auto linux_dirs = FakeDirectories::typical(L);
  // The Linux Resource rows expect their answers below this folder.
  linux_dirs.executable = "/opt/ovu";
  const Case cases[] = {
      {W, BaseDirectory::AppLocalData, std::nullopt,
       R"(C:\Users\tester\AppData\Local\com.rozivuvo.vivazi.desktop)"},
      {W, BaseDirectory::AppLog, std::nullopt,
       R"(C:\Users\tester\AppData\Local\com.rozivuvo.vivazi.desktop\logs)"},
      {W, BaseDirectory::AppData, "x/y.json",
       R"(C:\Users\tester\AppData\Roaming\com.rozivuvo.vivazi.desktop\x/y.json)"},
      {W, BaseDirectory::AppData, R"(C:\Windows)", R"(C:\Windows)"},
      {W, BaseDirectory::Home, R"(\x)", R"(C:\x)"},
      {W, BaseDirectory::Home, "../..", R"(C:\Users\tester\../..)"},
      {W, BaseDirectory::Executable, std::nullopt, "!unknown path"},
      {W, BaseDirectory::Executable, "x", "!unknown path"},
      {L, BaseDirectory::AppData, "a", "/home/tester/.local/share/com.rozivuvo.vivazi.desktop/a"},
      {L, BaseDirectory::Home, "/etc", "/etc"},
      {L, BaseDirectory::Runtime, std::nullopt, "!unknown path"},
      // Resources are confined to the resource folder.
      {W, BaseDirectory::Resource, "../x", R"(C:\Program Files\Ovu PRO\_up_\x)"},
      {W, BaseDirectory::Resource, R"(\x)", R"(C:\Program Files\Ovu PRO\_root_\x)"},
      {W, BaseDirectory::Resource, R"(C:\x\..\y)", R"(C:\Program Files\Ovu PRO\_root_\x\_up_\y)"},
      {W, BaseDirectory::Resource, R"(D:x)", R"(C:\Program Files\Ovu PRO\x)"},
      {W, BaseDirectory::Resource, R"(\\server\share\x)", R"(C:\Program Files\Ovu PRO\_root_\x)"},
      {W, BaseDirectory::Resource, "./icons/./a.png", R"(C:\Program Files\Ovu PRO\icons\a.png)"},
      {L, BaseDirectory::Resource, "../x", "/opt/ovu/_up_/x"},
      {L, BaseDirectory::Resource, "/etc/passwd", "/opt/ovu/_root_/etc/passwd"},
      {L, BaseDirectory::Resource, R"(..\x)", R"(/opt/ovu/..\x)"},
  };
  for (const auto& c : cases) {
    // The folder source must match the profile of the row, as the two sets use different path
    // syntax.
    const auto& source = c.profile == W ? windows : linux_dirs;
    expect_text(resolve_directory(c.profile, c.directory, c.path, source, kIdentifier), c.expected,
                std::string(name(c.profile)) + " " + std::to_string(static_cast<int>(c.directory)) +
                    " " + c.path.value_or("(none)"));
  }
}

// A name that looks like a drive, or a verbatim name holding "/", must not take a path out of
// its base or turn a relative path into a drive path.
TEST(PathDriveLookingNames, StayNamesInsideTheirBase) {
  const auto dirs = FakeDirectories::typical(W);
  const std::string res = R"(C:\Program Files\Ovu PRO)";
  // Only the first prefix is dropped; what follows is a name even if it looks like a drive. In
  // C:C:\Windows\System32 the first "C:" goes and the second stays as a folder name. "c:" leaves
  // nothing to add, so the answer is the folder with a separator after it. In the verbatim row,
  // "/" still splits the rest into parts, so the four ".." each become _up_ rather than slipping
  // through inside one name.
  const OneArg resource[] = {
      {W, R"(.\C:\Windows)", res + R"(\C:\Windows)"},
      {W, R"(C:C:\Windows\System32)", res + R"(\C:\Windows\System32)"},
      {W, "./D:/secret", res + R"(\D:\secret)"},
      {W, "c:", res + "\\"},
      {W, R"(\\?\x\a/../../../..)", res + R"(\_root_\a\_up_\_up_\_up_\_up_)"},
      {W, R"(\\?\C:\a/./b//c)", res + R"(\_root_\a\b\c)"},
      {W, R"(\\?\UNC\srv\share\..\x)", res + R"(\_root_\_up_\x)"},
  };
  for (const auto& c : resource) {
    expect_text(resolve_directory(W, BaseDirectory::Resource, c.path, dirs, kIdentifier),
                c.expected, "resource " + c.path);
  }
  // Folding can bring a drive-looking name to the front: "a/../C:/x/" would become C:\x\, a real
  // drive path. A leading ".\" prevents that on Windows; Linux has no drives, so there "./C:/x"
  // simply becomes "C:/x".
  const OneArg normalized[] = {
      {W, R"(.\C:\Windows)", R"(.\C:\Windows)"},
      {W, "./C:", R"(.\C:)"},
      {W, "a/../C:/x/", R"(.\C:\x\)"},
      {W, R"(..\C:)", R"(..\C:)"},
      {W, R"(C:C:\x)", R"(C:C:\x)"},
      {L, "./C:/x", "C:/x"},
  };
  for (const auto& c : normalized) {
    expect_text(normalize(c.profile, c.path), c.expected,
                std::string(name(c.profile)) + " normalize " + c.path);
  }
  struct Joined {
    std::vector<std::string> paths;
    std::string expected;
  };
  // No separator is put after a leading bare drive, because "C:" and "x" must give C:x, relative
  // to the drive, and not C:\x. When the first part is a lone separator, a following \\srv\share
  // collapses to \srv\share and so does not become a share.
  const Joined joined[] = {
      {{"C:"}, "C:"},
      {{"C:", "x"}, "C:x"},
      {{"C:", "..", "x"}, R"(C:..\x)"},
      {{"C:", R"(\x)"}, R"(C:\x)"},
      {{"C:/", "x"}, R"(C:\x)"},
      {{".", "C:", "Windows"}, R"(.\C:\Windows)"},
      {{"a", "..", "D:"}, R"(.\D:)"},
      // Only the first part can bring a share.
      {{"\\", R"(\\srv\share)"}, R"(\srv\share)"},
      {{"/", "", "//srv/share", "x"}, R"(\srv\share\x)"},
      {{R"(\\srv)", "share", "x"}, R"(\\srv\share\x)"},
  };
  for (const auto& c : joined) {
    std::string label = "join";
    for (const auto& p : c.paths) label += " [" + p + "]";
    expect_text(join(W, c.paths), c.expected, label);
  }
  // "D:x" is x in drive D's current folder: the current directory when it is on D, else (its
  // folder unknown) D's root.
  struct Resolved {
    std::string cwd;
    std::vector<std::string> paths;
    std::string expected;
  };
  // Drive letters are compared without regard to case, and the current directory's spelling is
  // kept: "d:x" from \\?\D:\work gives D:\work\x. In C:C:x from D:\work, the first "C:" selects
  // the root of C and the rest is a name, giving C:\C:x.
  const Resolved resolved[] = {
      {R"(D:\work)", {"C:", "x"}, R"(C:\x)"},     {R"(C:\work)", {"C:", "x"}, R"(C:\work\x)"},
      {R"(D:\work)", {"C:.."}, R"(C:\)"},         {R"(C:\a\b)", {"c:.."}, R"(C:\a)"},
      {R"(D:\work)", {"D:x"}, R"(D:\work\x)"},    {R"(\\?\D:\work)", {"d:x"}, R"(D:\work\x)"},
      {R"(\\srv\share\dir)", {"D:x"}, R"(D:\x)"}, {R"(D:\work)", {"C:"}, R"(C:\)"},
      {R"(D:\work)", {"C:C:x"}, R"(C:\C:x)"},
  };
  for (const auto& c : resolved) {
    std::string label = "resolve from " + c.cwd;
    for (const auto& p : c.paths) label += " [" + p + "]";
    expect_text(resolve(W, c.paths, c.cwd), c.expected, label);
  }
}

// Random paths built from the pieces that matter to the rules (prefixes, separators, dots,
// drive-looking names).
class PathMaker {
 public:
  explicit PathMaker(Profile profile) : profile_(profile) {}

  std::string path() {
    // The pieces are glued without separators, so prefixes come up both whole and broken: "C:"
    // next to "C:", or "\\" next to "?". "con" and "x." are names that make a verbatim prefix
    // necessary.
    static const std::vector<std::string> windows_pieces = {
        "a", "b c", "..", ".",   "C:",      "d:",      "\\",  "/",   R"(\\)", "//",
        ":", "?",   "x.", "con", R"(\\?\)", R"(\\.\)", "UNC", "...", "_up_",  "srv"};
    // The backslash and "C:" are included because both must be treated as ordinary name text on
    // Linux.
    static const std::vector<std::string> linux_pieces = {"a",  "b c", "..",  ".",  "/",   "//",
                                                          "\\", "C:",  "...", "x.", "_up_"};
    const auto& pieces = profile_ == W ? windows_pieces : linux_pieces;
    std::string out;
    // Zero is allowed, so the empty path is generated as well.
    const auto count = std::uniform_int_distribution<int>(0, 8)(random_);
    for (int i = 0; i < count; ++i) {
      out += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random_)];
    }
    return out;
  }

  std::vector<std::string> paths() {
    // Between none and four parts; a part can itself be empty, which join and resolve must accept.
    std::vector<std::string> out(std::uniform_int_distribution<std::size_t>(0, 4)(random_));
    for (auto& p : out) p = path();
    return out;
  }

 private:
  Profile profile_;
  // The fixed seed repeats the same paths on each run with the same standard library. One engine
  // feeds path() and paths(), so adding or removing a draw changes everything generated after it.
  std::mt19937 random_{20261215};
};

// Whether `path` is `base` or lies below it with no part that could climb out or mean "here".
bool inside(Profile profile, const std::string& path, const std::string& base) {
  // Purely a comparison of text: `base` must not be empty, and a difference in letter case counts
  // as outside.
  if (path == base) return true;
  if (!path.starts_with(base)) return false;
  std::string_view tail = std::string_view(path).substr(base.size());
  const auto separator = [&](char c) { return c == '/' || (profile == W && c == '\\'); };
  if (!separator(base.back())) {
    if (tail.empty() || !separator(tail.front())) return false;
    tail.remove_prefix(1);
  }
  // The base followed by a single separator is accepted, which is what a resource path of "c:"
  // gives.
  if (tail.empty()) return true;
  std::size_t start = 0;
  // The loop includes the position just past the end so that a trailing separator shows up as an
  // empty part: for the tail "a/" the second round starts at 2, finds nothing and answers false.
  // For "a" the start moves to 2, beyond the size of 1, and the loop ends.
  while (start <= tail.size()) {
    std::size_t end = start;
    while (end < tail.size() && !separator(tail[end])) ++end;
    const auto part = tail.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// Deliberately broad test for text that could be read as a drive or share: two separators of
// either kind, or a letter and a colon. It looks only at the first two characters, so C:x counts
// as well as C:\x.
bool starts_with_prefix(std::string_view path) {
  const auto separator = [](char c) { return c == '/' || c == '\\'; };
  if (path.size() < 2) return false;
  if (separator(path[0]) && separator(path[1])) return true;
  const bool letter = (path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z');
  return letter && path[1] == ':';
}

TEST(PathProperties, HoldForGeneratedPathsInBothProfiles) {
  for (const auto profile : {W, L}) {
    SCOPED_TRACE(name(profile));
    PathMaker maker(profile);
    struct Base {
      std::string folder;
      std::string cwd;
    };
    // Folder and current directory are combined so that drive, share, verbatim and bare-root forms
    // occur on both sides. The index modulo the size spreads the 4000 rounds evenly, 1000 for each
    // of the four Windows pairs and 2000 for each of the two Linux ones.
    const std::vector<Base> bases =
        profile == W ? std::vector<Base>{{R"(C:\Program Files\Ovu PRO)", R"(C:\work)"},
                                         {R"(\\srv\share\Ovu)", R"(D:\)"},
                                         {R"(\\?\C:\Ovu)", R"(\\?\D:\work)"},
                                         {R"(C:\)", R"(\\srv\share\dir)"}}
                     : std::vector<Base>{{"/opt/ovu", "/work"}, {"/", "/"}};
    for (int i = 0; i < 4000; ++i) {
      const std::string path = maker.path();
      const auto& base = bases[static_cast<std::size_t>(i) % bases.size()];
      auto dirs = FakeDirectories::typical(profile);
      // Makes the base folder under test the resource folder.
      dirs.executable = base.folder;

      const auto confined =
          resolve_directory(profile, BaseDirectory::Resource, path, dirs, kIdentifier);
      ASSERT_TRUE(confined.ok()) << path;
      EXPECT_TRUE(inside(profile, *confined, base.folder)) << path << " gave " << *confined;
      if (!base.folder.starts_with(R"(\\?\)")) {
        // Resolving the confined path once more must not lead out of the folder. The folder is
        // resolved in the same way before comparing, so both sides have the same form.
        const auto again = resolve(profile, {*confined}, base.cwd);
        ASSERT_TRUE(again.ok()) << path;
        EXPECT_TRUE(again->starts_with(*resolve(profile, {base.folder}, base.cwd)))
            << path << " gave " << *confined << ", resolved " << *again;
      }

      const auto once = normalize(profile, path);
      ASSERT_TRUE(once.ok()) << path;
      // The output must be a fixed point: a second pass that still changed something would mean
      // the first had left parts to fold, or had produced text that reads differently.
      ASSERT_EQ(normalize(profile, *once).value(), *once) << path;
      // Only inputs without a prefix are checked, since one that starts with a drive or share may
      // rightly keep it.
      if (profile == W && !starts_with_prefix(path)) {
        EXPECT_FALSE(starts_with_prefix(*once)) << path << " gave " << *once;
      }

      const auto parts = maker.paths();
      std::string label;
      for (const auto& p : parts) label += " [" + p + "]";
      const auto resolved = resolve(profile, parts, base.cwd);
      ASSERT_TRUE(resolved.ok()) << label;
      // Holds for any parts, even none, because the current directories above are all absolute.
      EXPECT_TRUE(is_absolute(profile, *resolved)) << label << " gave " << *resolved;
      EXPECT_EQ(normalize(profile, *resolved).value(), *resolved) << label;

      const auto joined = join(profile, parts);
      ASSERT_TRUE(joined.ok()) << label;
      EXPECT_EQ(normalize(profile, *joined).value(), *joined) << label;
      // Empty parts add nothing to a join, so the first non-empty one decides whether the result
      // may start with a drive or share. If there is none, the result is "." and must not have a
      // prefix either.
      const auto first =
          std::find_if(parts.begin(), parts.end(), [](const auto& p) { return !p.empty(); });
      if (profile == W && (first == parts.end() || !starts_with_prefix(*first))) {
        EXPECT_FALSE(starts_with_prefix(*joined)) << label << " gave " << *joined;
      }
    }
  }
}

TEST(PathResolveDirectory, FolderThatIsNotUtf8FailsCleanly) {
  auto d = FakeDirectories::typical(L);
  // The bytes FF and FE never occur in UTF-8. Clearing the environment variables below leaves the
  // `home` field as the source for the Home folder.
  d.home = "/home/\xff\xfe";
  d.env_vars.clear();
  expect_text(resolve_directory(L, BaseDirectory::Home, std::nullopt, d, kIdentifier),
              "!path contains invalid UTF-8 characters", "home");
  // C3 opens a two-byte sequence that is cut off here, so the directory is refused. With A9 after
  // it, as in the next check, the sequence is complete and the same folder resolves.
  expect_text(resolve(L, {"x"}, std::string("/caf\xc3")), "!path contains invalid UTF-8 characters",
              "cwd");
  expect_text(resolve(L, {"x"}, std::string("/caf\xc3\xa9")), "/caf\xc3\xa9/x", "cwd");
}

// The delimiter stands between whole paths in a list, and the separator between the parts of one
// path; ":" could not serve as the delimiter on Windows, where it follows the drive letter.
TEST(PathPageScriptConstants, SeparatorAndDelimiterPerProfile) {
  EXPECT_EQ(separator(W), "\\");
  EXPECT_EQ(delimiter(W), ";");
  EXPECT_EQ(separator(L), "/");
  EXPECT_EQ(delimiter(L), ":");
}

}  // namespace
}  // namespace ovu::path
