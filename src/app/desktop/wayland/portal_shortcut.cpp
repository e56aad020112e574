/*
 * Holds the D-Bus glue for portal shortcuts: type registration, the sa{sv} marshalling of one
 * shortcut, and the strings the portal expects for request handle paths and parent windows.
 */
#include "app/desktop/wayland/portal_shortcut.h"

#include <QDBusMetaType>
#include <QGuiApplication>
#include <QWindow>

namespace orvallo::desktop::portal {

void registerPortalTypes() {
  qDBusRegisterMetaType<PortalShortcut>();
  qDBusRegisterMetaType<PortalShortcuts>();
}

QString parentWindowIdentifier(const QWindow* window) {
  if (window == nullptr || !window->isVisible()) return {};
  // Identifiers are built for X11 windows only; any other platform, or a hidden window, gets an
  // empty string.
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return {};
  // A window id of 0x3a00005 gives "x11:3a00005".
  return QStringLiteral("x11:") + QString::number(window->winId(), 16);
}

QString portalHandle(const QString& kind, const QString& uniqueName, const QString& token) {
  // A unique name ":1.42" becomes "1_42", as in the path the portal builds.
  QString sender = uniqueName.startsWith(':') ? uniqueName.mid(1) : uniqueName;
  sender.replace('.', '_');
  return QStringLiteral("/org/freedesktop/portal/desktop/") + kind + '/' + sender + '/' + token;
}

}  // namespace orvallo::desktop::portal

QDBusArgument& operator<<(QDBusArgument& argument,
                          const orvallo::desktop::portal::PortalShortcut& shortcut) {
  // A structure of the id string and its property dictionary.
  argument.beginStructure();
  argument << shortcut.id << shortcut.properties;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument,
                                orvallo::desktop::portal::PortalShortcut& shortcut) {
  argument.beginStructure();
  argument >> shortcut.id >> shortcut.properties;
  argument.endStructure();
  return argument;
}
