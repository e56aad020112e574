// One entry of the portal's shortcut lists (D-Bus type "(sa{sv})"), as BindShortcuts takes
// them and as ListShortcuts, BindShortcuts' Response and ShortcutsChanged return them, with
// the names of the portal's objects and interfaces.
#pragma once

#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

class QWindow;

namespace orvallo::desktop::portal {

inline constexpr char kService[] = "org.freedesktop.portal.Desktop";
inline constexpr char kObject[] = "/org/freedesktop/portal/desktop";
inline constexpr char kGlobalShortcuts[] = "org.freedesktop.portal.GlobalShortcuts";
inline constexpr char kRequest[] = "org.freedesktop.portal.Request";
inline constexpr char kSession[] = "org.freedesktop.portal.Session";

// A Request's response codes.
inline constexpr uint kSuccess = 0;
inline constexpr uint kCancelled = 1;  // the user cancelled
inline constexpr uint kEnded = 2;      // ended some other way

struct PortalShortcut {
  QString id;
  // In a request: "description" and "preferred_trigger"; in an answer: "description" and
  // "trigger_description".
  QVariantMap properties;
};
using PortalShortcuts = QList<PortalShortcut>;

// Makes the two types known to Qt D-Bus; safe to call more than once.
void registerPortalTypes();

// A window in the portal's notation for the `parent_window` of its dialogs: "x11:" and the
// window's XID in hexadecimal under X11 (Xwayland included); empty when the window is not
// shown or its platform has no identifier for it (native Wayland, whose exported handle Qt
// does not offer).
QString parentWindowIdentifier(const QWindow* window);

// The object path of a request or session that a connection with this unique name opens
// with this token (the portal's documented rule: the name without ':' and with '_' for '.').
QString portalHandle(const QString& kind, const QString& uniqueName, const QString& token);

}  // namespace orvallo::desktop::portal

QDBusArgument& operator<<(QDBusArgument& argument,
                          const orvallo::desktop::portal::PortalShortcut& shortcut);
const QDBusArgument& operator>>(const QDBusArgument& argument,
                                orvallo::desktop::portal::PortalShortcut& shortcut);

Q_DECLARE_METATYPE(orvallo::desktop::portal::PortalShortcut)
