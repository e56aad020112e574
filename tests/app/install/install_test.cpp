// The programs as a user or a packager gets them: `cmake --install` into a private DESTDIR
// puts exactly the expected files below the prefix, the desktop entry and the AppStream data
// pass their validators and point at what was installed, the installed program opens its
// window with a fresh data folder and nothing of the source tree, and the Debian package
// holds the same files, its library dependencies and the cache refresh after install.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLibraryInfo>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "support/test_paths.h"

namespace orvallo {
namespace {

namespace fs = std::filesystem;
using testing::findProgram;
using testing::onCi;
using testing::readFile;
using testing::runCommand;

// Every file the install puts below the prefix, and nothing else.
const std::set<std::string> kInstalledFiles = {
    "bin/orvallo",
    "bin/orvallo-desktop",
    "share/applications/orvallo.desktop",
    "share/metainfo/com.orvallo.parlanto.metainfo.xml",
    "share/icons/hicolor/scalable/apps/orvallo.svg",
    "share/icons/hicolor/48x48/apps/orvallo.png",
    "share/icons/hicolor/128x128/apps/orvallo.png",
};
constexpr const char* kPrefix = "/usr/local";

// The value of `key=` in a desktop entry, or empty.
std::string desktopValue(const std::string& entry, const std::string& key) {
  const auto at = entry.find("\n" + key + "=");
  if (at == std::string::npos) return {};
  const auto start = at + key.size() + 2;
  return entry.substr(start, entry.find('\n', start) - start);
}

// The regular files and links below `root`, as paths relative to it.
std::set<std::string> filesBelow(const fs::path& root) {
  std::set<std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_directory() || item.is_symlink()) {
      files.insert(fs::relative(item.path(), root).string());
    }
  }
  return files;
}

// The project installed once for the whole suite, as `make install` does it.
class Installed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    destdir_ = std::make_unique<testing::TempDir>();
    // By component, so that the build folder's install_manifest.txt, the list of what a user
    // installed with `make install`, is left alone.
    install_ = runCommand({ORVALLO_CMAKE_COMMAND, "--install", ORVALLO_BINARY_DIR, "--prefix",
                           kPrefix, "--component", "Unspecified"},
                          {"DESTDIR=" + destdir_->path().string()});
  }
  static void TearDownTestSuite() { destdir_.reset(); }

  void SetUp() override { ASSERT_EQ(install_.exitCode, 0) << install_.out << install_.err; }

  static fs::path prefix() { return destdir_->path() / fs::path(kPrefix).relative_path(); }

  // A program the test needs: skipped where it is missing, except on CI.
  std::string requireProgram(const std::string& name, const std::string& package) {
    std::string path = findProgram(name);
    if (path.empty()) {
      if (onCi()) ADD_FAILURE() << name << " is missing (" << package << ")";
    }
    return path;
  }

  static std::unique_ptr<testing::TempDir> destdir_;
  static testing::CommandResult install_;
};
std::unique_ptr<testing::TempDir> Installed::destdir_;
testing::CommandResult Installed::install_;

TEST_F(Installed, PutsExactlyTheApplicationFilesBelowThePrefix) {
  // Everything lands below the prefix inside DESTDIR; the developer program stays out.
  std::set<std::string> expected;
  for (const auto& file : kInstalledFiles)
    expected.insert((fs::path(kPrefix).relative_path() / file).string());
  EXPECT_EQ(filesBelow(destdir_->path()), expected);

  for (const char* program : {"bin/orvallo", "bin/orvallo-desktop"}) {
    const auto mode = fs::status(prefix() / program).permissions();
    EXPECT_NE(mode & fs::perms::others_exec, fs::perms::none) << program;
  }
  // Each bitmap sits in the folder of its own size.
  for (int size : {48, 128}) {
    const fs::path png = prefix() / "share/icons/hicolor" /
                         (std::to_string(size) + "x" + std::to_string(size)) / "apps/orvallo.png";
    EXPECT_EQ(QImage(QString::fromStdString(png.string())).size(), QSize(size, size)) << png;
  }
}

TEST_F(Installed, DesktopEntryAndAppStreamDataAreValidAndPointAtTheInstalledFiles) {
  const fs::path entryPath = prefix() / "share/applications/orvallo.desktop";
  const fs::path metainfoPath = prefix() / "share/metainfo/com.orvallo.parlanto.metainfo.xml";
  const std::string desktopValidate = requireProgram("desktop-file-validate", "desktop-file-utils");
  const std::string appstream = requireProgram("appstreamcli", "appstream");
  if (desktopValidate.empty() || appstream.empty()) GTEST_SKIP() << "a validator is missing";

  const auto entryCheck = runCommand({desktopValidate, entryPath.string()});
  EXPECT_EQ(entryCheck.exitCode, 0) << entryCheck.out << entryCheck.err;
  EXPECT_EQ(entryCheck.out + entryCheck.err, "");
  const auto metainfoCheck = runCommand({appstream, "validate", "--no-net", metainfoPath.string()});
  EXPECT_EQ(metainfoCheck.exitCode, 0) << metainfoCheck.out << metainfoCheck.err;

  // The entry starts an installed program and names an installed icon in every size.
  const std::string entry = readFile(entryPath);
  const std::string exec = desktopValue(entry, "Exec");
  EXPECT_EQ(exec, "orvallo-desktop %u");
  EXPECT_TRUE(fs::exists(prefix() / "bin" / exec.substr(0, exec.find(' '))));
  const std::string icon = desktopValue(entry, "Icon");
  ASSERT_FALSE(icon.empty());
  for (const char* file : {"scalable/apps/%.svg", "48x48/apps/%.png", "128x128/apps/%.png"}) {
    std::string relative = file;
    relative.replace(relative.find('%'), 1, icon);
    EXPECT_TRUE(fs::exists(prefix() / "share/icons/hicolor" / relative)) << relative;
  }
  EXPECT_EQ(desktopValue(entry, "MimeType"), "x-scheme-handler/orvallo;x-scheme-handler/parlanto;");

  // The software centre finds the entry through the launchable, and the link handlers
  // through the provided media types.
  const std::string metainfo = readFile(metainfoPath);
  EXPECT_NE(metainfo.find("<launchable type=\"desktop-id\">orvallo.desktop</launchable>"),
            std::string::npos);
  for (const char* provided :
       {"<mediatype>x-scheme-handler/orvallo</mediatype>",
        "<mediatype>x-scheme-handler/parlanto</mediatype>", "<binary>orvallo-desktop</binary>",
        "<name>Parlanto</name>", "<metadata_license>CC0-1.0</metadata_license>",
        "<project_license>LicenseRef-proprietary</project_license>"}) {
    EXPECT_NE(metainfo.find(provided), std::string::npos) << provided;
  }
}

// The installed program started as the desktop would start it: only its own environment, a
// fresh home and data folder, and a working folder outside the source and build trees.
TEST_F(Installed, InstalledProgramOpensItsWindow) {
  const char* testDisplay = std::getenv("ORVALLO_TEST_DISPLAY");
  const std::string xdotool = findProgram("xdotool");
  ORVALLO_REQUIRE_SERVICE(testDisplay != nullptr && *testDisplay != '\0',
                          "the test display (ORVALLO_TEST_DISPLAY)");
  ORVALLO_REQUIRE_SERVICE(!xdotool.empty(), "xdotool");
  testing::TempDir home;
  QProcessEnvironment environment;
  const std::vector<std::pair<QString, fs::path>> folders = {{"HOME", home.path()},
                                                             {"XDG_DATA_HOME", home / "data"},
                                                             {"XDG_CONFIG_HOME", home / "config"},
                                                             {"XDG_CACHE_HOME", home / "cache"},
                                                             {"XDG_STATE_HOME", home / "state"},
                                                             {"XDG_RUNTIME_DIR", home / "run"}};
  for (const auto& [name, folder] : folders) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    environment.insert(name, QString::fromStdString(folder.string()));
  }
  environment.insert("DISPLAY", testDisplay);
  environment.insert("QT_QPA_PLATFORM", "xcb");
  environment.insert("PATH", "/usr/bin:/bin");
  if (const char* pulse = std::getenv("PULSE_SERVER")) environment.insert("PULSE_SERVER", pulse);

  QProcess program;
  program.setProcessEnvironment(environment);
  program.setWorkingDirectory(QString::fromStdString(home.path().string()));
  program.setProcessChannelMode(QProcess::ForwardedChannels);
  program.start(QString::fromStdString((prefix() / "bin/orvallo-desktop").string()), {});
  ASSERT_TRUE(program.waitForStarted(5000));
  const auto mainWindows = [&] {
    const auto found = runCommand({xdotool, "search", "--all", "--onlyvisible", "--pid",
                                   std::to_string(program.processId()), "--name", "^Parlanto$"},
                                  {"DISPLAY=" + std::string(testDisplay)});
    return found.exitCode == 0 ? found.out : std::string();
  };
  const bool shown = QTest::qWaitFor([&] { return !mainWindows().empty(); }, 20000);
  EXPECT_TRUE(shown) << "the installed program's main window did not appear";
  // Its data went into the fresh data folder it was given.
  EXPECT_TRUE(fs::is_directory(home / "data" / "Orvallo"));

  if (shown) {
    QTest::qWait(500);  // the first paint
    QDir dir(QString::fromUtf8(ORVALLO_BINARY_DIR) + QLatin1String("/test-screenshots"));
    dir.mkpath(QLatin1String("."));
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->grabWindow(0).save(dir.filePath("installed-program.png")));
  }
  program.terminate();
  if (!program.waitForFinished(5000)) program.kill();
  program.waitForFinished(5000);
}

// The Debian package made by CPack from the same build, once for the suite; empty when it
// cannot be made here (the reason is in debianProblem_).
class DebianPackage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dpkgDeb_ = findProgram("dpkg-deb");
    if (dpkgDeb_.empty() || findProgram("dpkg-shlibdeps").empty()) {
      dpkgDeb_.clear();
      debianProblem_ = "dpkg-deb or dpkg-shlibdeps is missing (dpkg-dev)";
      return;
    }
    debOut_ = std::make_unique<testing::TempDir>();
    const fs::path manifest = fs::path(ORVALLO_BINARY_DIR) / "install_manifest.txt";
    const auto manifestText = [&] { return fs::exists(manifest) ? readFile(manifest) : "(none)"; };
    const std::string manifestBefore = manifestText();
    // With Ninja, CPack installs what is built and builds nothing first.
    const auto pack = runCommand({ORVALLO_CPACK_COMMAND, "-G", "DEB", "--config",
                                  std::string(ORVALLO_BINARY_DIR) + "/CPackConfig.cmake", "-B",
                                  debOut_->path().string()});
    if (pack.exitCode != 0) {
      debianProblem_ = "cpack failed: " + pack.out + pack.err;
      return;
    }
    if (manifestText() != manifestBefore) {
      debianProblem_ = "packaging replaced what uninstalling reads";
      return;
    }
    for (const auto& item : fs::directory_iterator(debOut_->path())) {
      const std::string name = item.path().filename().string();
      if (name.starts_with("orvallo_") && name.ends_with(".deb")) deb_ = item.path();
    }
    if (deb_.empty()) debianProblem_ = "cpack made no orvallo_*.deb: " + pack.out;
  }
  static void TearDownTestSuite() { debOut_.reset(); }
  void SetUp() override {
    if (dpkgDeb_.empty()) {
      if (onCi()) FAIL() << debianProblem_;
      GTEST_SKIP() << debianProblem_;
    }
    ASSERT_FALSE(deb_.empty()) << debianProblem_;
  }

  static std::string field(const std::string& name) {
    return runCommand({dpkgDeb_, "--field", deb_.string(), name}).out;
  }

  static std::string dpkgDeb_;
  static std::unique_ptr<testing::TempDir> debOut_;
  static fs::path deb_;
  static std::string debianProblem_;
};
std::string DebianPackage::dpkgDeb_;
std::unique_ptr<testing::TempDir> DebianPackage::debOut_;
fs::path DebianPackage::deb_;
std::string DebianPackage::debianProblem_;

// The package names of a Depends or Recommends field, without versions and architectures;
// each alternative counts.
std::set<std::string> packageNames(const std::string& field) {
  std::set<std::string> names;
  std::string name;
  bool inName = true;
  for (const char c : field + ",") {
    if (c == ',' || c == '|') {
      if (!name.empty()) names.insert(name);
      name.clear();
      inName = true;
    } else if (c == ' ' || c == '(' || c == ':' || c == '\n') {
      if (!name.empty()) inName = false;
    } else if (inName) {
      name += c;
    }
  }
  return names;
}

// The installed package that holds a file (dpkg -S), without its architecture; empty when none
// does.
std::string owningPackage(const std::string& file) {
  const auto found = runCommand({findProgram("dpkg-query"), "-S", file});
  if (found.exitCode != 0) return {};
  return found.out.substr(0, found.out.find(':'));
}

// The file fontconfig draws a family with (fontconfig's fc-match).
std::string fontFile(const std::string& family) {
  return runCommand({findProgram("fc-match"), "-f", "%{file}", family}).out;
}

TEST_F(DebianPackage, HoldsTheInstalledFiles) {
  // The package's files, from `dpkg --contents` (the last field of each line that is not a
  // folder), are the installed files below /usr.
  const auto contents = runCommand({dpkgDeb_, "--contents", deb_.string()});
  ASSERT_EQ(contents.exitCode, 0) << contents.err;
  std::set<std::string> packaged;
  size_t start = 0;
  while (start < contents.out.size()) {
    const size_t end = contents.out.find('\n', start);
    const std::string line = contents.out.substr(start, end - start);
    start = end == std::string::npos ? contents.out.size() : end + 1;
    if (line.empty() || line[0] == 'd') continue;
    packaged.insert(line.substr(line.rfind(' ') + 1));
  }
  std::set<std::string> expected;
  for (const auto& file : kInstalledFiles) expected.insert("./usr/" + file);
  EXPECT_EQ(packaged, expected);
  EXPECT_EQ(field("Package"), "orvallo\n");

  // After install and removal the scripts refresh the caches with the tools that exist, and
  // succeed without them.
  testing::TempDir control;
  ASSERT_EQ(runCommand({dpkgDeb_, "--control", deb_.string(), control.path().string()}).exitCode,
            0);
  // Stand-ins for the two tools record their calls; nothing on the machine is touched.
  testing::TempDir tools;
  const fs::path log = tools / "calls.log";
  for (const char* tool : {"update-desktop-database", "gtk-update-icon-cache"}) {
    testing::writeFile(tools / "bin" / tool, std::string("#!/bin/sh\necho \"") + tool +
                                                 " $*\" >>'" + log.string() + "'\n");
    fs::permissions(tools / "bin" / tool, fs::perms::owner_all);
  }
  // The icon cache is only rebuilt for a theme that has its index (hicolor-icon-theme).
  std::string expectedCalls = "update-desktop-database -q /usr/share/applications\n";
  if (fs::exists("/usr/share/icons/hicolor/index.theme")) {
    expectedCalls += "gtk-update-icon-cache -q -f /usr/share/icons/hicolor\n";
  }
  for (const char* script : {"postinst", "postrm"}) {
    const fs::path path = control / script;
    ASSERT_TRUE(fs::exists(path)) << script;
    EXPECT_NE(fs::status(path).permissions() & fs::perms::others_exec, fs::perms::none);
    fs::remove(log);
    const auto withTools =
        runCommand({path.string(), "configure"}, {"PATH=" + (tools / "bin").string()});
    EXPECT_EQ(withTools.exitCode, 0) << withTools.err;
    EXPECT_EQ(fs::exists(log) ? readFile(log) : "", expectedCalls) << script;
    const auto without = runCommand({path.string(), "configure"}, {"PATH=/nonexistent"});
    EXPECT_EQ(without.exitCode, 0) << without.err;
  }
}

// What the window loads at run time is declared, each file by the package that holds it on
// this system: the plugins Qt loads for the window and the microphone and the fonts the window
// is drawn with (Depends), Qt's own translations (Recommends); the libraries the programs link
// come from dpkg-shlibdeps, and the desktop portal is recommended for the Wayland shortcut.
TEST_F(DebianPackage, DeclaresWhatTheWindowLoads) {
  const std::string dependsField = field("Depends");
  const std::string recommendsField = field("Recommends");
  const std::set<std::string> depends = packageNames(dependsField);
  const std::set<std::string> recommends = packageNames(recommendsField);
  for (const char* library : {"libqt6widgets6", "libqt6svg6", "libqt6multimedia6", "libopenblas0",
                              "libicu72", "libavformat59", "libcurl4", "libx11-6", "libxtst6"}) {
    EXPECT_NE(dependsField.find(library), std::string::npos)
        << library << " not in: " << dependsField;
  }

  const std::string plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString();
  const std::string translations = QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString();
  struct Loaded {
    std::string what;
    std::string file;
    bool required;  // Depends; otherwise Recommends is enough
  };
  std::vector<Loaded> loaded = {
      {"Qt's X11 platform plugin", plugins + "/platforms/libqxcb.so", true},
      {"Qt's Chinese (Simplified) translation", translations + "/qtbase_zh_CN.qm", false},
      {"Qt's Chinese (Traditional) translation", translations + "/qtbase_zh_TW.qm", false},
  };
  for (const char* family : {"Noto Sans", "Noto Serif", "Noto Sans CJK SC", "Noto Sans CJK TC",
                             "Noto Serif CJK SC", "Noto Sans Mono CJK TC"}) {
    loaded.push_back({family, fontFile(family), true});
  }
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(plugins + "/multimedia", ec)) {
    loaded.push_back({"Qt Multimedia's plugin", item.path().string(), true});
  }
  ASSERT_GT(loaded.size(), 9u) << "no Qt Multimedia plugin in " << plugins;

  for (const auto& [what, file, required] : loaded) {
    SCOPED_TRACE(what + ": " + file);
    const std::string package = owningPackage(file);
    ASSERT_FALSE(package.empty()) << "no installed package holds it";
    if (required) {
      EXPECT_TRUE(depends.contains(package)) << package << " not in Depends: " << dependsField;
    } else {
      EXPECT_TRUE(depends.contains(package) || recommends.contains(package))
          << package << " in neither Depends nor Recommends: " << recommendsField;
    }
  }
  EXPECT_TRUE(recommends.contains("xdg-desktop-portal")) << recommendsField;
}

}  // namespace
}  // namespace orvallo
