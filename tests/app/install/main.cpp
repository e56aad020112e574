// The install test runs inside a QGuiApplication so that it can photograph the test display:
// on that display (xcb) when ORVALLO_TEST_DISPLAY names one, else offscreen. Its own home and
// XDG folders come first.
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <QGuiApplication>

#include <gtest/gtest.h>

#include "support/test_paths.h"

int main(int argc, char** argv) {
  const std::filesystem::path folders = orvallo::testing::isolateEnvironment();
  if (const char* display = std::getenv("ORVALLO_TEST_DISPLAY"); display && *display) {
    ::setenv("DISPLAY", display, 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  } else {
    ::unsetenv("DISPLAY");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(folders, ignored);
  return result;
}
