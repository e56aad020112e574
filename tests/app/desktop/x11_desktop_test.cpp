// DesktopIntegration on a real X server: the test display of `make test` (Xvfb with XTEST and
// openbox), plus servers the tests start themselves (without XTEST, without a window
// manager). The paste target is this program started with --paste-target.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QRasterWindow>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>

#include "app/desktop/delivery.h"
#include "app/desktop/desktop_integration.h"
#include "app/desktop/x11/x11_backend.h"
#include "model/interface_language.h"
#include "support/test_paths.h"

// Xlib last (its macros clash with Qt's headers).
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace orvallo::desktop {
namespace {

// True only when DISPLAY is set and not empty, and Qt runs on its xcb platform.
bool hasTestDisplay() {
  const char* display = std::getenv("DISPLAY");
  return display && *display && QGuiApplication::platformName() == QLatin1String("xcb");
}

// Searches the executable search path; an empty result means the program is absent.
bool hasProgram(const char* name) {
  return !QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty();
}

// Used first in each X11 test, so that the test does not go on without the test display or without
// xdotool.
#define REQUIRE_X11()                                                                   \
  ORVALLO_REQUIRE_SERVICE(hasTestDisplay(), "the test display (ORVALLO_TEST_DISPLAY)"); \
  ORVALLO_REQUIRE_SERVICE(hasProgram("xdotool"), "xdotool")

Localize english() {
  return [](std::string_view key) { return localized(InterfaceLanguage::english, key, {}); };
}

std::string clipboardText() {
  return QGuiApplication::clipboard()->text().toStdString();
}

// Runs xdotool by its full path with the given arguments. A nonzero exit fails the test with
// xdotool's standard error; the assertion ends only this helper, and the caller carries on.
void xdotool(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{
      QStandardPaths::findExecutable(QStringLiteral("xdotool")).toStdString()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  testing::CommandResult result = testing::runCommand(argv);
  ASSERT_EQ(result.exitCode, 0) << result.err;
}

// A look at the screen for a person checking the test: build/test-screenshots/<name>.png.
void saveScreenshot(const QString& name) {
  QDir dir(QString::fromUtf8(ORVALLO_BINARY_DIR) + QLatin1String("/test-screenshots"));
  dir.mkpath(QLatin1String("."));
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  QPixmap shot = screen->grabWindow(0);
  EXPECT_FALSE(shot.isNull());
  EXPECT_TRUE(shot.save(dir.filePath(name + QLatin1String(".png"))));
}

// The helper window in its own process, with its own folders.
class PasteTarget {
 public:
  // `resourceName` sets the instance name of the window's WM_CLASS.
  explicit PasteTarget(const QString& title, const QString& display = {},
                       const QString& resourceName = {}) {
    // The child inherits this environment, with DISPLAY and RESOURCE_NAME replaced only when they
    // are given; RESOURCE_NAME sets the WM_CLASS instance name that terminal detection reads.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!display.isEmpty()) env.insert(QStringLiteral("DISPLAY"), display);
    if (!resourceName.isEmpty()) env.insert(QStringLiteral("RESOURCE_NAME"), resourceName);
    process_.setProcessEnvironment(env);
    // Restarts this same test binary, whose --paste-target option runs the window of
    // paste_target.cpp.
    process_.setProgram(QCoreApplication::applicationFilePath());
    process_.setArguments({QStringLiteral("--paste-target"), title});
    // Standard error goes to this process's own, and standard output stays in a pipe for
    // linesStarting to read.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start();
  }
  ~PasteTarget() { close(); }

  // Waits until the window is shown; its id, or 0.
  WindowId waitReady() {
    // Waits up to 10 s for the first "ready" line; "ready 4194310" gives 4194310, and a timeout
    // gives 0.
    if (!QTest::qWaitFor([this] { return !linesStarting("ready ").empty(); }, 10000)) return 0;
    auto ready = linesStarting("ready ");
    return ready.empty() ? 0 : std::stoull(ready.front());
  }
  // Every text pasted so far.
  std::vector<std::string> pasted() { return linesStarting("pasted "); }
  // Every text pasted with Ctrl+Shift+V.
  std::vector<std::string> terminalPasted() { return linesStarting("terminal-pasted "); }
  // True once at least count pastes have been printed, checked until ms runs out.
  bool waitPasted(size_t count, int ms = 5000) {
    return QTest::qWaitFor([&] { return pasted().size() >= count; }, ms);
  }
  // Asks the process to end and waits 5 s, kills it if it is still running, and waits again so it
  // is reaped. It does nothing if the process is not running.
  void close() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) process_.kill();
    process_.waitForFinished(5000);
  }

 private:
  // Each call appends the newly available output to output_ and scans it all from the start, so a
  // line found before is returned again. A last line still missing its newline is left for a later
  // call. rfind at 0 tests for the prefix: with "ready 7\npasted a\npas" and "pasted ", the result
  // is {"a"}.
  std::vector<std::string> linesStarting(const std::string& prefix) {
    output_ += process_.readAllStandardOutput().toStdString();
    std::vector<std::string> found;
    size_t start = 0;
    while (true) {
      size_t end = output_.find('\n', start);
      if (end == std::string::npos) break;
      std::string line = output_.substr(start, end - start);
      if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
      start = end + 1;
    }
    return found;
  }

  QProcess process_;
  std::string output_;
};

// An X server of the test's own: Xvfb without a window manager, optionally without XTEST.
class OwnXServer {
 public:
  // "-displayfd 1" makes the server pick a free display and write its number to standard output;
  // "-nolisten tcp" keeps it to local connections.
  explicit OwnXServer(bool withXTest) {
    // The server picks a free display number itself and writes it to its standard output,
    // so that two test runs at once never share a server.
    QStringList arguments{QStringLiteral("-displayfd"), QStringLiteral("1"),
                          QStringLiteral("-screen"),    QStringLiteral("0"),
                          QStringLiteral("640x480x24"), QStringLiteral("-nolisten"),
                          QStringLiteral("tcp")};
    // "-extension XTEST" turns the extension off for this server.
    if (!withXTest) arguments << QStringLiteral("-extension") << QStringLiteral("XTEST");
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start(QStringLiteral("Xvfb"), arguments);
    // If the server does not start, name_ stays empty and the test asserts on it.
    if (!process_.waitForStarted(5000)) return;
    QByteArray number;
    // Reads until a full line has arrived or the server has exited, for up to 10 s. An answer of
    // "99\n" is trimmed to "99" and becomes ":99".
    bool answered = QTest::qWaitFor(
        [&] {
          number += process_.readAllStandardOutput();
          return number.contains('\n') || process_.state() == QProcess::NotRunning;
        },
        10000);
    number = number.trimmed();
    if (answered && !number.isEmpty()) name_ = ":" + number.toStdString();
  }
  // Ends the server the same way PasteTarget::close ends its process.
  ~OwnXServer() {
    process_.terminate();
    if (!process_.waitForFinished(5000)) process_.kill();
    process_.waitForFinished(5000);
  }
  // ":N", or empty when the server did not start.
  const std::string& name() const { return name_; }

 private:
  QProcess process_;
  std::string name_;
};

// A plain window made by the test on some display: a top-level with one child.
class PlainWindow {
 public:
  // A 200x100 top-level at 10,10 with a white background and a 50x50 child inside it. The child is
  // mapped first so it shows as soon as its parent is mapped, and XSync ensures the server has
  // created both before the caller uses them.
  explicit PlainWindow(Display* display) : display_(display) {
    Window root = DefaultRootWindow(display);
    topLevel_ = XCreateSimpleWindow(display, root, 10, 10, 200, 100, 0, 0, 0xffffff);
    // No _NET_WM_NAME: the name comes from WM_CLASS.
    XClassHint hint{const_cast<char*>("plain"), const_cast<char*>("PlainWindow")};
    XSetClassHint(display, topLevel_, &hint);
    child_ = XCreateSimpleWindow(display, topLevel_, 5, 5, 50, 50, 0, 0, 0xcccccc);
    XMapWindow(display, child_);
    XMapWindow(display, topLevel_);
    XSync(display, False);
  }
  // Destroying the top-level also destroys its child.
  ~PlainWindow() {
    XDestroyWindow(display_, topLevel_);
    XSync(display_, False);
  }
  Window topLevel() const { return topLevel_; }
  Window child() const { return child_; }

 private:
  Display* display_;
  Window topLevel_;
  Window child_;
};

// Owns one Xlib connection; display is null when the server cannot be opened, and it is closed
// only when it was opened.
struct XConnection {
  explicit XConnection(const std::string& name) : display(XOpenDisplay(name.c_str())) {}
  ~XConnection() {
    if (display) XCloseDisplay(display);
  }
  Display* display;
};

TEST(X11Desktop, ShortcutTogglesOncePerPress) {
  REQUIRE_X11();
  auto backend = std::make_unique<X11Backend>(nullptr);
  X11Backend* session = backend.get();
  ASSERT_TRUE(session->isOpen());
  DesktopIntegration integration(std::move(backend));
  int toggles = 0;
  integration.onHotKey = [&] { ++toggles; };
  // No message means the grab took hold.
  ASSERT_EQ(integration.registerShortcut(), std::nullopt);

  // Waits up to 3 s for the count to reach expected, then another 100 ms so that a second toggle
  // from the same press would be seen.
  auto pressAndExpect = [&](int expected) {
    xdotool({"key", "ctrl+shift+space"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return toggles >= expected; }, 3000));
    QTest::qWait(100);  // no late second toggle
    EXPECT_EQ(toggles, expected);
  };
  pressAndExpect(1);
  pressAndExpect(2);

  // With each lock key on, the grab still matches.
  for (const char* lock : {"Num_Lock", "Caps_Lock"}) {
    SCOPED_TRACE(lock);
    xdotool({"key", lock});
    XConnection probe(std::getenv("DISPLAY"));
    XkbStateRec state;
    XkbGetState(probe.display, XkbUseCoreKbd, &state);
    EXPECT_NE(state.locked_mods, 0) << "the lock did not engage";
    // toggles + 1 is taken before the press, so each lock case expects exactly one more toggle.
    pressAndExpect(toggles + 1);
    xdotool({"key", lock});
  }

  // Held down long enough for the server to repeat it: still one toggle.
  int before = toggles;
  // The raw press count must rise by more than one, which shows the server repeated the key while
  // the toggle count rose by one only.
  int rawBefore = session->rawShortcutPresses();
  xdotool({"keydown", "ctrl+shift+space"});
  QTest::qWait(1500);
  xdotool({"keyup", "ctrl+shift+space"});
  QTest::qWait(200);
  EXPECT_GT(session->rawShortcutPresses() - rawBefore, 1) << "the server sent no repeats";
  EXPECT_EQ(toggles, before + 1);

  // Space alone, or with one modifier, is the user's.
  xdotool({"key", "space", "ctrl+space", "shift+space"});
  QTest::qWait(200);
  EXPECT_EQ(toggles, before + 1);
}

// Moves Num Lock to another modifier bit for as long as it lives.
class NumLockOnMod3 {
 public:
  // Copies the modifier map twice: one copy to restore later, and one in which Num Lock's keycode
  // moves from Mod2 to Mod3. The delete and insert calls may return a new map, so each result
  // replaces moved.
  explicit NumLockOnMod3(Display* display) : display_(display) {
    original_ = XGetModifierMapping(display);
    KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    XModifierKeymap* moved = XGetModifierMapping(display);
    moved = XDeleteModifiermapEntry(moved, numLock, Mod2MapIndex);
    moved = XInsertModifiermapEntry(moved, numLock, Mod3MapIndex);
    ok_ = apply(moved);
    XFreeModifiermap(moved);
  }
  // Puts the original map back, then frees it.
  ~NumLockOnMod3() {
    apply(original_);
    XFreeModifiermap(original_);
  }
  bool ok() const { return ok_; }

 private:
  // Retries up to 50 times 20 ms apart, about one second, and returns false if the change never
  // succeeded.
  bool apply(XModifierKeymap* map) {
    for (int i = 0; i < 50; ++i) {
      int result = XSetModifierMapping(display_, map);
      XSync(display_, False);
      if (result == MappingSuccess) return true;
      QTest::qWait(20);  // MappingBusy while a modifier key is down
    }
    return false;
  }

  Display* display_;
  XModifierKeymap* original_;
  bool ok_ = false;
};

TEST(X11Desktop, ShortcutFollowsAChangedKeymap) {
  REQUIRE_X11();
  DesktopIntegration integration(std::make_unique<X11Backend>(nullptr));
  int toggles = 0;
  integration.onHotKey = [&] { ++toggles; };
  ASSERT_EQ(integration.registerShortcut(), std::nullopt);

  XConnection x(std::getenv("DISPLAY"));
  {
    // The scope ends the move: the destructor restores the original map before the second press.
    NumLockOnMod3 moved(x.display);
    ASSERT_TRUE(moved.ok());
    QTest::qWait(200);  // the keymap change reaches the grab
    xdotool({"key", "Num_Lock"});
    XkbStateRec state;
    XkbGetState(x.display, XkbUseCoreKbd, &state);
    // Checks the Mod3 bit itself, which shows that Num Lock now locks the moved modifier.
    EXPECT_TRUE(state.locked_mods & Mod3Mask) << "Num Lock did not lock the new modifier";
    xdotool({"key", "ctrl+shift+space"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return toggles == 1; }, 3000));
    xdotool({"key", "Num_Lock"});
  }
  QTest::qWait(200);
  xdotool({"key", "ctrl+shift+space"});
  // After the map is restored, the grab must still match and give the second toggle.
  EXPECT_TRUE(QTest::qWaitFor([&] { return toggles == 2; }, 3000));
  QTest::qWait(100);
  EXPECT_EQ(toggles, 2);
}

TEST(X11Desktop, ShortcutHeldByAnotherProgramIsReportedOnce) {
  REQUIRE_X11();
  // A separate backend opened first on the same display holds the grab before the integration asks
  // for it.
  X11Backend other(nullptr);  // another client of the display
  ASSERT_EQ(other.registerGlobalShortcut([] {}), ShortcutRegistration::registered);

  DesktopIntegration integration(std::make_unique<X11Backend>(nullptr));
  integration.setLocalizer(english());
  int toggles = 0;
  integration.onHotKey = [&] { ++toggles; };
  // The first registration reports the taken shortcut; the second returns no message, so it is
  // said once. The press then goes to the other client, and the count stays 0.
  EXPECT_EQ(integration.registerShortcut(),
            "Another program already uses Ctrl+Shift+Space, so the global shortcut is off. The "
            "Start button, Insert and Copy still work.");
  EXPECT_EQ(integration.registerShortcut(), std::nullopt);
  xdotool({"key", "ctrl+shift+space"});
  QTest::qWait(300);
  EXPECT_EQ(toggles, 0);
}

TEST(X11Desktop, InsertPastesIntoTheWindowInFrontAtTheShortcut) {
  REQUIRE_X11();
  auto backend = std::make_unique<X11Backend>(nullptr);
  X11Backend* session = backend.get();
  // Finding the active window by its EWMH properties needs a window manager, which the test
  // display provides.
  ASSERT_TRUE(session->hasEwmhWindowManager()) << "the test display runs openbox";
  DesktopIntegration integration(std::move(backend));
  integration.setLocalizer(english());
  // Remembering the window in front when the shortcut fires is what the test checks next.
  integration.onHotKey = [&] { integration.rememberTarget(); };
  ASSERT_EQ(integration.registerShortcut(), std::nullopt);

  PasteTarget target(QStringLiteral("Paste target"));
  WindowId targetWindow = target.waitReady();
  ASSERT_NE(targetWindow, 0u);
  // The new window must be activated before the shortcut is pressed in it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return session->activeWindow() == targetWindow; }, 5000));

  // The shortcut in the target window remembers it.
  xdotool({"key", "ctrl+shift+space"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return integration.target() == targetWindow; }, 3000));
  EXPECT_EQ(integration.targetName(), "Paste target");

  // Then another window comes to the front, as ours would when the user clicks Insert.
  PasteTarget other(QStringLiteral("Another window"));
  WindowId otherWindow = other.waitReady();
  ASSERT_TRUE(QTest::qWaitFor([&] { return session->activeWindow() == otherWindow; }, 5000));

  // Non-ASCII text checks that UTF-8 passes unchanged through the clipboard and the paste.
  const std::string text = "Hello from Parlanto, ünïcödé 你好";
  std::optional<InsertOutcome> outcome;
  ASSERT_TRUE(integration.insert(text, [&](InsertOutcome o) { outcome = o; }));
  // On X11 the outcome comes later through the event loop, not inside insert.
  EXPECT_FALSE(outcome);
  ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 5000));
  EXPECT_EQ(outcome->kind, InsertOutcome::Kind::pasted) << outcome->message;
  ASSERT_TRUE(target.waitPasted(1));
  EXPECT_EQ(target.pasted(), std::vector<std::string>{text});
  EXPECT_TRUE(other.pasted().empty());
  EXPECT_EQ(clipboardText(), text);
  // Insert brings the target back to the front before sending the keys.
  EXPECT_EQ(session->activeWindow(), targetWindow);
  EXPECT_EQ(delivery::pasteSentStatus(integration.targetName(), english()),
            "Paste sent to Paste target.");
  QTest::qWait(300);  // the target repaints with the text it received
  saveScreenshot(QStringLiteral("desktop-insert-pasted"));
}

TEST(X11Desktop, InsertIntoAClipboardTerminalSendsControlShiftV) {
  REQUIRE_X11();
  auto backend = std::make_unique<X11Backend>(nullptr);
  X11Backend* session = backend.get();
  DesktopIntegration integration(std::move(backend));
  integration.setLocalizer(english());

  // RESOURCE_NAME "konsole" gives the window the WM_CLASS instance of a clipboard terminal, so
  // Ctrl+Shift+V should be sent and the window should report terminal-pasted.
  PasteTarget terminal(QStringLiteral("Terminal"), {}, QStringLiteral("konsole"));
  WindowId terminalWindow = terminal.waitReady();
  ASSERT_NE(terminalWindow, 0u);
  ASSERT_TRUE(QTest::qWaitFor([&] { return session->activeWindow() == terminalWindow; }, 5000));
  EXPECT_EQ(session->pasteKeys(terminalWindow), PasteKeys::controlShiftV);
  integration.rememberTarget();
  ASSERT_EQ(integration.target(), terminalWindow);

  PasteTarget editor(QStringLiteral("Editor"));
  WindowId editorWindow = editor.waitReady();
  ASSERT_TRUE(QTest::qWaitFor([&] { return session->activeWindow() == editorWindow; }, 5000));
  EXPECT_EQ(session->pasteKeys(editorWindow), PasteKeys::controlV);

  const std::string text = "git status";
  std::optional<InsertOutcome> outcome;
  ASSERT_TRUE(integration.insert(text, [&](InsertOutcome o) { outcome = o; }));
  ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 5000));
  EXPECT_EQ(outcome->kind, InsertOutcome::Kind::pasted) << outcome->message;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !terminal.terminalPasted().empty(); }, 5000));
  EXPECT_EQ(terminal.terminalPasted(), std::vector<std::string>{text});
  // The target prints "pasted" for Ctrl+V, so an empty list shows Ctrl+V was not sent.
  EXPECT_TRUE(terminal.pasted().empty()) << "a terminal takes Control+V as a control character";
  EXPECT_TRUE(editor.pasted().empty());
  QTest::qWait(300);
  saveScreenshot(QStringLiteral("desktop-insert-terminal"));
}

// A real xterm with its default keys: a fresh HOME and no resource files of anyone's. The
// shell in it writes the first `size` bytes it receives, raw (no line editing), to `output`,
// then stays so that the echoed text can be seen.
class XTerm {
 public:
  // Removes the variables that point Xlib to resource files, gives xterm a fresh HOME with XDG
  // folders inside it, and sets a UTF-8 locale, so its default keys and encoding apply.
  XTerm(const QString& title, const std::filesystem::path& home,
        const std::filesystem::path& output, std::size_t size) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"XENVIRONMENT", "XAPPLRESDIR", "XUSERFILESEARCHPATH"})
      env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("HOME"), QString::fromStdString(home.string()));
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
      env.insert(QString::fromLatin1(name), QString::fromStdString((home / name).string()));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedChannels);
    const QString file = QString::fromStdString(output.string());
    // In raw mode, head copies exactly size bytes into a .part file, which is renamed only when
    // complete, so the output file never appears half written. The sleep keeps the window open.
    const QString command =
        QStringLiteral("stty raw; head -c %1 > '%2.part' && mv '%2.part' '%2'; sleep 60")
            .arg(size)
            .arg(file);
    // "-u8" runs xterm in UTF-8 mode, and the shell command follows "-e".
    process_.start(QStringLiteral("xterm"),
                   {QStringLiteral("-u8"), QStringLiteral("-title"), title, QStringLiteral("-e"),
                    QStringLiteral("sh"), QStringLiteral("-c"), command});
  }
  ~XTerm() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) process_.kill();
    process_.waitForFinished(5000);
  }

 private:
  QProcess process_;
};

TEST(X11Desktop, InsertIntoARealXTermArrives) {
  REQUIRE_X11();
  ORVALLO_REQUIRE_SERVICE(hasProgram("xterm"), "xterm");
  auto backend = std::make_unique<X11Backend>(nullptr);
  X11Backend* session = backend.get();
  DesktopIntegration integration(std::move(backend));
  integration.setLocalizer(english());

  testing::TempDir folder;
  std::filesystem::create_directories(folder / "home");
  const std::filesystem::path output = folder / "received.txt";
  const std::string text = "echo Hello from Parlanto, ünïcödé 你好";
  const QString title = QStringLiteral("Parlanto xterm target");
  // text.size() counts bytes, not characters, so the non-ASCII letters count with all their UTF-8
  // bytes.
  XTerm xterm(title, folder / "home", output, text.size());

  // The xterm comes to the front when it opens; without a _NET_WM_NAME its class names it.
  WindowId terminalWindow = 0;
  // Polls for up to 10 s for an active window titled "XTerm", the class name xterm shows without a
  // _NET_WM_NAME.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        WindowId active = session->activeWindow();
        if (active != 0 && session->windowTitle(active) == "XTerm") terminalWindow = active;
        return terminalWindow != 0;
      },
      10000));
  // Shift+Insert pastes the PRIMARY selection, so the text has to reach the selection, not only
  // the clipboard.
  EXPECT_EQ(session->pasteKeys(terminalWindow), PasteKeys::shiftInsert);
  integration.rememberTarget();
  ASSERT_EQ(integration.target(), terminalWindow);

  // Something else is selected and on the clipboard, and another window is in front.
  QGuiApplication::clipboard()->setText(QStringLiteral("selected before"), QClipboard::Selection);
  PasteTarget editor(QStringLiteral("Editor"));
  WindowId editorWindow = editor.waitReady();
  ASSERT_TRUE(QTest::qWaitFor([&] { return session->activeWindow() == editorWindow; }, 5000));

  std::optional<InsertOutcome> outcome;
  ASSERT_TRUE(integration.insert(text, [&](InsertOutcome o) { outcome = o; }));
  ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 5000));
  EXPECT_EQ(outcome->kind, InsertOutcome::Kind::pasted) << outcome->message;

  // xterm asks for the selection after the keys: this event loop serves it meanwhile.
  EXPECT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(output); }, 10000))
      << "the text did not arrive";
  std::string received;
  // The file is read only when it exists, so a timeout gives an empty string and a failed
  // comparison.
  if (std::filesystem::exists(output)) received = testing::readFile(output);
  EXPECT_EQ(received, text);
  EXPECT_EQ(delivery::pasteSentStatus(integration.targetName(), english()), "Paste sent to XTerm.");
  QTest::qWait(300);  // xterm shows the echoed text
  saveScreenshot(QStringLiteral("desktop-insert-xterm"));
  EXPECT_TRUE(editor.pasted().empty());
  EXPECT_TRUE(editor.terminalPasted().empty());
}

// When the window in front belongs to this process, remembering a target keeps the earlier one.
TEST(X11Desktop, OwnWindowInFrontKeepsTheEarlierTarget) {
  REQUIRE_X11();
  auto backend = std::make_unique<X11Backend>(nullptr);
  X11Backend* session = backend.get();
  DesktopIntegration integration(std::move(backend));

  PasteTarget target(QStringLiteral("Earlier target"));
  WindowId targetWindow = target.waitReady();
  ASSERT_TRUE(QTest::qWaitFor([&] { return session->activeWindow() == targetWindow; }, 5000));
  integration.rememberTarget();
  ASSERT_EQ(integration.target(), targetWindow);

  // A window of this process, which the backend must see as its own.
  QRasterWindow own;
  own.setTitle(QStringLiteral("Parlanto"));
  own.resize(200, 100);
  own.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&own));
  own.requestActivate();
  ASSERT_TRUE(QTest::qWaitFor([&] { return session->activeWindow() == own.winId(); }, 5000));
  EXPECT_TRUE(session->isOwnWindow(own.winId()));
  EXPECT_FALSE(session->isOwnWindow(targetWindow));
  integration.rememberTarget();
  EXPECT_EQ(integration.target(), targetWindow);
}

// Insert with no target, and again after the target window has closed, must give the same hint to
// use the shortcut and must leave the clipboard alone.
TEST(X11Desktop, MissingOrClosedTargetAsksForTheShortcut) {
  REQUIRE_X11();
  // The backend the program picks for this session.
  std::unique_ptr<DesktopBackend> backend =
      createDesktopBackend(QGuiApplication::platformName().toStdString(), false);
  ASSERT_NE(backend, nullptr);
  DesktopIntegration integration(std::move(backend));
  integration.setLocalizer(english());
  const std::string expected =
      "Start dictation with Ctrl+Shift+Space while your destination app is active, or use Copy.";
  QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));

  std::optional<InsertOutcome> outcome;
  // No target is remembered yet, so the outcome comes at once.
  integration.insert("Hello", [&](InsertOutcome o) { outcome = o; });
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->message, expected);

  auto target = std::make_unique<PasteTarget>(QStringLiteral("Closing soon"));
  WindowId window = target->waitReady();
  // A separate backend is used only to watch which window is active and when the target's window
  // disappears.
  X11Backend probe(nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return probe.activeWindow() == window; }, 5000));
  integration.rememberTarget();
  ASSERT_EQ(integration.target(), window);
  // Destroying the object ends the helper process, which closes its window.
  target.reset();  // the program quits
  ASSERT_TRUE(QTest::qWaitFor([&] { return !probe.windowExists(window); }, 5000));

  outcome.reset();
  integration.insert("Hello", [&](InsertOutcome o) { outcome = o; });
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->message, expected);
  // Once the window is gone, the target's name is empty and the clipboard still holds "untouched".
  EXPECT_EQ(integration.targetName(), "");
  EXPECT_EQ(clipboardText(), "untouched");
}

TEST(X11Desktop, WithoutXTestInsertGivesThePermissionTextAndLeavesTheClipboard) {
  REQUIRE_X11();
  ORVALLO_REQUIRE_SERVICE(hasProgram("Xvfb"), "Xvfb");
  OwnXServer server(/*withXTest=*/false);
  ASSERT_FALSE(server.name().empty());
  XConnection x(server.name());
  ASSERT_NE(x.display, nullptr);
  PlainWindow window(x.display);
  // The server has no window manager, so the focus set here is what rememberTarget finds.
  XSetInputFocus(x.display, window.topLevel(), RevertToParent, CurrentTime);
  XSync(x.display, False);

  auto backend = std::make_unique<X11Backend>(server.name().c_str());
  X11Backend* session = backend.get();
  ASSERT_TRUE(session->isOpen());
  // This server lacks XTEST, so the backend cannot send keys.
  EXPECT_FALSE(session->canSendKeys());
  DesktopIntegration integration(std::move(backend));
  integration.setLocalizer(english());
  integration.rememberTarget();
  ASSERT_EQ(integration.target(), window.topLevel());

  QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
  std::optional<InsertOutcome> outcome;
  integration.insert("secret words", [&](InsertOutcome o) { outcome = o; });
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->message,
            "Insert needs an X11 session with the XTest extension. Start Parlanto in such a "
            "session, then try Insert again. Copy works without it.");
  // Insert without XTEST leaves the clipboard as it was.
  EXPECT_EQ(clipboardText(), "untouched");
  // Copy needs none of it.
  integration.copy("secret words");
  EXPECT_EQ(clipboardText(), "secret words");
}

TEST(X11Desktop, WithoutWindowManagerTheFocusedWindowIsPicked) {
  REQUIRE_X11();
  ORVALLO_REQUIRE_SERVICE(hasProgram("Xvfb"), "Xvfb");
  OwnXServer server(/*withXTest=*/true);
  ASSERT_FALSE(server.name().empty());
  XConnection x(server.name());
  ASSERT_NE(x.display, nullptr);
  PlainWindow first(x.display);
  PlainWindow second(x.display);

  X11Backend session(server.name().c_str());
  ASSERT_TRUE(session.isOpen());
  EXPECT_FALSE(session.hasEwmhWindowManager());
  // No focus has been set yet, and focus on the root window counts as no window.
  EXPECT_EQ(session.activeWindow(), 0u) << "focus on the root is no window";

  // Focus on a child window counts for its top-level window.
  XSetInputFocus(x.display, first.child(), RevertToParent, CurrentTime);
  XSync(x.display, False);
  EXPECT_EQ(session.activeWindow(), first.topLevel());
  // With no _NET_WM_NAME, the title comes from the WM_CLASS class name.
  EXPECT_EQ(session.windowTitle(first.topLevel()), "PlainWindow");

  // Activation without a window manager hands the focus over itself.
  ASSERT_TRUE(session.raiseWindow(second.topLevel()));
  EXPECT_EQ(session.activeWindow(), second.topLevel());
  // This server has XTEST, so the paste keys can be sent.
  EXPECT_TRUE(session.sendPaste(PasteKeys::controlV));
}

}  // namespace
}  // namespace orvallo::desktop
