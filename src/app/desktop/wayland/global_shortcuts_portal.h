// GlobalShortcutsPortal: one shortcut registered with the desktop's GlobalShortcuts portal
// (xdg-desktop-portal) over Qt D-Bus.
//
// start() runs CreateSession, then ListShortcuts, and BindShortcuts only when the shortcut is
// not bound yet (some desktops show a dialog on every BindShortcuts). Each of these answers
// twice: the method call returns a Request object at once, and the Request's Response signal
// brings the result later. The Response is subscribed before the call, at the path the
// portal derives from our unique name and the handle token we pass, so that an early answer
// is never missed; a portal that returns another path is followed there.
//
// Nothing here ever blocks: every call is asynchronous with a time limit on its reply, and
// every Response has a time limit of its own (longer for BindShortcuts, whose dialog waits
// for the user). The registration ends once, with one outcome reported through `changed`:
// bound (with the trigger the desktop describes), refused or cancelled, unavailable (no
// portal or no such interface), no answer in time, or the portal gone. A bound shortcut may
// later change its trigger (ShortcutsChanged: `changed` with bound again) or be lost (the
// portal leaves the bus or closes the session: `changed` with gone).
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include "app/desktop/desktop_backend.h"

class QDBusMessage;
class QDBusPendingCallWatcher;
class QDBusServiceWatcher;
class QTimer;

namespace orvallo::desktop {

class GlobalShortcutsPortal final : public QObject {
  Q_OBJECT

 public:
  struct Limits {
    std::chrono::milliseconds reply{5000};           // a method call's own reply
    std::chrono::milliseconds response{10000};       // CreateSession's and ListShortcuts' Response
    std::chrono::milliseconds userResponse{180000};  // BindShortcuts' Response (a dialog)
  };
  struct Shortcut {
    QString id;
    QString description;
    QString preferredTrigger;  // in the portal's trigger notation, e.g. "CTRL+SHIFT+space"
  };

  GlobalShortcutsPortal(QDBusConnection connection, Limits limits, QObject* parent = nullptr);
  // Closes the session, without waiting for the portal.
  ~GlobalShortcutsPortal() override;

  // Begins the registration; a second call does nothing.
  void start(const Shortcut& shortcut);

  // Set before start(); all run on the GUI thread from the event loop.
  std::function<void(ShortcutChange)> changed;
  // The shortcut's keys went down (the portal's time stamp, in milliseconds) and up again.
  std::function<void(quint64 timestamp)> activated;
  std::function<void()> deactivated;
  // The window the desktop's bind dialog belongs to, in the portal's notation; asked when the
  // dialog is asked for. Null or empty: none.
  std::function<QString()> parentWindow;

  bool isLive() const { return step_ == Step::live; }

 private slots:
  void onResponse(const QDBusMessage& message);
  void onActivated(const QDBusMessage& message);
  void onDeactivated(const QDBusMessage& message);
  void onShortcutsChanged(const QDBusMessage& message);
  void onSessionClosed(const QDBusMessage& message);
  void onPortalGone();

 private:
  enum class Step { idle, creating, listing, binding, live, ended };
  using Answer = std::function<void(uint code, const QVariantMap& results)>;

  // Calls `method` with `arguments` and `options` plus a fresh handle token, then
  // hands the Response to `then` unless a limit passes first.
  void request(const QString& method, QList<QVariant> arguments, QVariantMap options,
               std::chrono::milliseconds responseLimit, Answer then);
  void watchResponse(const QString& path);
  void unwatchResponse();
  void created(uint code, const QVariantMap& results);
  void listed(uint code, const QVariantMap& results);
  void bound(uint code, const QVariantMap& results);
  void subscribeSession();
  void end(ShortcutChange::Kind kind);
  void report(ShortcutChange change);
  QString nextToken();

  QDBusConnection connection_;
  Limits limits_;
  Shortcut shortcut_;
  Step step_ = Step::idle;
  QString session_;
  QString requestPath_;  // the Response being waited for; empty: none
  Answer answer_;
  QTimer* responseTimer_ = nullptr;
  QDBusServiceWatcher* serviceWatcher_ = nullptr;
  int tokens_ = 0;
  // Answers of calls made before the last step changed are not ours any more.
  int generation_ = 0;
};

}  // namespace orvallo::desktop
