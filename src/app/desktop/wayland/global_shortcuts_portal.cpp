/*
 * Runs one shortcut registration as a state machine: start() moves idle to creating, created() to
 * listing, listed() to binding or live, bound() to live, and end() to ended from any step. Every
 * portal call goes through request(), which subscribes to the Response at the predicted path
 * before calling, arms the single response timer and keeps the continuation in answer_ until
 * onResponse() hands over the result. A generation counter lets method replies that arrive after
 * their step was settled be dropped. Once live, the session's signals are filtered by session path
 * and shortcut id.
 */
#include "app/desktop/wayland/global_shortcuts_portal.h"

#include <optional>
#include <utility>

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QMetaObject>
#include <QTimer>

#include "app/desktop/wayland/portal_shortcut.h"

namespace orvallo::desktop {

namespace {

using Kind = ShortcutChange::Kind;

// A lost service reads as gone only when a session was already open; before that the portal was
// simply not there.
Kind failureOf(const QDBusError& error, bool sessionOpen) {
  switch (error.type()) {
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
      return Kind::noAnswer;
    case QDBusError::AccessDenied:
      return Kind::refused;
    case QDBusError::ServiceUnknown:
    case QDBusError::Disconnected:
      return sessionOpen ? Kind::gone : Kind::unavailable;
    default:
      // UnknownMethod, UnknownInterface, UnknownObject: a portal without this interface.
      return Kind::unavailable;
  }
}

// An object path that may come as "o" or, as the portal documents for session_handle, "s".
QString pathOf(const QVariant& value) {
  // An "o" value arrives as a QDBusObjectPath and is unwrapped; anything else, such as an "s",
  // goes through toString, so a missing value gives an empty path.
  if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
    return value.value<QDBusObjectPath>().path();
  return value.toString();
}

// The trigger of the shortcut `id` in a shortcut list, or nothing when the list lacks it.
std::optional<QString> triggerIn(const QVariant& list, const QString& id) {
  const auto shortcuts = qdbus_cast<portal::PortalShortcuts>(list);
  // The first entry with a matching id wins; a missing trigger_description still counts as found,
  // with an empty trigger.
  for (const portal::PortalShortcut& shortcut : shortcuts)
    if (shortcut.id == id) return shortcut.properties.value("trigger_description").toString();
  return std::nullopt;
}

}  // namespace

GlobalShortcutsPortal::GlobalShortcutsPortal(QDBusConnection connection, Limits limits,
                                             QObject* parent)
    : QObject(parent), connection_(std::move(connection)), limits_(limits) {
  // Registered before any call marshals a PortalShortcuts list.
  portal::registerPortalTypes();
  responseTimer_ = new QTimer(this);
  responseTimer_->setSingleShot(true);
  // One timer serves whichever request is pending, since only one is ever in flight.
  connect(responseTimer_, &QTimer::timeout, this, [this] { end(Kind::noAnswer); });
  // Only unregistration is watched, so a portal leaving the bus mid-registration or while live
  // ends it as gone.
  serviceWatcher_ = new QDBusServiceWatcher(QString::fromLatin1(portal::kService), connection_,
                                            QDBusServiceWatcher::WatchForUnregistration, this);
  connect(serviceWatcher_, &QDBusServiceWatcher::serviceUnregistered, this,
          &GlobalShortcutsPortal::onPortalGone);
}

// Close is sent without waiting for a reply; end() clears both paths, so nothing is closed twice.
GlobalShortcutsPortal::~GlobalShortcutsPortal() {
  if (!requestPath_.isEmpty()) {
    connection_.send(
        QDBusMessage::createMethodCall(portal::kService, requestPath_, portal::kRequest, "Close"));
  }
  if (!session_.isEmpty()) {
    connection_.send(
        QDBusMessage::createMethodCall(portal::kService, session_, portal::kSession, "Close"));
  }
}

QString GlobalShortcutsPortal::nextToken() {
  // Pre-increment makes the first token "orvallo1"; session and request tokens share the counter
  // and never repeat within one object.
  return QStringLiteral("orvallo%1").arg(++tokens_);
}

void GlobalShortcutsPortal::start(const Shortcut& shortcut) {
  // Any later call is ignored, including after the registration ended.
  if (step_ != Step::idle) return;
  shortcut_ = shortcut;
  if (!connection_.isConnected()) {
    // No session bus at all: said from the event loop, as every other outcome.
    step_ = Step::ended;
    // Queued so that changed never runs inside start(); step_ is already ended, so a second
    // start() does nothing.
    QMetaObject::invokeMethod(
        this,
        [this] {
          report({Kind::unavailable, {}});
        },
        Qt::QueuedConnection);
    return;
  }
  step_ = Step::creating;
  // With the shared counter, the first start() passes session token "orvallo1" and request token
  // "orvallo2".
  request("CreateSession", {}, {{"session_handle_token", nextToken()}}, limits_.response,
          [this](uint code, const QVariantMap& results) { created(code, results); });
}

void GlobalShortcutsPortal::request(const QString& method, QList<QVariant> arguments,
                                    QVariantMap options, std::chrono::milliseconds responseLimit,
                                    Answer then) {
  const QString token = nextToken();
  options.insert("handle_token", token);
  // For unique name ":1.42" and token "orvallo2" this watches
  // /org/freedesktop/portal/desktop/request/1_42/orvallo2.
  watchResponse(portal::portalHandle("request", connection_.baseService(), token));
  answer_ = std::move(then);
  // Captured so the reply handler can tell whether a Response or end() already settled this call.
  const int generation = ++generation_;

  QDBusMessage call = QDBusMessage::createMethodCall(portal::kService, portal::kObject,
                                                     portal::kGlobalShortcuts, method);
  // The options dictionary always goes last, after the method's own arguments.
  arguments.append(options);
  call.setArguments(arguments);
  auto* watcher = new QDBusPendingCallWatcher(
      connection_.asyncCall(call, static_cast<int>(limits_.reply.count())), this);
  // The limit spans the reply and the Response: 5000 + 10000 = 15000 ms with the default limits,
  // or 185000 ms for BindShortcuts.
  responseTimer_->start(limits_.reply + responseLimit);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, generation] {
    watcher->deleteLater();
    // A Response that came first, or the end of the registration, settled this call.
    if (generation != generation_ || step_ == Step::ended) return;
    const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
    if (reply.isError()) {
      // Only a call that got no reply may have made a request to close.
      if (reply.error().type() != QDBusError::NoReply) unwatchResponse();
      // Whether a session is open decides between gone and unavailable for a vanished service.
      end(failureOf(reply.error(), !session_.isEmpty()));
      return;
    }
    // An older portal names the request itself: wait for the Response there.
    const QString path = reply.value().path();
    // The timer is not restarted on the switch, so the limit still counts from the original call.
    if (!requestPath_.isEmpty() && path != requestPath_) {
      unwatchResponse();
      watchResponse(path);
    }
  });
}

void GlobalShortcutsPortal::watchResponse(const QString& path) {
  // Only one Response is watched at a time, and requestPath_ always names it.
  requestPath_ = path;
  connection_.connect(portal::kService, path, portal::kRequest, "Response", this,
                      SLOT(onResponse(QDBusMessage)));
}

void GlobalShortcutsPortal::unwatchResponse() {
  if (requestPath_.isEmpty()) return;
  connection_.disconnect(portal::kService, requestPath_, portal::kRequest, "Response", this,
                         SLOT(onResponse(QDBusMessage)));
  requestPath_.clear();
}

void GlobalShortcutsPortal::onResponse(const QDBusMessage& message) {
  // A Response for a path no longer watched, or after end(), is dropped.
  if (step_ == Step::ended || message.path() != requestPath_) return;
  unwatchResponse();
  responseTimer_->stop();
  // The method reply may still be in flight when its Response wins the race; bumping the
  // generation makes it ignored.
  ++generation_;
  const QList<QVariant> arguments = message.arguments();
  const uint code = arguments.value(0).toUInt();
  const auto results = qdbus_cast<QVariantMap>(arguments.value(1));
  // Moved out before running because the continuation calls request(), which assigns answer_ again
  // and would replace the function while it executes.
  Answer then = std::exchange(answer_, nullptr);
  if (then) then(code, results);
}

void GlobalShortcutsPortal::created(uint code, const QVariantMap& results) {
  // Any non-success code, a cancel included, counts as refused.
  if (code != portal::kSuccess) {
    end(Kind::refused);
    return;
  }
  session_ = pathOf(results.value("session_handle"));
  if (session_.isEmpty()) {
    end(Kind::unavailable);
    return;
  }
  // Subscribed before listing, so a Closed or ShortcutsChanged during the later steps is not
  // missed.
  subscribeSession();
  step_ = Step::listing;
  request("ListShortcuts", {QVariant::fromValue(QDBusObjectPath(session_))}, {}, limits_.response,
          [this](uint c, const QVariantMap& r) { listed(c, r); });
}

void GlobalShortcutsPortal::listed(uint code, const QVariantMap& results) {
  if (code != portal::kSuccess) {
    end(Kind::refused);
    return;
  }
  // A shortcut the portal already knows is reported without BindShortcuts, so no dialog appears.
  if (auto trigger = triggerIn(results.value("shortcuts"), shortcut_.id)) {
    step_ = Step::live;
    report({Kind::bound, trigger->toStdString()});
    return;
  }
  step_ = Step::binding;
  const portal::PortalShortcuts wanted{{shortcut_.id,
                                        {{"description", shortcut_.description},
                                         {"preferred_trigger", shortcut_.preferredTrigger}}}};
  // Asked only now, when a dialog may appear; an unset callback gives an empty parent.
  const QString parent = parentWindow ? parentWindow() : QString();
  request("BindShortcuts",
          {QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(wanted), parent}, {},
          limits_.userResponse, [this](uint c, const QVariantMap& r) { bound(c, r); });
}

void GlobalShortcutsPortal::bound(uint code, const QVariantMap& results) {
  // The answer lists the shortcuts that were bound: the user may have left ours out.
  const auto trigger =
      code == portal::kSuccess ? triggerIn(results.value("shortcuts"), shortcut_.id) : std::nullopt;
  // Either a non-success code or an answer that lacks our id ends as refused.
  if (!trigger) {
    end(Kind::refused);
    return;
  }
  step_ = Step::live;
  report({Kind::bound, trigger->toStdString()});
}

// Activated, Deactivated and ShortcutsChanged come from the shared portal object for every
// session, so each handler filters; Closed is watched on our session path only.
void GlobalShortcutsPortal::subscribeSession() {
  connection_.connect(portal::kService, portal::kObject, portal::kGlobalShortcuts, "Activated",
                      this, SLOT(onActivated(QDBusMessage)));
  connection_.connect(portal::kService, portal::kObject, portal::kGlobalShortcuts, "Deactivated",
                      this, SLOT(onDeactivated(QDBusMessage)));
  connection_.connect(portal::kService, portal::kObject, portal::kGlobalShortcuts,
                      "ShortcutsChanged", this, SLOT(onShortcutsChanged(QDBusMessage)));
  connection_.connect(portal::kService, session_, portal::kSession, "Closed", this,
                      SLOT(onSessionClosed(QDBusMessage)));
}

namespace {

bool isOurs(const QDBusMessage& message, const QString& session, const QString& id) {
  const QList<QVariant> arguments = message.arguments();
  // Argument 0 is the session handle, argument 1 the shortcut id; both must match.
  return pathOf(arguments.value(0)) == session && arguments.value(1).toString() == id;
}

}  // namespace

void GlobalShortcutsPortal::onActivated(const QDBusMessage& message) {
  if (step_ != Step::live || !isOurs(message, session_, shortcut_.id)) return;
  // A missing time stamp argument gives 0.
  if (activated) activated(message.arguments().value(2).toULongLong());
}

void GlobalShortcutsPortal::onDeactivated(const QDBusMessage& message) {
  if (step_ != Step::live || !isOurs(message, session_, shortcut_.id)) return;
  if (deactivated) deactivated();
}

void GlobalShortcutsPortal::onShortcutsChanged(const QDBusMessage& message) {
  const QList<QVariant> arguments = message.arguments();
  // A change list that does not name our id reports nothing.
  if (step_ != Step::live || pathOf(arguments.value(0)) != session_) return;
  // The user gave the shortcut other keys in the desktop's settings.
  if (auto trigger = triggerIn(arguments.value(1), shortcut_.id))
    report({Kind::bound, trigger->toStdString()});
}

void GlobalShortcutsPortal::onSessionClosed(const QDBusMessage& message) {
  if (step_ == Step::ended || message.path() != session_) return;
  // Cleared so end() sends no Close to a session the portal already closed.
  session_.clear();  // closed already
  end(Kind::gone);
}

void GlobalShortcutsPortal::onPortalGone() {
  if (step_ == Step::idle || step_ == Step::ended) return;
  // Both are cleared so end() sends no Close to a service that has left the bus.
  session_.clear();
  requestPath_.clear();
  end(Kind::gone);
}

void GlobalShortcutsPortal::end(Kind kind) {
  // This guard is what makes the outcome reported at most once.
  if (step_ == Step::ended) return;
  step_ = Step::ended;
  responseTimer_->stop();
  // Dropping the continuation and bumping the generation make any late reply or Response fall
  // through.
  answer_ = nullptr;
  ++generation_;
  // The portal is told that we stopped waiting (it may still show a dialog) and that the
  // session is no longer wanted.
  if (!requestPath_.isEmpty()) {
    connection_.send(
        QDBusMessage::createMethodCall(portal::kService, requestPath_, portal::kRequest, "Close"));
    unwatchResponse();
  }
  if (!session_.isEmpty()) {
    connection_.send(
        QDBusMessage::createMethodCall(portal::kService, session_, portal::kSession, "Close"));
    session_.clear();
  }
  // Failures carry an empty trigger.
  report({kind, {}});
}

void GlobalShortcutsPortal::report(ShortcutChange change) {
  if (changed) changed(std::move(change));
}

}  // namespace orvallo::desktop
