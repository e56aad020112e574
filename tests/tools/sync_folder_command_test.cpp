// The driver's "sync-folder" command, run as a user would run it.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "history/cloud/sync_folder_cloud.h"
#include "support/test_paths.h"

namespace orvallo::cloud {
namespace {

namespace fs = std::filesystem;
using orvallo::testing::readFile;
using orvallo::testing::TempDir;

TEST(SyncFolderCommand, ChoosesSetsUpShowsAndDropsTheFolder) {
  TempDir dir;
  fs::create_directories(dir / "Sync");
  const std::vector<std::string> env = {"XDG_DATA_HOME=" + (dir / "data").string()};
  const std::string tool = orvallo::testing::toolPath().string();

  const auto chosen =
      orvallo::testing::runCommand({tool, "sync-folder", (dir / "Sync").string()}, env);
  ASSERT_EQ(chosen.exitCode, 0) << chosen.err;
  const std::string marker = readFile(dir / "Sync" / defaultContainerIdentifier() / "account.json");
  EXPECT_NE(chosen.out.find("status\tavailable"), std::string::npos) << chosen.out;
  EXPECT_NE(chosen.out.find(marker.substr(1, 36)), std::string::npos) << chosen.out;
  EXPECT_EQ(readFile(dir / "data" / "Orvallo" / "sync-folder.json"),
            "\"" + (dir / "Sync").string() + "\"");

  const auto missing =
      orvallo::testing::runCommand({tool, "sync-folder", (dir / "nope").string()}, env);
  EXPECT_EQ(missing.exitCode, 1);

  // A folder that cannot be used leaves the working choice in place: one whose account file
  // cannot be read, one whose name the settings file cannot hold unchanged.
  fs::create_directories(dir / "Locked" / defaultContainerIdentifier() / "account.json");
  fs::create_directories(dir / "Name\xff");
  for (const std::string unusable : {"Locked", "Name\xff"}) {
    const auto refused =
        orvallo::testing::runCommand({tool, "sync-folder", (dir / unusable).string()}, env);
    EXPECT_EQ(refused.exitCode, 1) << unusable;
    EXPECT_FALSE(refused.err.empty());
    EXPECT_EQ(readFile(dir / "data" / "Orvallo" / "sync-folder.json"),
              "\"" + (dir / "Sync").string() + "\"")
        << unusable;
  }
  EXPECT_NE(orvallo::testing::runCommand({tool, "sync-folder", (dir / "Name\xff").string()}, env)
                .err.find("not valid UTF-8"),
            std::string::npos);

  const auto off = orvallo::testing::runCommand({tool, "sync-folder", "--off"}, env);
  EXPECT_EQ(off.exitCode, 0);
  EXPECT_NE(off.out.find("folder\t(none)"), std::string::npos) << off.out;
  // The account stays in the folder for the other machines.
  EXPECT_EQ(readFile(dir / "Sync" / defaultContainerIdentifier() / "account.json"), marker);
}

}  // namespace
}  // namespace orvallo::cloud
