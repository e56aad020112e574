// The window tests run on the offscreen platform, in a home of their own: nothing of the
// user's session or folders is touched.
#include <cstdlib>
#include <filesystem>

#include <QApplication>

#include <gtest/gtest.h>

#include "support/test_paths.h"
#include "ui/pages/pages.h"
#include "ui/shell/look.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  static orvallo::testing::TempDir home;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("HOME", home.path().c_str(), 1);
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                           "XDG_RUNTIME_DIR"}) {
    const std::filesystem::path folder = home.path() / name;
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    setenv(name, folder.c_str(), 1);
  }
  QApplication application(argc, argv);
  orvallo::applyLook(application);
  // Every page and sheet, as the desktop program has them; a test puts its own in for one
  // where it needs to.
  orvallo::installPages();
  return RUN_ALL_TESTS();
}
