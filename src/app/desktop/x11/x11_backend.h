// X11Backend: the desktop session through an own Xlib connection to the display.
//
//  - The shortcut is a passive key grab on the root window, once for each combination of
//    the lock modifiers (none, Caps Lock, Num Lock, both); key events are read from the
//    connection through a socket notifier on the GUI thread. Detectable auto-repeat makes a
//    held key send presses without releases, so only the first press of a hold counts.
//  - The active window is the window manager's _NET_ACTIVE_WINDOW; without an EWMH window
//    manager it is the window with the input focus, walked up to its top-level window.
//  - Activation is a _NET_ACTIVE_WINDOW request to the window manager (or, without one,
//    raising the window and giving it the focus); the paste keys go through XTest.
//
// Xlib's default error handler ends the process, and the windows looked at belong to other
// programs that may vanish at any moment, so every request that names such a window runs
// under a scoped error trap.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QObject>

#include "app/desktop/desktop_backend.h"

struct _XDisplay;
class QSocketNotifier;

namespace orvallo::desktop {

class X11Backend final : public QObject, public DesktopBackend {
  Q_OBJECT

 public:
  // Opens a connection to the named display (null: $DISPLAY). isOpen() tells whether it
  // worked; a backend that is not open refuses everything.
  explicit X11Backend(const char* displayName, QObject* parent = nullptr);
  ~X11Backend() override;

  bool isOpen() const { return display_ != nullptr; }

  bool canSendKeys() override { return hasXTest_; }
  ShortcutRegistration registerGlobalShortcut(std::function<void()> pressed) override;
  WindowId activeWindow() override;
  bool isOwnWindow(WindowId window) override;
  bool windowExists(WindowId window) override;
  std::string windowTitle(WindowId window) override;
  PasteKeys pasteKeys(WindowId window) override;
  bool raiseWindow(WindowId window) override;
  bool sendPaste(PasteKeys keys) override;

  // Whether an EWMH window manager runs and publishes the active window.
  bool hasEwmhWindowManager();
  // Shortcut key events seen, repeats included (for tests of the repeat filter).
  int rawShortcutPresses() const { return rawPresses_; }

 private:
  friend struct DrainAfter;
  using XWindow = unsigned long;
  using XAtom = unsigned long;

  void readEvents();
  void drainLater();
  XAtom atom(const char* name);
  std::vector<unsigned long> windowProperty(XWindow window, XAtom property, XAtom type);
  XWindow topLevelOf(XWindow window);
  unsigned long serverTime();
  unsigned numLockMask();
  void ungrab();

  _XDisplay* display_ = nullptr;
  XWindow root_ = 0;
  XWindow timeWindow_ = 0;  // our own unmapped window, for reading the server's time
  bool hasXTest_ = false;
  bool detectableRepeat_ = false;
  QSocketNotifier* notifier_ = nullptr;
  std::function<void()> pressed_;
  unsigned spaceKeycode_ = 0;
  std::vector<unsigned> grabbedModifiers_;
  bool shortcutDown_ = false;
  int rawPresses_ = 0;
  std::vector<XWindow> qtWindowsOnThisDisplay() const;
};

}  // namespace orvallo::desktop
