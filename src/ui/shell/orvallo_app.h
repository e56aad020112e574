// OrvalloApp: the application object. It takes the one store, shows the main window with the
// root view, keeps the tray icon and its menu, answers opened URLs and the messages of later
// starts, and runs the activity loop: each time the main window becomes active (a hidden or
// minimised window counts as inactive) the correction notebook load is retried if it failed,
// the notebook is reconciled with the history, the microphone flag is refreshed, and a sync
// attempt runs at once and then every 60 seconds while the window stays active.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>

#include "app/store/app_store.h"

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace orvallo {

class RootView;
class SingleInstance;

// The periodic timer of the activity loop; tests drive their own.
class ActivityTimer {
 public:
  virtual ~ActivityTimer() = default;
  // Calls `tick` every `interval` until stopped; starting again restarts the period.
  virtual void start(std::chrono::milliseconds interval, std::function<void()> tick) = 0;
  virtual void stop() = 0;
};

class OrvalloApp : public QObject {
  Q_OBJECT

 public:
  struct Options {
    // Null: whether the desktop offers a system tray.
    std::function<bool()> systemTrayAvailable;
    // Null: a QTimer.
    std::unique_ptr<ActivityTimer> timer;
    // Null: the store's own toggle and copy (the dictation page's operations).
    std::function<void()> toggleDictation;
    std::function<void()> copyResult;
  };

  static constexpr std::chrono::milliseconds kSyncInterval{60'000};

  explicit OrvalloApp(AppStore& store, Options options = {}, QObject* parent = nullptr);
  ~OrvalloApp() override;

  AppStore& store() { return store_; }
  QWidget* mainWindow() const;
  RootView* rootView() const { return root_; }
  // The tray menu; it exists also when the desktop has no tray.
  QMenu* trayMenu() const { return menu_.get(); }
  // Null without a system tray.
  QSystemTrayIcon* trayIcon() const { return tray_; }
  // The tray icon's symbol: "mic.fill" while recording, else "waveform".
  QString traySymbol() const;
  bool isActive() const { return active_; }

  // What an opened URL asks: the dictation page, and quick setup for the path "/setup".
  void handleUrl(const QString& url);
  // A message from a later start: "show", "toggle" (start or stop a dictation, as the
  // global shortcut does), or a URL it was opened with.
  void handleMessage(const QString& message);
  // Answers the messages of later starts that `instance` receives. When they cannot reach this
  // process because the socket's folder was refused, the window says so once.
  void listenTo(SingleInstance& instance);
  // "Open Parlanto": shows the main window and brings it forward.
  void showMainWindow();
  // Relabels the menu items in the interface language and sets their enabled flags.
  void refreshMenu();

 signals:
  // Each sync attempt of the activity loop.
  void syncAttempted();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void applyInterfaceLanguage();
  void updateActivity();
  void becameActive();
  void syncAttempt();
  void updateTrayIcon();

  AppStore& store_;
  Options options_;
  std::unique_ptr<QWidget> window_;
  RootView* root_ = nullptr;
  std::unique_ptr<QMenu> menu_;
  QSystemTrayIcon* tray_ = nullptr;
  QAction* toggleAction_ = nullptr;
  QAction* shortcutAction_ = nullptr;
  QAction* copyAction_ = nullptr;
  QAction* openAction_ = nullptr;
  QAction* quitAction_ = nullptr;
  bool active_ = false;
};

// What the tray shows for a phase of the dictation run and whether a result exists: the
// first item's key and enabled flag, the copy item's enabled flag, the icon's symbol.
struct TrayMenuState {
  std::string_view toggleKey;
  bool toggleEnabled = false;
  bool copyEnabled = false;
  std::string_view symbol;
  bool operator==(const TrayMenuState&) const = default;
};
TrayMenuState trayMenuState(RecordingPhase phase, bool hasText);

// The application's icon: the waveform on the accent tile.
QIcon applicationIcon();

}  // namespace orvallo
