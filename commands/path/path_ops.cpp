#include "commands/path/path_ops.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <utility>

namespace ovu::path {
namespace {

constexpr std::string_view kVerbatim = R"(\\?\)";
constexpr std::string_view kVerbatimUnc = R"(\\?\UNC\)";
constexpr std::size_t npos = std::string_view::npos;

enum class PrefixKind { none, disk, unc, device, verbatim, verbatim_disk, verbatim_unc };

struct Part {
  enum class Kind { current, parent, normal };
  Kind kind;
  std::string_view text;
  std::size_t end;  // offset just past the part in the parsed text
};

// A path split by the profile's rules. Views point into the parsed text.
struct Parsed {
  PrefixKind prefix = PrefixKind::none;
  std::string_view prefix_text;
  bool physical_root = false;  // a separator right after the prefix
  std::size_t body_start = 0;  // just past prefix and root
  std::vector<Part> parts;

  bool verbatim() const {
    return prefix == PrefixKind::verbatim || prefix == PrefixKind::verbatim_disk ||
           prefix == PrefixKind::verbatim_unc;
  }
  // Every prefix but a plain drive names a root of its own.
  bool has_root() const {
    return physical_root || (prefix != PrefixKind::none && prefix != PrefixKind::disk);
  }
  bool bare_drive() const { return prefix == PrefixKind::disk && !physical_root; }
};

bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Verbatim paths are handed to the system untouched, so there "/" is an ordinary character.
bool is_separator(Profile profile, char c, bool verbatim = false) {
  if (profile == Profile::linux) return c == '/';
  return c == '\\' || (!verbatim && c == '/');
}

bool ends_with_separator(Profile profile, std::string_view text) {
  return !text.empty() && is_separator(profile, text.back());
}

char separator_char(Profile profile) {
  return profile == Profile::windows ? '\\' : '/';
}

std::size_t find_separator(Profile profile, std::string_view text, std::size_t from,
                           bool verbatim = false) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (is_separator(profile, text[i], verbatim)) return i;
  }
  return npos;
}

std::size_t or_end(std::size_t pos, std::string_view text) {
  return pos == npos ? text.size() : pos;
}

std::pair<PrefixKind, std::size_t> windows_prefix(std::string_view s) {
  constexpr auto w = Profile::windows;
  if (s.size() >= 2 && is_separator(w, s[0]) && is_separator(w, s[1])) {
    if (s.starts_with(kVerbatimUnc)) {
      const auto server_end = s.find('\\', kVerbatimUnc.size());
      if (server_end == npos) return {PrefixKind::verbatim_unc, s.size()};
      const auto share_end = or_end(s.find('\\', server_end + 1), s);
      // Without a share the separator after the server is the root, not part of the prefix.
      return {PrefixKind::verbatim_unc, share_end == server_end + 1 ? server_end : share_end};
    }
    if (s.starts_with(kVerbatim)) {
      const auto rest = s.substr(kVerbatim.size());
      if (rest.size() >= 2 && is_ascii_alpha(rest[0]) && rest[1] == ':' &&
          (rest.size() == 2 || rest[2] == '\\')) {
        return {PrefixKind::verbatim_disk, kVerbatim.size() + 2};
      }
      return {PrefixKind::verbatim, or_end(s.find('\\', kVerbatim.size()), s)};
    }
    if (s.size() >= 4 && s[2] == '.' && is_separator(w, s[3])) {
      return {PrefixKind::device, or_end(find_separator(w, s, 4), s)};
    }
    const auto server_end = find_separator(w, s, 2);
    if (server_end == npos || server_end == 2) return {PrefixKind::none, 0};
    const auto share_end = or_end(find_separator(w, s, server_end + 1), s);
    if (share_end == server_end + 1) return {PrefixKind::none, 0};
    return {PrefixKind::unc, share_end};
  }
  if (s.size() >= 2 && is_ascii_alpha(s[0]) && s[1] == ':') return {PrefixKind::disk, 2};
  return {PrefixKind::none, 0};
}

Parsed parse(Profile profile, std::string_view s) {
  Parsed p;
  std::size_t prefix_len = 0;
  if (profile == Profile::windows) {
    std::tie(p.prefix, prefix_len) = windows_prefix(s);
    p.prefix_text = s.substr(0, prefix_len);
  }
  const bool verbatim = p.verbatim();
  p.physical_root = prefix_len < s.size() && is_separator(profile, s[prefix_len], verbatim);
  p.body_start = prefix_len + (p.physical_root ? 1 : 0);

  std::size_t start = p.body_start;
  while (start <= s.size()) {
    const auto end = or_end(find_separator(profile, s, start, verbatim), s);
    const auto text = s.substr(start, end - start);
    if (text == ".") {
      // Only a leading "." of a path without root says anything ("./x" is relative on purpose).
      if (start == p.body_start && !p.has_root()) {
        p.parts.push_back({Part::Kind::current, text, end});
      }
    } else if (text == "..") {
      p.parts.push_back({Part::Kind::parent, text, end});
    } else if (!text.empty()) {
      p.parts.push_back({Part::Kind::normal, text, end});
    }
    start = end + 1;
  }
  return p;
}

// Whether a text would be read as starting with a prefix (only a drive can start a text that
// does not start with a separator).
bool starts_like_prefix(Profile profile, std::string_view text) {
  return profile == Profile::windows && windows_prefix(text).first != PrefixKind::none;
}

// A drive without root, which names that drive's current folder.
bool is_bare_drive(Profile profile, std::string_view text) {
  return profile == Profile::windows && text.size() == 2 &&
         windows_prefix(text).first == PrefixKind::disk;
}

// Whether text built so far needs a separator before the next component. A bare drive takes
// none: "C:" + "x" is "C:x", relative to that drive's current folder, while "C:\x" is not.
bool needs_separator(Profile profile, std::string_view text, bool bare_drive) {
  return !text.empty() && !ends_with_separator(profile, text) && !bare_drive;
}

// Folds "." and ".." into the components before them. With `keep_leading_parents`, a ".." that
// has nothing left to remove in a path without root is kept, since dropping it would name a
// different place; at a root it is dropped, since nothing is above the root.
std::string fold(Profile profile, std::string_view text, bool keep_leading_parents) {
  const Parsed p = parse(profile, text);
  std::vector<std::string_view> kept;
  for (const auto& part : p.parts) {
    switch (part.kind) {
      case Part::Kind::current:
        break;
      case Part::Kind::parent:
        if (!kept.empty() && kept.back() != "..") {
          kept.pop_back();
        } else if (keep_leading_parents && !p.has_root()) {
          kept.push_back(part.text);
        }
        break;
      case Part::Kind::normal:
        kept.push_back(part.text);
        break;
    }
  }
  std::string out(p.prefix_text);
  if (p.physical_root) out += separator_char(profile);
  // A relative path whose first name looks like a drive ("./C:/x") would read back as that
  // drive; a leading "." keeps it relative.
  if (p.prefix == PrefixKind::none && !p.physical_root && !kept.empty() &&
      starts_like_prefix(profile, kept.front())) {
    out += '.';
  }
  for (const auto component : kept) {
    const bool bare_drive = p.bare_drive() && out.size() == p.prefix_text.size();
    if (needs_separator(profile, out, bare_drive)) out += separator_char(profile);
    out += component;
  }
  return out;
}

bool is_reserved_device_name(std::string_view component) {
  auto stem = component.substr(0, component.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string upper;
  for (char c : stem) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  static constexpr std::array<std::string_view, 6> kNames{"CON", "PRN",    "AUX",
                                                          "NUL", "CONIN$", "CONOUT$"};
  for (const auto name : kNames) {
    if (upper == name) return true;
  }
  if (upper.starts_with("COM") || upper.starts_with("LPT")) {
    const std::string_view number = std::string_view(upper).substr(3);
    if (number.size() == 1 && number[0] >= '0' && number[0] <= '9') return true;
    // Superscript one, two and three also name devices.
    if (number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3") return true;
  }
  return false;
}

// A component that a non-verbatim path would reach unchanged: the system's normalisation of
// ordinary paths would not rewrite or reinterpret it.
bool survives_normalisation(std::string_view component) {
  if (component == "." || component == "..") return false;
  for (char c : component) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20) return false;
    if (std::string_view(R"(<>:"/|?*)").find(c) != npos) return false;
  }
  if (component.back() == '.' || component.back() == ' ') return false;
  return !is_reserved_device_name(component);
}

// Drops a verbatim prefix from a drive path that means the same without it.
std::string simplify(Profile profile, std::string text) {
  if (profile != Profile::windows || !text.starts_with(kVerbatim)) return text;
  const std::string_view rest = std::string_view(text).substr(kVerbatim.size());
  if (rest.size() < 3 || !is_ascii_alpha(rest[0]) || rest[1] != ':' || rest[2] != '\\') {
    return text;
  }
  // Ordinary paths stop short of MAX_PATH (260 including the terminator); longer ones need the
  // prefix. Bytes are never fewer than UTF-16 units, so this errs on keeping it.
  if (rest.size() >= 260) return text;
  const std::string_view body = rest.substr(3);
  std::size_t start = 0;
  while (true) {
    const auto end = or_end(body.find('\\', start), body);
    const auto component = body.substr(start, end - start);
    const bool last = end == body.size();
    if (component.empty() ? !last : !survives_normalisation(component)) return text;
    if (last) break;
    start = end + 1;
  }
  return std::string(rest);
}

// Appends paths in turn: a prefixed path replaces everything, a rooted one keeps only the
// prefix so far, anything else follows after one separator. The prefix length is carried along
// so a long list of parts costs no more than reading it once.
class Appender {
 public:
  Appender(Profile profile, std::string start)
      : profile_(profile), text_(std::move(start)), prefix_len_(prefix_length(text_)) {}

  void add(std::string_view part) {
    if (const auto len = prefix_length(part); len > 0) {
      text_.assign(part);
      prefix_len_ = len;
    } else if (!part.empty() && is_separator(profile_, part.front())) {
      text_.resize(prefix_len_);
      text_ += part;
    } else {
      if (needs_separator(profile_, text_, is_bare_drive(profile_, text_))) {
        text_ += separator_char(profile_);
      }
      text_ += part;
    }
  }

  std::string take() { return std::move(text_); }

 private:
  std::size_t prefix_length(std::string_view text) const {
    return profile_ == Profile::windows ? windows_prefix(text).second : 0;
  }

  Profile profile_;
  std::string text_;
  std::size_t prefix_len_;
};

// Whether `folder` is an absolute path on the drive that `drive_path` starts with.
bool on_same_drive(std::string_view drive_path, std::string_view folder) {
  const Parsed p = parse(Profile::windows, folder);
  std::string_view letter;
  if (p.prefix == PrefixKind::disk && p.physical_root) {
    letter = folder.substr(0, 1);
  } else if (p.prefix == PrefixKind::verbatim_disk) {
    letter = folder.substr(kVerbatim.size(), 1);
  } else {
    return false;
  }
  return ascii_lower(letter) == ascii_lower(drive_path.substr(0, 1));
}

// Results travel to the page as JSON strings, which must be valid UTF-8. Folders the system
// reports need not be.
Result<std::string> checked(std::string text) {
  if (!is_valid_utf8(text)) return Error{"path contains invalid UTF-8 characters"};
  return text;
}

std::optional<std::string_view> last_name(Profile profile, std::string_view path) {
  const Parsed p = parse(profile, path);
  if (p.parts.empty() || p.parts.back().kind != Part::Kind::normal) return std::nullopt;
  return p.parts.back().text;
}

}  // namespace

std::string_view separator(Profile profile) {
  return profile == Profile::windows ? "\\" : "/";
}

std::string_view delimiter(Profile profile) {
  return profile == Profile::windows ? ";" : ":";
}

Result<std::string> resolve_directory(Profile profile, BaseDirectory directory,
                                      const std::optional<std::string>& path,
                                      const platform::DirectorySource& source,
                                      std::string_view identifier) {
  auto base = path::resolve_base_directory(profile, directory, source, identifier);
  if (!base) return base;
  if (!path) return checked(std::move(*base));
  Appender out(profile, std::move(*base));
  if (directory != BaseDirectory::Resource) {
    out.add(*path);
    return checked(out.take());
  }

  // Resources stay inside the resource folder whatever the page asks for. The kept names go
  // after the folder one by one and are never read as a path of their own again, so a name
  // that looks like a drive ("./C:/x") stays a name.
  const Parsed p = parse(profile, *path);
  std::string confined = out.take();
  const auto add = [&](std::string_view component) {
    if (needs_separator(profile, confined, is_bare_drive(profile, confined))) {
      confined += separator_char(profile);
    } else if (confined.empty() && starts_like_prefix(profile, component)) {
      confined += '.';
      confined += separator_char(profile);
    }
    confined += component;
  };
  const auto add_name = [&](std::string_view name) {
    if (name == "..") {
      add("_up_");
    } else if (!name.empty() && name != ".") {
      add(name);
    }
  };
  const auto base_size = confined.size();
  if (p.has_root()) add("_root_");
  for (const auto& part : p.parts) {
    if (part.kind == Part::Kind::parent) {
      add("_up_");
    } else if (part.kind == Part::Kind::normal && p.verbatim()) {
      // A verbatim name may hold "/", which after an ordinary folder separates names: split
      // there so that its ".." parts cannot climb out.
      std::size_t start = 0;
      while (start <= part.text.size()) {
        const auto end = or_end(find_separator(profile, part.text, start), part.text);
        add_name(part.text.substr(start, end - start));
        start = end + 1;
      }
    } else if (part.kind == Part::Kind::normal) {
      add(part.text);
    }
  }
  // Nothing left to append still appends, as for every other folder: one separator.
  if (confined.size() == base_size &&
      needs_separator(profile, confined, is_bare_drive(profile, confined))) {
    confined += separator_char(profile);
  }
  return checked(std::move(confined));
}

Result<std::string> resolve(Profile profile, const std::vector<std::string>& paths,
                            const Result<std::string>& current_dir) {
  if (!current_dir) return Error{"failed to read current dir: " + current_dir.error()};
  Appender joined(profile, *current_dir);
  for (const auto& path : paths) joined.add(path);
  std::string text = joined.take();
  if (profile == Profile::windows) {
    const auto [kind, len] = windows_prefix(text);
    if (kind == PrefixKind::disk && (len == text.size() || !is_separator(profile, text[len]))) {
      // "D:x" names x in drive D's current folder: the current directory when that is on D.
      // Other drives' folders are not known here, so their root stands in.
      std::string folder = on_same_drive(text, *current_dir)
                               ? *current_dir
                               : text.substr(0, len) + separator_char(profile);
      const std::string_view rest = std::string_view(text).substr(len);
      if (!rest.empty() && needs_separator(profile, folder, false)) {
        folder += separator_char(profile);
      }
      folder += rest;
      text = std::move(folder);
    }
  }
  return checked(simplify(profile, fold(profile, text, false)));
}

Result<std::string> normalize(Profile profile, std::string_view path) {
  std::string out = simplify(profile, fold(profile, path, true));
  if (out.empty()) return std::string(path == "." ? "." : "");
  if (ends_with_separator(profile, path) && !ends_with_separator(profile, out)) {
    out += separator_char(profile);
  }
  return checked(std::move(out));
}

Result<std::string> join(Profile profile, const std::vector<std::string>& paths) {
  std::string text;
  for (const auto& path : paths) {
    // An empty part adds nothing; taken as a lone separator it would root the whole result.
    if (path.empty()) continue;
    text += path;
    // A separator after a bare drive would turn "C:" (that drive's current folder) into its
    // root.
    if (!ends_with_separator(profile, path) && !is_bare_drive(profile, text)) {
      text += separator_char(profile);
    }
  }
  // Only the first part can bring a share: a rooted first part followed by a rooted one
  // ("\", "\srv\share") would otherwise read as one.
  if (profile == Profile::windows && !text.empty()) {
    const auto first = std::find_if(paths.begin(), paths.end(),
                                    [](const std::string& path) { return !path.empty(); });
    const bool share_in_first = first->size() > 2 && is_separator(profile, (*first)[0]) &&
                                is_separator(profile, (*first)[1]) &&
                                !is_separator(profile, (*first)[2]);
    std::size_t leading = 0;
    while (leading < text.size() && is_separator(profile, text[leading])) ++leading;
    if (!share_in_first && leading > 1) text.erase(0, leading - 1);
  }
  std::string out = simplify(profile, fold(profile, text, true));
  if (out.empty()) return std::string(".");
  return checked(std::move(out));
}

Result<std::string> dirname(Profile profile, std::string_view path) {
  const Parsed p = parse(profile, path);
  if (p.parts.empty()) return Error{"path does not have a parent"};
  const auto cut = p.parts.size() >= 2 ? p.parts[p.parts.size() - 2].end : p.body_start;
  return checked(simplify(profile, std::string(path.substr(0, cut))));
}

Result<std::string> extname(Profile profile, std::string_view path) {
  const auto name = last_name(profile, path);
  const auto dot = name ? name->rfind('.') : npos;
  if (dot == npos || dot == 0) return Error{"path does not have an extension"};
  return checked(std::string(name->substr(dot + 1)));
}

Result<std::string> basename(Profile profile, std::string_view path,
                             const std::optional<std::string>& ext) {
  auto name = last_name(profile, path);
  if (!name) return Error{"path does not have a basename"};
  if (ext && name->ends_with(*ext)) name->remove_suffix(ext->size());
  return checked(std::string(*name));
}

bool is_absolute(Profile profile, std::string_view path) {
  if (profile == Profile::linux) return path.starts_with('/');
  const Parsed p = parse(profile, path);
  return p.prefix != PrefixKind::none && p.has_root();
}

}  // namespace ovu::path
