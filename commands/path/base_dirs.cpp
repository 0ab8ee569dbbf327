/*
 * Turns a page's directory number into a folder path. read_base_directory checks the JSON value
 * and yields a BaseDirectory, and resolve_base_directory hands that to the Windows or the Linux
 * table. Both tables ask the DirectorySource, append the app identifier or fixed names through
 * child, and report a missing folder as "unknown path". Nothing here creates a folder or checks
 * that it exists, and no state is kept between calls.
 */
#include "commands/path/base_dirs.hpp"

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace ovu::path {
namespace {

// These bounds must match the first and last BaseDirectory values, and the values between must
// have no gaps: the range check below is all that stands between a number and the enum cast. A new
// directory 24 would be refused until kLast is raised.
constexpr std::uint16_t kFirst = 1;
constexpr std::uint16_t kLast = 23;

// Takes the number as text so that both unsigned values and negative ones can be shown. For 24 the
// text is "invalid value: 24, expected one of: 1, 2, 3" and so on up to 23.
Error invalid_value(const std::string& value) {
  std::string text = "invalid value: " + value + ", expected one of: ";
  for (std::uint16_t n = kFirst; n <= kLast; ++n) {
    if (n != kFirst) text += ", ";
    text += std::to_string(n);
  }
  return Error{std::move(text)};
}

Error unknown_path() {
  return Error{"unknown path"};
}

// A folder the system reported; an empty answer is as good as none, since it would turn every
// derived folder into a path relative to wherever the process happens to run.
std::optional<std::string> non_empty(std::optional<std::string> folder) {
  if (folder && folder->empty()) return std::nullopt;
  return folder;
}

// Appends one component, with a separator unless the folder already ends with one.
std::string child(Profile profile, std::string folder, std::string_view name) {
  const bool ends_with_separator =
      !folder.empty() &&
      (folder.back() == '/' || (profile == Profile::windows && folder.back() == '\\'));
  // An empty folder gets no separator, so the result is the bare name. On Windows "C:\" plus
  // "logs" gives "C:\logs" and "C:\app" gives "C:\app\logs". On Linux a trailing backslash is part
  // of a name, so "/" is still added after it.
  if (!folder.empty() && !ends_with_separator) folder += profile == Profile::windows ? '\\' : '/';
  folder += name;
  return folder;
}

// Folds the two ways of having no folder, absent and empty, into the one "unknown path" failure.
Result<std::string> found(std::optional<std::string> folder) {
  folder = non_empty(std::move(folder));
  if (!folder) return unknown_path();
  return std::move(*folder);
}

// ---- windows profile: known folders --------------------------------------------------------

Result<std::string> windows_folder(BaseDirectory directory, const DirectorySource& source,
                                   std::string_view identifier) {
  const auto known = [&](std::string_view name) { return found(source.known_folder(name)); };
  // The failure has to be passed on before child runs, since there is no folder to dereference
  // then.
  const auto app = [&](std::string_view name) -> Result<std::string> {
    auto folder = known(name);
    if (!folder) return folder;
    return child(Profile::windows, std::move(*folder), identifier);
  };
  switch (directory) {
    case BaseDirectory::Audio:
      return known("Music");
    case BaseDirectory::Cache:
    case BaseDirectory::LocalData:
      return known("LocalAppData");
    case BaseDirectory::Config:
    case BaseDirectory::Data:
      return known("RoamingAppData");
    case BaseDirectory::Document:
      return known("Documents");
    case BaseDirectory::Download:
      return known("Downloads");
    case BaseDirectory::Picture:
      return known("Pictures");
    case BaseDirectory::Public:
      return known("Public");
    case BaseDirectory::Video:
      return known("Videos");
    case BaseDirectory::Resource:
      return found(source.executable_dir());
    case BaseDirectory::Temp:
      return found(source.temp_dir());
    case BaseDirectory::AppConfig:
    case BaseDirectory::AppData:
      return app("RoamingAppData");
    case BaseDirectory::AppLocalData:
    case BaseDirectory::AppCache:
      return app("LocalAppData");
    // Logs sit one level below the app's local data folder: LocalAppData, then the identifier,
    // then "logs".
    case BaseDirectory::AppLog: {
      auto folder = app("LocalAppData");
      if (!folder) return folder;
      return child(Profile::windows, std::move(*folder), "logs");
    }
    case BaseDirectory::Desktop:
      return known("Desktop");
    case BaseDirectory::Home:
      return known("Profile");
    case BaseDirectory::Template:
      return known("Templates");
    // These have no counterpart in this profile and leave the switch for the shared failure. With
    // no default label, a value outside the enum ends there too.
    case BaseDirectory::Executable:
    case BaseDirectory::Font:
    case BaseDirectory::Runtime:
      break;
  }
  return unknown_path();
}

// ---- linux profile: XDG --------------------------------------------------------------------

// An XDG base-directory variable counts only when set to an absolute path; the XDG rules say
// to ignore empty and relative values.
std::optional<std::string> xdg_variable(const DirectorySource& source, std::string_view name) {
  auto value = source.env(name);
  // The empty test must come before front(), which is undefined on an empty string.
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return value;
}

// $name, else the default below the home folder.
Result<std::string> xdg_base(const DirectorySource& source, std::string_view name,
                             std::string_view below_home) {
  // A usable variable wins outright and the home folder is not asked for, so this can succeed even
  // where home is unknown. With XDG_CACHE_HOME set to "/c" the answer is "/c"; set to "c" it is
  // ignored and a home of "/home/u" gives "/home/u/.cache".
  if (auto value = xdg_variable(source, name)) return std::move(*value);
  auto home = found(source.home_dir());
  if (!home) return home;
  return child(Profile::linux, std::move(*home), below_home);
}

Result<std::string> linux_folder(BaseDirectory directory, const DirectorySource& source,
                                 std::string_view identifier) {
  const auto user = [&](std::string_view key) { return found(source.user_dir(key)); };
  const auto cache = [&] { return xdg_base(source, "XDG_CACHE_HOME", ".cache"); };
  const auto config = [&] { return xdg_base(source, "XDG_CONFIG_HOME", ".config"); };
  const auto data = [&] { return xdg_base(source, "XDG_DATA_HOME", ".local/share"); };
  // Takes a whole Result rather than a string, so calls can be nested and a failure in the
  // innermost lookup comes out unchanged.
  const auto below = [&](Result<std::string> folder, std::string_view name) {
    if (!folder) return folder;
    return Result<std::string>(child(Profile::linux, std::move(*folder), name));
  };
  switch (directory) {
    case BaseDirectory::Audio:
      return user("XDG_MUSIC_DIR");
    case BaseDirectory::Cache:
      return cache();
    case BaseDirectory::Config:
      return config();
    case BaseDirectory::Data:
    // This profile has no separate local data folder, so both names lead to the same place, as do
    // their app-specific forms below.
    case BaseDirectory::LocalData:
      return data();
    case BaseDirectory::Document:
      return user("XDG_DOCUMENTS_DIR");
    case BaseDirectory::Download:
      return user("XDG_DOWNLOAD_DIR");
    case BaseDirectory::Picture:
      return user("XDG_PICTURES_DIR");
    case BaseDirectory::Public:
      return user("XDG_PUBLICSHARE_DIR");
    case BaseDirectory::Video:
      return user("XDG_VIDEOS_DIR");
    case BaseDirectory::Resource:
      return found(source.executable_dir());
    case BaseDirectory::Temp:
      return found(source.temp_dir());
    case BaseDirectory::AppConfig:
      return below(config(), identifier);
    case BaseDirectory::AppData:
    case BaseDirectory::AppLocalData:
      return below(data(), identifier);
    case BaseDirectory::AppCache:
      return below(cache(), identifier);
    case BaseDirectory::AppLog:
      // With a data folder of "/home/u/.local/share" and the identifier "a.b" this gives
      // "/home/u/.local/share/a.b/logs".
      return below(below(data(), identifier), "logs");
    case BaseDirectory::Desktop:
      return user("XDG_DESKTOP_DIR");
    case BaseDirectory::Executable:
      return xdg_base(source, "XDG_BIN_HOME", ".local/bin");
    case BaseDirectory::Font:
      return below(data(), "fonts");
    case BaseDirectory::Home:
      return found(source.home_dir());
    case BaseDirectory::Runtime: {
      // Unlike the other XDG base folders used here, this one has no default below home: an unset,
      // empty or relative value is a failure.
      auto runtime = xdg_variable(source, "XDG_RUNTIME_DIR");
      if (!runtime) return unknown_path();
      return std::move(*runtime);
    }
    case BaseDirectory::Template:
      return user("XDG_TEMPLATES_DIR");
  }
  return unknown_path();
}

// Supplies the type word for the "invalid type" message. Integers would fall to the default, but
// the caller has dealt with them before it asks.
const char* json_kind(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "boolean";
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    case nlohmann::json::value_t::number_float:
      return "floating point";
    default:
      return "value";
  }
}

}  // namespace

Result<BaseDirectory> read_base_directory(std::uint64_t value) {
  // The comparison is made on the full 64-bit value, before narrowing. Cast to 16 bits first,
  // 65537 would wrap to 1 and pass as Audio.
  if (value < kFirst || value > kLast) return invalid_value(std::to_string(value));
  return static_cast<BaseDirectory>(value);
}

Result<BaseDirectory> read_base_directory(const nlohmann::json& value) {
  // Must be tested before is_number_integer, which is true for unsigned numbers as well: one above
  // the signed 64-bit maximum would otherwise be read as signed and reported as a negative number.
  if (value.is_number_unsigned()) return read_base_directory(value.get<std::uint64_t>());
  if (value.is_number_integer()) {
    // Parsed text gives non-negative numbers as unsigned, but a value built in code may not.
    const auto n = value.get<std::int64_t>();
    if (n >= 0) return read_base_directory(static_cast<std::uint64_t>(n));
    return invalid_value(std::to_string(n));
  }
  std::string text = "invalid type: ";
  text += json_kind(value);
  // Null, arrays and objects are named by kind only, so a large value is not copied into the
  // message: null gives "invalid type: null, expected u16".
  if (value.is_boolean() || value.is_number_float() || value.is_string()) {
    // Scalars are shown; dump cannot throw here since strings arrive as valid UTF-8 from the
    // reader, and the replace handler covers anything else.
    const auto shown = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // A dumped string already carries its double quotes, so only the other scalars get backticks:
    // true becomes "boolean `true`", while a string x becomes "string" followed by "x" in its own
    // quotes.
    text += value.is_string() ? " " + shown : " `" + shown + "`";
  }
  text += ", expected u16";
  return Error{std::move(text)};
}

Result<std::string> resolve_base_directory(Profile profile, BaseDirectory directory,
                                           const DirectorySource& source,
                                           std::string_view identifier) {
  // Any profile other than Windows takes the XDG rules.
  return profile == Profile::windows ? windows_folder(directory, source, identifier)
                                     : linux_folder(directory, source, identifier);
}

}  // namespace ovu::path
