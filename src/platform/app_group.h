// The app-group folder shared with companion programs, and its user defaults: one JSON
// object in "defaults.json" inside that folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvallo::app_group {

// The group name this build was configured with; nullopt when the build left it empty
// (then nothing is written to the shared defaults).
std::optional<std::string> configuredGroupName();

// The shared defaults of one group. Reads and writes never throw: a missing or unusable
// store reads as empty, and a write that cannot be made is dropped.
class Defaults {
 public:
  // The defaults of the configured group under the data home; nullopt without a group name.
  static std::optional<Defaults> open();
  // The defaults kept in `folder` (for tests and for other data homes).
  explicit Defaults(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::filesystem::path file() const { return folder_ / "defaults.json"; }

  // The text under `key`; nullopt when the file, the key or a text value is missing.
  std::optional<std::string> string(std::string_view key) const;
  // Sets `key` to a text, keeping every other key. Returns false when nothing was written:
  // an existing file that cannot be read or is not a JSON object is never overwritten.
  bool setString(std::string_view key, std::string_view value) const;

 private:
  std::filesystem::path folder_;
};

}  // namespace orvallo::app_group
