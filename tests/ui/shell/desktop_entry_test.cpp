// The desktop entry that registers the two URL schemes, and the script that installs it for
// the user.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/test_paths.h"

namespace orvallo {
namespace {

namespace fs = std::filesystem;
using testing::findProgram;
using testing::onCi;
using testing::readFile;
using testing::runCommand;

// The command line that runs argv with exactly these variables and nothing of this process's.
std::vector<std::string> withOnly(const std::vector<std::string>& env,
                                  const std::vector<std::string>& argv) {
  std::vector<std::string> line = {"/usr/bin/env", "-i"};
  line.insert(line.end(), env.begin(), env.end());
  line.insert(line.end(), argv.begin(), argv.end());
  return line;
}

TEST(DesktopEntry, IsValidAndRegistersBothSchemes) {
  const std::string validate = findProgram("desktop-file-validate");
  if (validate.empty()) {
    if (onCi()) FAIL() << "desktop-file-validate is missing (desktop-file-utils)";
    GTEST_SKIP() << "desktop-file-validate is not installed";
  }
  const fs::path entry = testing::sourceDir() / "packaging" / "orvallo.desktop";
  const auto result = runCommand({validate, entry.string()});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(result.out + result.err, "");
  const std::string text = readFile(entry);
  EXPECT_NE(text.find("MimeType=x-scheme-handler/orvallo;x-scheme-handler/parlanto;"),
            std::string::npos);
  EXPECT_NE(text.find("Exec=orvallo-desktop %u"), std::string::npos);
  EXPECT_NE(text.find("Name=Parlanto"), std::string::npos);
}

TEST(DesktopEntry, InstallScriptPointsAtTheProgramAndSetsTheHandlers) {
  const std::string validate = findProgram("desktop-file-validate");
  if (validate.empty()) {
    if (onCi()) FAIL() << "desktop-file-validate is missing (desktop-file-utils)";
    GTEST_SKIP() << "desktop-file-validate is not installed";
  }
  testing::TempDir home;
  const fs::path program = home / "odd $dir \"name\"" / "orvallo-desktop";
  testing::writeFile(program, "#!/bin/sh\n");
  fs::permissions(program, fs::perms::owner_all);
  // A handler list the user already has keeps its other entries.
  testing::writeFile(home / "config" / "mimeapps.list",
                     "[Added Associations]\ntext/plain=editor.desktop\n\n"
                     "[Default Applications]\nx-scheme-handler/orvallo=old.desktop\n"
                     "text/html=browser.desktop\n");
  const std::vector<std::string> env = {
      "HOME=" + home.path().string(), "XDG_DATA_HOME=" + (home / "data").string(),
      "XDG_CONFIG_HOME=" + (home / "config").string(),
      // Without xdg-utils on the path the script edits mimeapps.list itself.
      "PATH=/usr/bin:/bin"};
  const fs::path script = testing::sourceDir() / "scripts" / "install-desktop-entry.sh";
  for (int run = 0; run < 2; ++run) {  // installing twice changes nothing more
    const auto result = runCommand(withOnly(env, {script.string(), program.string()}));
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  }

  const fs::path installed = home / "data" / "applications" / "orvallo.desktop";
  const std::string text = readFile(installed);
  EXPECT_NE(text.find("Exec=\"" + (home.path() / "odd \\\\$dir \\\\\"name\\\\\"").string() +
                      "/orvallo-desktop\" %u"),
            std::string::npos)
      << text;
  const auto valid = runCommand({validate, installed.string()});
  EXPECT_EQ(valid.exitCode, 0) << valid.out << valid.err;
  EXPECT_TRUE(fs::exists(home / "data" / "applications" / "mimeinfo.cache"));
  // The icon the entry names comes along.
  EXPECT_EQ(readFile(home / "data" / "icons/hicolor/scalable/apps/orvallo.svg"),
            readFile(testing::sourceDir() / "packaging/icons/orvallo.svg"));

  const std::string list = readFile(home / "config" / "mimeapps.list");
  if (findProgram("xdg-mime").empty()) {
    EXPECT_EQ(list,
              "[Added Associations]\ntext/plain=editor.desktop\n\n"
              "[Default Applications]\nx-scheme-handler/orvallo=orvallo.desktop\n"
              "text/html=browser.desktop\nx-scheme-handler/parlanto=orvallo.desktop\n");
  }

  // A path that is not a program is refused.
  const auto missing = runCommand(withOnly(env, {script.string(), (home / "nothing").string()}));
  EXPECT_NE(missing.exitCode, 0);
}

}  // namespace
}  // namespace orvallo
