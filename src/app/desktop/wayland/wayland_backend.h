// WaylandBackend: a Wayland session. No program may learn which window is active there,
// activate another program's window or send it key strokes, so Insert only copies; the
// global shortcut is asked of the desktop's GlobalShortcuts portal (GNOME 48+, KDE Plasma
// 5.27+, Hyprland and others through xdg-desktop-portal) as "toggle-dictation", preferring
// Ctrl+Shift+Space. The desktop may bind other keys; what it reports comes back as the
// `keys` of the shortcut change.
//
// A press is the portal's Activated signal. Held keys count once: a desktop that repeats
// Activated while the keys stay down does so at the keyboard's repeat rate, so an Activated
// that follows the previous one within kRepeatGap, with no Deactivated between them, is a
// repeat. (A desktop that never sends Deactivated thus still gets every press that is at least
// that far apart.)
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <QDBusConnection>
#include <QObject>

#include "app/desktop/desktop_backend.h"
#include "app/desktop/wayland/global_shortcuts_portal.h"

namespace orvallo::desktop {

class WaylandBackend final : public QObject, public DesktopBackend {
  Q_OBJECT

 public:
  static constexpr char kShortcutId[] = "toggle-dictation";
  static constexpr char kPreferredTrigger[] = "CTRL+SHIFT+space";
  static constexpr std::chrono::milliseconds kRepeatGap{500};

  // `connection`: the session bus (tests pass a private one).
  explicit WaylandBackend(QDBusConnection connection,
                          GlobalShortcutsPortal::Limits limits = GlobalShortcutsPortal::Limits(),
                          QObject* parent = nullptr);
  ~WaylandBackend() override;

  bool canSendKeys() override { return false; }
  bool canReachOtherWindows() override { return false; }
  void describeShortcut(const std::string& description) override;
  ShortcutRegistration registerGlobalShortcut(std::function<void()> pressed) override;
  void onShortcutChange(std::function<void(ShortcutChange)> changed) override;
  void setDialogParent(std::function<QWindow*()> window) override;
  WindowId activeWindow() override { return 0; }
  bool isOwnWindow(WindowId) override { return false; }
  bool windowExists(WindowId) override { return false; }
  std::string windowTitle(WindowId) override { return {}; }
  PasteKeys pasteKeys(WindowId) override { return PasteKeys::controlV; }
  bool raiseWindow(WindowId) override { return false; }
  bool sendPaste(PasteKeys) override { return false; }

  GlobalShortcutsPortal& portal() { return *portal_; }

 private:
  void activated(quint64 timestamp);

  GlobalShortcutsPortal* portal_ = nullptr;
  std::string description_;
  std::function<void()> pressed_;
  std::function<void(ShortcutChange)> changed_;
  bool held_ = false;
  std::optional<quint64> lastActivation_;
};

}  // namespace orvallo::desktop
