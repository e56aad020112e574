// A GlobalShortcuts portal of the tests' own on a private session bus (the test services'
// dbus-daemon, ORVALLO_TEST_DBUS): it owns org.freedesktop.portal.Desktop on a connection of
// its own and answers as xdg-desktop-portal does. Each method call is answered with its
// Request object's path (derived from the caller's unique name and handle token), and the
// result follows as that Request's Response signal. It can leave out the interface, stay
// silent at a chosen step, cancel or narrow the bind, leave the bus, and send Activated,
// Deactivated and ShortcutsChanged for the session it made.
//
// Header-only: the Qt test programs of the app and the window include it.
#pragma once

#include <cstdlib>
#include <string>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QStringList>

#include "app/desktop/wayland/portal_shortcut.h"
#include "support/test_paths.h"

namespace orvallo::testing {

// The private session bus of the test services; empty when they did not start one.
inline QString testBusAddress() {
  const char* address = std::getenv("ORVALLO_TEST_DBUS");
  return address ? QString::fromLocal8Bit(address) : QString();
}

// In a test's body or SetUp: skips the test without the private bus (fails it under CI=true).
#define ORVALLO_REQUIRE_TEST_BUS()                                         \
  ORVALLO_REQUIRE_SERVICE(!::orvallo::testing::testBusAddress().isEmpty(), \
                          "the private session bus (ORVALLO_TEST_DBUS)")

// A connection of its own to the private bus, under a name unique in this process.
inline QDBusConnection connectToTestBus(const QString& name) {
  return QDBusConnection::connectToBus(testBusAddress(), name);
}

class MockPortal final : public QDBusVirtualObject {
 public:
  enum class Silent { never, createReply, createResponse, listResponse, bindResponse };
  struct Behaviour {
    bool hasInterface = true;
    bool alreadyBound = false;                       // ListShortcuts lists the shortcut
    QString trigger = QStringLiteral("Ctrl+Alt+D");  // the desktop's trigger_description
    uint bindCode = desktop::portal::kSuccess;
    bool bindLeavesOut = false;  // the bind succeeds but binds nothing
    Silent silent = Silent::never;
  };

  MockPortal(const QString& connectionName, Behaviour behaviour)
      : name_(connectionName), behaviour_(behaviour) {
    desktop::portal::registerPortalTypes();
    QDBusConnection bus = QDBusConnection::connectToBus(testBusAddress(), name_);
    registered_ =
        bus.isConnected() &&
        bus.registerVirtualObject(desktop::portal::kObject, this, QDBusConnection::SubPath) &&
        bus.registerService(desktop::portal::kService);
  }
  ~MockPortal() override { leave(); }

  bool isRegistered() const { return registered_; }

  // The portal leaves the bus, as when xdg-desktop-portal ends.
  void leave() {
    if (!registered_) return;
    registered_ = false;
    QDBusConnection bus(name_);
    bus.unregisterService(desktop::portal::kService);
    bus.unregisterObject(desktop::portal::kObject, QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(name_);
  }

  void activate(quint64 timestamp, const QString& id = QStringLiteral("toggle-dictation")) {
    shortcutSignal("Activated", id, timestamp);
  }
  void deactivate(quint64 timestamp, const QString& id = QStringLiteral("toggle-dictation")) {
    shortcutSignal("Deactivated", id, timestamp);
  }
  void changeTrigger(const QString& trigger) {
    QDBusMessage signal = QDBusMessage::createSignal(
        desktop::portal::kObject, desktop::portal::kGlobalShortcuts, "ShortcutsChanged");
    signal << QVariant::fromValue(QDBusObjectPath(session)) << QVariant::fromValue(ours(trigger));
    QDBusConnection(name_).send(signal);
  }

  // What was asked of it.
  QStringList calls;                           // GlobalShortcuts methods, in order
  desktop::portal::PortalShortcuts bindAsked;  // BindShortcuts' list
  QString bindParentWindow;                    // and its parent_window
  QString session;                             // the session it made
  int requestsClosed = 0;
  int sessionsClosed = 0;

  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    namespace portal = desktop::portal;
    const QString interface = message.interface();
    if (interface == QLatin1String(portal::kRequest) && message.member() == "Close") {
      ++requestsClosed;
      connection.send(message.createReply());
      return true;
    }
    if (interface == QLatin1String(portal::kSession) && message.member() == "Close") {
      ++sessionsClosed;
      connection.send(message.createReply());
      return true;
    }
    if (interface != QLatin1String(portal::kGlobalShortcuts)) return false;
    if (!behaviour_.hasInterface) {
      connection.send(message.createErrorReply(
          QDBusError::UnknownMethod, QStringLiteral("No such interface “%1”").arg(interface)));
      return true;
    }
    calls << message.member();
    const QList<QVariant> arguments = message.arguments();
    const auto options = qdbus_cast<QVariantMap>(arguments.value(arguments.size() - 1));
    const QString request = portal::portalHandle("request", message.service(),
                                                 options.value("handle_token").toString());
    QVariantMap results;
    uint code = portal::kSuccess;
    Silent silentHere = Silent::never;
    if (message.member() == "CreateSession") {
      if (behaviour_.silent == Silent::createReply) return true;  // no reply, ever
      session = portal::portalHandle("session", message.service(),
                                     options.value("session_handle_token").toString());
      results.insert("session_handle", session);
      silentHere = Silent::createResponse;
    } else if (message.member() == "ListShortcuts") {
      results.insert("shortcuts",
                     QVariant::fromValue(behaviour_.alreadyBound ? ours(behaviour_.trigger)
                                                                 : portal::PortalShortcuts{}));
      silentHere = Silent::listResponse;
    } else if (message.member() == "BindShortcuts") {
      bindAsked = qdbus_cast<portal::PortalShortcuts>(arguments.value(1));
      bindParentWindow = arguments.value(2).toString();
      code = behaviour_.bindCode;
      if (code == portal::kSuccess) {
        results.insert("shortcuts",
                       QVariant::fromValue(behaviour_.bindLeavesOut ? portal::PortalShortcuts{}
                                                                    : ours(behaviour_.trigger)));
      }
      silentHere = Silent::bindResponse;
    } else {
      return false;
    }
    connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    if (behaviour_.silent == silentHere) return true;
    QDBusMessage response = QDBusMessage::createSignal(request, portal::kRequest, "Response");
    response << code << results;
    connection.send(response);
    return true;
  }

 private:
  static desktop::portal::PortalShortcuts ours(const QString& trigger) {
    return {{QStringLiteral("toggle-dictation"),
             {{"description", QStringLiteral("Start and stop dictation")},
              {"trigger_description", trigger}}}};
  }
  void shortcutSignal(const char* member, const QString& id, quint64 timestamp) {
    QDBusMessage signal = QDBusMessage::createSignal(desktop::portal::kObject,
                                                     desktop::portal::kGlobalShortcuts, member);
    signal << QVariant::fromValue(QDBusObjectPath(session)) << id
           << QVariant::fromValue(qulonglong(timestamp)) << QVariantMap();
    QDBusConnection(name_).send(signal);
  }

  QString name_;
  Behaviour behaviour_;
  bool registered_ = false;
};

}  // namespace orvallo::testing
