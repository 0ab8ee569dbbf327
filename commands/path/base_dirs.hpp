#pragma once

// The numbered base directories pages ask for, and where each one is in either profile.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"
#include "platform/platform.hpp"
#include "platform/profile.hpp"

namespace ovu::path {

using platform::DirectorySource;
using platform::Profile;

// The numbers are part of the page interface: never renumber.
enum class BaseDirectory : std::uint16_t {
  Audio = 1,
  Cache = 2,
  Config = 3,
  Data = 4,
  LocalData = 5,
  Document = 6,
  Download = 7,
  Picture = 8,
  Public = 9,
  Video = 10,
  Resource = 11,
  Temp = 12,
  AppConfig = 13,
  AppData = 14,
  AppLocalData = 15,
  AppCache = 16,
  AppLog = 17,
  Desktop = 18,
  Executable = 19,
  Font = 20,
  Home = 21,
  Runtime = 22,
  Template = 23,
};

// A number as a page sends it. Anything outside 1..23 fails with the text listing the valid
// numbers; a JSON value that is not an integer fails with the decoding message.
Result<BaseDirectory> read_base_directory(std::uint64_t value);
Result<BaseDirectory> read_base_directory(const nlohmann::json& value);

// The folder a base directory names. `identifier` is the application identifier, used as one
// path component for the app-specific directories. Fails with "unknown path" when the profile
// has no such folder or the system cannot say where it is.
Result<std::string> resolve_base_directory(Profile profile, BaseDirectory directory,
                                           const DirectorySource& source,
                                           std::string_view identifier);

}  // namespace ovu::path
