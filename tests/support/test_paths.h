// Helpers shared by every test program.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace orvallo::testing {

// The repository's root folder (sources, tests/data, tests/fixtures).
std::filesystem::path sourceDir();
// A file below tests/data/.
std::filesystem::path dataPath(const std::string& relative);
// The built command-line driver.
std::filesystem::path toolPath();
// The built developer program (generate-ids, asr-ids, whisper-ids, tokenize).
std::filesystem::path devToolPath();
// The first python3 on the PATH that can import NumPy, for the reference scripts in
// tests/fixtures/. Throws std::runtime_error when there is none.
std::string python3();

// A fresh folder under the system temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct CommandResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Gives this process its own HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME,
// XDG_STATE_HOME and XDG_RUNTIME_DIR below a fresh temporary folder, so that neither the tests nor
// the programs they start can reach the user's real folders. Returns that folder; the caller
// removes it. Every test program's main() calls it first.
std::filesystem::path isolateEnvironment();

// This process's environment with each "NAME=value" of `overrides` put in place of the
// inherited variable of that name (or added).
std::vector<std::string> childEnvironment(const std::vector<std::string>& overrides);

// Runs a program with arguments (no shell) and collects its output. `extraEnv` entries
// ("NAME=value") replace inherited variables of the same name.
CommandResult runCommand(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extraEnv = {});

// The full path of a program found through the shell's PATH, or empty when there is none.
std::string findProgram(const std::string& name);
// Whether the tests run on CI (CI=true), where a missing tool fails a test rather than skips it.
bool onCi();

// In a test's body or SetUp: without a test service (or a tool it needs), skips the test, or
// fails it under CI=true. `make test` starts the services (scripts/test-services.sh).
#define ORVALLO_REQUIRE_SERVICE(present, what)                                         \
  do {                                                                                 \
    if (!(present)) {                                                                  \
      if (::orvallo::testing::onCi()) GTEST_FAIL() << what << " is missing (CI=true)"; \
      GTEST_SKIP() << what << " is missing; run the tests through `make test`";        \
    }                                                                                  \
  } while (0)

// Sets an environment variable (or removes it, for a null value) until the end of the scope.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value);
  ~ScopedVariable();
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Writes a whole file, creating its folder.
void writeFile(const std::filesystem::path& path, const std::string& data);
std::string readFile(const std::filesystem::path& path);

// A clock whose sleeps return at once and move its time forward; it records each wait.
class ManualClock final : public Clock {
 public:
  Date now() override;
  TimePoint monotonicNow() override;
  bool sleepFor(Duration d, std::stop_token token) override;
  void advance(Duration d);
  std::vector<Duration> sleeps() const;

 private:
  mutable std::mutex mutex_;
  Duration elapsed_{};
  std::vector<Duration> sleeps_;
};

}  // namespace orvallo::testing
