// The desktop tests run inside a QGuiApplication: on the test display (xcb) when
// ORVALLO_TEST_DISPLAY names one, else offscreen. The same program doubles as the paste
// target that the X11 tests start (`--paste-target <title>`): a small window that prints
// what it receives.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <QGuiApplication>

#include "paste_target.h"

namespace {

// Every test and every child gets folders of its own, never the user's.
std::filesystem::path useOwnFolders() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "orvallo-desktop-test.XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  std::filesystem::path base = pattern;
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                           "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
    std::filesystem::path dir = std::filesystem::path(base) / name;
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    setenv(name, dir.c_str(), 1);
  }
  return base;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--paste-target") == 0) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    return orvallo::testing::runPasteTarget(QString::fromLocal8Bit(argv[2]));
  }
  std::filesystem::path folders = useOwnFolders();
  // Only the display of the test services (scripts/test-services.sh) is used: these tests
  // press keys and move the focus, which must never happen on the user's own desktop.
  const char* display = std::getenv("ORVALLO_TEST_DISPLAY");
  if (display && *display) {
    setenv("DISPLAY", display, 1);
    qputenv("QT_QPA_PLATFORM", "xcb");
  } else {
    unsetenv("DISPLAY");
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("XDG_SESSION_TYPE");
  // The session bus is the test services' private one, never the user's.
  const char* bus = std::getenv("ORVALLO_TEST_DBUS");
  setenv("DBUS_SESSION_BUS_ADDRESS", bus && *bus ? bus : "unix:path=/nonexistent", 1);
  QGuiApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(folders, ignored);
  return result;
}
