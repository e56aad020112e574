// scripts/test-services.sh as `make test` runs it: the command it is given sees only the
// private display, sound server, session bus and runtime folder, also when it is started from
// a desktop session, and the services end with the command, also when it is interrupted.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_paths.h"

namespace orvallo {
namespace {

namespace fs = std::filesystem;
using testing::findProgram;
using testing::readFile;
using testing::runCommand;
using testing::TempDir;

const std::string kScript = (testing::sourceDir() / "scripts/test-services.sh").string();

// What a desktop session gives its programs: none of it may reach the command.
std::vector<std::string> userSession(const TempDir& user) {
  return {"DISPLAY=:4242",
          "WAYLAND_DISPLAY=wayland-user",
          "XDG_SESSION_TYPE=wayland",
          "XDG_CURRENT_DESKTOP=GNOME",
          "QT_QPA_PLATFORM=wayland",
          "XAUTHORITY=" + (user / "Xauthority").string(),
          "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (user / "bus").string(),
          "PULSE_SERVER=unix:" + (user / "pulse/native").string(),
          "XDG_RUNTIME_DIR=" + user.path().string()};
}

// "NAME=value" lines as a map.
std::map<std::string, std::string> variables(const std::string& lines) {
  std::map<std::string, std::string> result;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    const auto equals = line.find('=');
    if (equals != std::string::npos) result[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return result;
}

// Whether any process still runs with `part` in its command line.
bool processMentions(const std::string& part) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code ec;
    if (!fs::exists(entry.path() / "cmdline", ec)) continue;
    std::string line;
    try {
      line = readFile(entry.path() / "cmdline");
    } catch (const std::exception&) {
      continue;  // the process ended meanwhile
    }
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

// The run's own folder, from its sound server's address "unix:<folder>/pulse-runtime/native".
std::string servicesFolder(const std::string& pulseServer) {
  return fs::path(pulseServer.substr(std::string("unix:").size())).parent_path().parent_path();
}

class TestServices : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program :
         {"Xvfb", "openbox", "pulseaudio", "dbus-daemon", "xdpyinfo", "pactl", "dbus-send"}) {
      ORVALLO_REQUIRE_SERVICE(!findProgram(program).empty(), program);
    }
  }
};

TEST_F(TestServices, TheCommandSeesOnlyThePrivateServicesAndTheyEndWithIt) {
  TempDir user;
  const std::string probe =
      "env; "
      "xdpyinfo >/dev/null 2>&1 && echo DISPLAY_ANSWERS=yes; "
      "echo DEFAULT_SOURCE=$(pactl get-default-source 2>/dev/null); "
      "dbus-send --bus=\"$DBUS_SESSION_BUS_ADDRESS\" --print-reply --dest=org.freedesktop.DBus "
      "/org/freedesktop/DBus org.freedesktop.DBus.GetId >/dev/null 2>&1 && echo BUS_ANSWERS=yes; "
      "exit 7";
  const auto run = runCommand({kScript, "/bin/sh", "-c", probe}, userSession(user));
  EXPECT_EQ(run.exitCode, 7) << "the command's exit status is passed on\n" << run.err;
  auto seen = variables(run.out);

  // The private services answer.
  EXPECT_EQ(seen["DISPLAY_ANSWERS"], "yes") << run.err;
  EXPECT_EQ(seen["DEFAULT_SOURCE"], "orvallo_mic") << run.err;
  EXPECT_EQ(seen["BUS_ANSWERS"], "yes") << run.err;
  // ... and they are the ones the tests are told of, none of the user's.
  EXPECT_FALSE(seen["DISPLAY"].empty());
  EXPECT_EQ(seen["DISPLAY"], seen["ORVALLO_TEST_DISPLAY"]);
  EXPECT_EQ(seen["DBUS_SESSION_BUS_ADDRESS"], seen["ORVALLO_TEST_DBUS"]);
  for (const auto& variable : userSession(user)) {
    const std::string name = variable.substr(0, variable.find('='));
    if (seen.count(name) == 0) continue;
    EXPECT_NE(name + "=" + seen[name], variable);
    EXPECT_EQ(seen[name].find(user.path().string()), std::string::npos)
        << name << "=" << seen[name];
  }
  for (const char* cleared : {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP",
                              "QT_QPA_PLATFORM", "XAUTHORITY"}) {
    EXPECT_EQ(seen.count(cleared), 0u) << cleared << "=" << seen[cleared];
  }

  // Everything was stopped and removed when the command ended.
  const std::string sound = seen["PULSE_SERVER"];
  ASSERT_TRUE(sound.starts_with("unix:/tmp/orvallo-services.")) << sound;
  const std::string folder = servicesFolder(sound);
  EXPECT_FALSE(fs::exists(folder)) << folder;
  EXPECT_FALSE(processMentions(folder));
  EXPECT_FALSE(fs::exists("/tmp/.X11-unix/X" + seen["DISPLAY"].substr(1)));
}

// Started in a process group of its own, as a terminal starts `make test`; Ctrl+C sends SIGINT
// to the whole group.
pid_t startInOwnGroup(const std::vector<std::string>& argv) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, args[0], nullptr, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  return rc == 0 ? pid : -1;
}

TEST_F(TestServices, CtrlCStopsTheServices) {
  TempDir scratch;
  const fs::path started = scratch / "started";
  const pid_t pid = startInOwnGroup(
      {kScript, "/bin/sh", "-c",
       "echo \"$PULSE_SERVER $DISPLAY\" > '" + started.string() + "'; exec sleep 600"});
  ASSERT_GT(pid, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(started) || readFile(started).empty()) {
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string sound, display;
  if (fs::exists(started)) std::istringstream(readFile(started)) >> sound >> display;
  ::kill(-pid, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(sound.starts_with("unix:/tmp/orvallo-services.")) << sound;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
  const std::string folder = servicesFolder(sound);
  EXPECT_FALSE(fs::exists(folder)) << folder;
  EXPECT_FALSE(processMentions(folder)) << "a service outlived the interrupted run";
  ASSERT_TRUE(display.starts_with(":")) << display;
  EXPECT_FALSE(fs::exists("/tmp/.X11-unix/X" + display.substr(1))) << "the display outlived it";
}

}  // namespace
}  // namespace orvallo
