// TestBackend: a desktop made of plain values, for tests of DesktopIntegration and of the
// store. Windows are numbers with a title; the test decides which one is active, which ones
// are ours, whether activation and key strokes work, and reads back what was asked of it.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>

#include "app/desktop/desktop_backend.h"

namespace orvallo::desktop {

class TestBackend final : public DesktopBackend {
 public:
  // The desktop's state, set by the test.
  struct Desktop {
    std::map<WindowId, std::string> windows;  // open windows and their titles
    std::set<WindowId> own;                   // those of this process
    std::map<WindowId, PasteKeys> pasteKeys;  // the windows that do not paste with Control+V
    WindowId active = 0;
    bool keysWork = true;            // XTest present
    bool shortcutTaken = false;      // another program holds the keys
    bool activationRefused = false;  // raiseWindow fails at once
    bool activationIgnored = false;  // raiseWindow succeeds, but nothing becomes active
    bool pasteFails = false;         // the key events cannot be sent
  };
  // What was asked of it.
  struct Log {
    int raises = 0;
    int pastes = 0;  // sent successfully
    WindowId pastedInto = 0;
    PasteKeys pasteKeys = PasteKeys::controlV;  // of the last paste
    std::function<QWindow*()> dialogParent;     // as given
  };

  explicit TestBackend(Desktop* desktop, Log* log) : desktop_(desktop), log_(log) {}

  // Presses the shortcut, as the session would.
  void press() {
    if (pressed_) pressed_();
  }

  bool canSendKeys() override { return desktop_->keysWork; }
  void setDialogParent(std::function<QWindow*()> window) override {
    log_->dialogParent = std::move(window);
  }
  ShortcutRegistration registerGlobalShortcut(std::function<void()> pressed) override {
    if (desktop_->shortcutTaken) return ShortcutRegistration::refused;
    pressed_ = std::move(pressed);
    return ShortcutRegistration::registered;
  }
  WindowId activeWindow() override { return desktop_->active; }
  bool isOwnWindow(WindowId window) override { return desktop_->own.count(window) > 0; }
  bool windowExists(WindowId window) override { return desktop_->windows.count(window) > 0; }
  std::string windowTitle(WindowId window) override {
    auto it = desktop_->windows.find(window);
    return it == desktop_->windows.end() ? std::string() : it->second;
  }
  PasteKeys pasteKeys(WindowId window) override {
    auto it = desktop_->pasteKeys.find(window);
    return it == desktop_->pasteKeys.end() ? PasteKeys::controlV : it->second;
  }
  bool raiseWindow(WindowId window) override {
    ++log_->raises;
    if (desktop_->activationRefused || !windowExists(window)) return false;
    if (!desktop_->activationIgnored) desktop_->active = window;
    return true;
  }
  bool sendPaste(PasteKeys keys) override {
    if (!desktop_->keysWork || desktop_->pasteFails) return false;
    ++log_->pastes;
    log_->pasteKeys = keys;
    log_->pastedInto = desktop_->active;
    return true;
  }

 private:
  Desktop* desktop_;
  Log* log_;
  std::function<void()> pressed_;
};

}  // namespace orvallo::desktop
