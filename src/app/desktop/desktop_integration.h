// DesktopIntegration: the global shortcut Control–Shift–Space, the window remembered as the
// insertion target when a recording starts, and delivery of text to it (Insert) or to the
// clipboard (Copy).
//
// It lives on the GUI thread and is owned by the store, which:
//  - sets `onHotKey` and `onShortcutMessage` and calls registerShortcut() once at start-up,
//    showing the returned message (if any) in its `error`, and later messages as they come;
//  - calls rememberTarget() when a recording starts;
//  - calls insert() for Insert and copy() for Copy, showing the outcome's message.
//
// The shortcut's state (shortcutState(), with shortcutStateChanged()) is what the window
// shows: on (the X11 grab, or the Wayland portal with the keys the desktop reports), bound
// through the desktop's own keyboard settings to the toggle command (Wayland without the
// portal, or when it refused), or off with the reason. Every failure of the portal is
// reported once through `onShortcutMessage`.
//
// On Wayland no program may type into another one's window: Insert copies and says so.
// Without any session (no display) there is no backend: no shortcut, Insert fails with the
// permission text, Copy works.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <QObject>

#include "app/desktop/desktop_backend.h"

namespace orvallo::desktop {

// Turns an English interface key into the text shown.
using Localize = std::function<std::string(std::string_view key)>;
// The localizer of the system's interface language.
Localize systemLocalizer();

// The English keys of the texts this component shows.
namespace texts {
inline constexpr std::string_view kMissingTarget =
    "Start dictation with Control–Shift–Space while your destination app is active, or use "
    "Copy.";
inline constexpr std::string_view kPermission =
    "Enable Parlanto in System Settings → Privacy & Security → Accessibility, then try Insert "
    "again. Copy works without this permission.";
inline constexpr std::string_view kNotActive =
    "The destination app did not become active. Your text is copied; paste it when ready.";
inline constexpr std::string_view kPasteNotSent =
    "Could not send the paste keys. Your text is copied; paste it when ready.";
inline constexpr std::string_view kNoX11Session =
    "The global shortcut Ctrl+Shift+Space and Insert need an X11 session. The Start button "
    "and Copy work.";
inline constexpr std::string_view kShortcutTaken =
    "Another program already uses Ctrl+Shift+Space, so the global shortcut is off. The Start "
    "button, Insert and Copy still work.";
// Insert into a terminal whose paste keys cannot be relied on (%@: its name), for `status`.
inline constexpr std::string_view kCopiedPasteInTerminal =
    "Copied. Paste it into %@ with its paste keys, usually Ctrl+Shift+V or Shift+Insert.";
// Insert on Wayland, for `status`.
inline constexpr std::string_view kCopiedPasteByHand =
    "Copied. Paste it with Ctrl+V where you want it.";
// What the desktop's shortcut settings show for the shortcut.
inline constexpr std::string_view kShortcutDescription = "Start and stop dictation";
// The portal's failures, each shown once.
inline constexpr std::string_view kPortalRefused =
    "The desktop did not grant the global shortcut. You can bind the command "
    "orvallo-desktop --toggle to a key in your desktop's keyboard settings; Settings shows how.";
inline constexpr std::string_view kPortalMissing =
    "This desktop offers no global shortcuts to applications. Bind the command "
    "orvallo-desktop --toggle to a key in your desktop's keyboard settings; Settings shows how.";
inline constexpr std::string_view kPortalNoAnswer =
    "The desktop's shortcut service did not answer, so the global shortcut is off. Bind the "
    "command orvallo-desktop --toggle in your desktop's keyboard settings; Settings shows how.";
inline constexpr std::string_view kPortalGone =
    "The desktop's shortcut service stopped, so the global shortcut is off until Parlanto "
    "starts again. The command orvallo-desktop --toggle still works from your desktop's "
    "keyboard settings.";
// The shortcut's state, as Settings shows it.
inline constexpr std::string_view kStatePending = "Asking your desktop for the global shortcut…";
inline constexpr std::string_view kStateOn =
    "Global shortcut on: %@ starts and stops dictation in any app.";
inline constexpr std::string_view kStateByCommand =
    "Your desktop's keyboard settings can start and stop dictation: bind this command to a key "
    "there.";
inline constexpr std::string_view kWhereToBind =
    "GNOME: Settings → Keyboard → View and Customize Shortcuts → Custom Shortcuts. KDE: System "
    "Settings → Shortcuts → Add New → Command or Script. sway: a bindsym line with exec in its "
    "config.";
inline constexpr std::string_view kCopyCommand = "Copy command";
// The default keys, as the key cap shows them.
inline constexpr std::string_view kDefaultKeys = "⌃ ⇧ Space";
}  // namespace texts

// The command that toggles dictation in the running instance, for the desktop's keyboard
// settings: "orvallo-desktop --toggle" when that name finds this program, else this program's
// full path (a build that is not installed).
std::string toggleCommand();

struct ShortcutState {
  enum class Kind {
    pending,    // the desktop has not answered yet
    on,         // live
    byCommand,  // the desktop's own keyboard settings can run toggleCommand()
    off,        // `reason` says why
  };
  Kind kind = Kind::off;
  std::string keys;         // on: the keys as the desktop names them; empty: Ctrl+Shift+Space
  std::string_view reason;  // byCommand, off: the English key of why; empty for none
  bool operator==(const ShortcutState&) const = default;
};

// The keys to show (the key cap, the tray): the desktop's name for them when it gave one.
std::string shortcutKeysText(const ShortcutState& state, const Localize& localize);
// The one line that says the state.
std::string shortcutStateText(const ShortcutState& state, const Localize& localize);

// Whether the desktop session is a Wayland one (XDG_SESSION_TYPE, WAYLAND_DISPLAY), even when
// this program itself runs on Xwayland.
bool isWaylandSession();

// The backend for this session: Wayland (on the session bus) in a Wayland session; X11 when
// the GUI runs on the xcb platform ("xcb") and the display opens; else none (offscreen, no
// display).
std::unique_ptr<DesktopBackend> createDesktopBackend(std::string_view platformName,
                                                     bool waylandSession);

struct InsertOutcome {
  enum class Kind {
    pasted,          // the text is on the clipboard and the target's paste keys were sent
    copied,          // only copied (Wayland, or a terminal without a paste key to rely on);
                     // `message` is the status that says so and how to paste
    nothingToPaste,  // the text was empty; nothing was touched
    failed,          // `message` says why
  };
  Kind kind = Kind::failed;
  std::string message;  // localized; empty unless failed or copied
};

class DesktopIntegration final : public QObject {
  Q_OBJECT

 public:
  // The pause between activating the target and sending the paste keys.
  static constexpr std::chrono::milliseconds kActivationWait{300};
  // Runs `then` after `delay` on the GUI thread, unless `context` is gone by then. The event
  // loop keeps running meanwhile (the target asks this process for the clipboard's text).
  using Wait = std::function<void(std::chrono::milliseconds delay, QObject* context,
                                  std::function<void()> then)>;

  // `backend` may be null: no desktop session.
  explicit DesktopIntegration(std::unique_ptr<DesktopBackend> backend, QObject* parent = nullptr);
  ~DesktopIntegration() override;

  // Called on the GUI thread, from the event loop, once per press of the shortcut. Until it
  // is set a press does nothing. The store sets it holding itself weakly.
  std::function<void()> onHotKey;
  // Called on the GUI thread with a message for a problem of the shortcut that the desktop
  // reported after registerShortcut() returned; each kind of problem once.
  std::function<void(const std::string& message)> onShortcutMessage;

  // Registers the shortcut. Returns the message to show once (no session, or the keys are
  // taken by another program); later calls return nothing. A desktop that answers later
  // reports through `onShortcutMessage` and shortcutStateChanged().
  std::optional<std::string> registerShortcut();
  const ShortcutState& shortcutState() const { return shortcutState_; }

  // Remembers the active window as the insertion target, unless it is one of ours (then the
  // earlier target stays) or none can be told (the same).
  void rememberTarget();
  WindowId target() const { return target_; }
  // The target's name at this moment: empty when there is no target, it is gone, or it has
  // no name.
  std::string targetName() const;

  // Inserts the text into the target: clipboard, activation, a pause of kActivationWait, the
  // target's paste keys (Control+V; in a terminal its own, see PasteKeys: for Shift+Insert the
  // text is also offered as the PRIMARY selection, served from the event loop until something
  // else is selected). `done` gets the outcome, at once for the cases decided before the
  // pause. Where the session lets no program reach another one's window (Wayland), or the
  // target is a terminal without a paste key to rely on, the text is only copied, at once,
  // and the outcome says how to paste it. While an insertion waits, another call is ignored:
  // it returns false and `done` is never called.
  bool insert(const std::string& text, std::function<void(InsertOutcome)> done);
  bool isInserting() const { return inserting_; }

  // Puts the text on the clipboard as plain text. Needs no X11 session.
  void copy(const std::string& text);
  // Offers the text as the PRIMARY selection too, where the session has one (X11); false
  // when it has none or another program took it at once.
  bool offerAsSelection(const std::string& text);

  // The window that the desktop's dialogs for us (binding the shortcut) belong to: asked when
  // one opens; it returns null while no window of ours is shown.
  void setDialogParent(std::function<QWindow*()> window);

  void setLocalizer(Localize localize);
  void setWait(Wait wait);

 signals:
  void shortcutStateChanged();

 private:
  InsertOutcome failure(std::string_view key) const;
  InsertOutcome copiedForPasteByHand(const std::string& text, WindowId window);
  void finishInsert(WindowId window, PasteKeys keys,
                    const std::function<void(InsertOutcome)>& done);
  void shortcutChanged(const ShortcutChange& change);
  void setShortcutState(ShortcutState state);

  std::unique_ptr<DesktopBackend> backend_;
  WindowId target_ = 0;
  bool inserting_ = false;
  bool registrationReported_ = false;
  ShortcutState shortcutState_;
  std::set<std::string_view> portalProblemsReported_;
  Localize localize_;
  Wait wait_;
};

}  // namespace orvallo::desktop
