// DesktopBackend: what DesktopIntegration needs of the desktop session, behind a handful of
// virtuals so that each windowing system has its own folder (x11/, wayland/) and the tests
// have one of their own (test/). Everything is called on the GUI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class QWindow;

namespace orvallo::desktop {

// A top-level window of the session; 0 is no window.
using WindowId = std::uint64_t;

// The keys that paste in a window, as its application binds them out of the box. A terminal
// passes Control+V to its program as a control character, so it has a paste key of its own.
enum class PasteKeys {
  controlV,       // applications: pastes the clipboard
  controlShiftV,  // most terminals: pastes the clipboard
  shiftInsert,    // xterm, rxvt-unicode: pastes the PRIMARY selection, so the text is offered
                  // as that too (terminology: pastes the clipboard)
  none,           // a terminal with no paste key to rely on: the user pastes by hand
};

enum class ShortcutRegistration {
  registered,  // the shortcut is live
  refused,     // another program holds the key combination
  pending,     // the desktop answers later, through the backend's shortcut changes
};

// What a desktop that grants the shortcut through a service (the Wayland portal) said later.
struct ShortcutChange {
  enum class Kind {
    bound,        // live; `keys` is the trigger as the desktop describes it (may be empty)
    refused,      // the user or the desktop declined, or the request was cancelled
    unavailable,  // no such service in this session
    noAnswer,     // a request got no answer within its time limit
    gone,         // the service went away after the registration began
  };
  Kind kind = Kind::unavailable;
  std::string keys;
};

class DesktopBackend {
 public:
  virtual ~DesktopBackend() = default;

  // Whether synthetic key strokes can be sent (on X11: the XTest extension is present).
  virtual bool canSendKeys() = 0;

  // Takes Control–Shift–Space for the whole session, whatever the lock keys (Caps Lock,
  // Num Lock) are. `pressed` runs on the GUI thread once per press; holding the keys down
  // does not repeat it.
  virtual ShortcutRegistration registerGlobalShortcut(std::function<void()> pressed) = 0;
  // What the shortcut does, in the interface language, for desktops that show it to the user
  // (set before registering).
  virtual void describeShortcut(const std::string& description) { (void)description; }
  // Where registration answers `pending`: `changed` runs on the GUI thread, from the event
  // loop, with each later change (set before registering). Other backends never call it.
  virtual void onShortcutChange(std::function<void(ShortcutChange)> changed) { (void)changed; }
  // The window that dialogs the desktop shows for us belong to (the Wayland portal's bind
  // dialog); asked each time one opens, null when none is shown.
  virtual void setDialogParent(std::function<QWindow*()> window) { (void)window; }
  // Whether a program may activate another program's window and send it key strokes. Not on
  // Wayland: Insert only copies there.
  virtual bool canReachOtherWindows() { return true; }

  // The top-level window the user works in, or 0 when none can be told.
  virtual WindowId activeWindow() = 0;
  // Whether the window belongs to this process.
  virtual bool isOwnWindow(WindowId window) = 0;
  // Whether the window still exists (its owner has not closed it or quit).
  virtual bool windowExists(WindowId window) = 0;
  // The name shown for the window's application; empty when it has none or is gone.
  virtual std::string windowTitle(WindowId window) = 0;
  // The keys that paste in the window (on X11: told by its WM_CLASS); controlV for a window
  // that is no terminal, or is gone.
  virtual PasteKeys pasteKeys(WindowId window) = 0;
  // Asks for the window to become the active one. False when the request was refused at
  // once; true only means it was made, not that the window is active now.
  virtual bool raiseWindow(WindowId window) = 0;
  // Sends the paste keys to whatever has the keyboard focus. True only when every key event
  // was delivered to the display.
  virtual bool sendPaste(PasteKeys keys) = 0;
};

}  // namespace orvallo::desktop
