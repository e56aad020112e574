#include "app/desktop/wayland/wayland_backend.h"

#include <utility>

#include "app/desktop/wayland/portal_shortcut.h"

namespace orvallo::desktop {

WaylandBackend::WaylandBackend(QDBusConnection connection, GlobalShortcutsPortal::Limits limits,
                               QObject* parent)
    : QObject(parent), portal_(new GlobalShortcutsPortal(std::move(connection), limits, this)) {
  portal_->activated = [this](quint64 timestamp) { activated(timestamp); };
  portal_->deactivated = [this] { held_ = false; };
  portal_->changed = [this](ShortcutChange change) {
    if (changed_) changed_(std::move(change));
  };
}

WaylandBackend::~WaylandBackend() = default;

void WaylandBackend::describeShortcut(const std::string& description) {
  description_ = description;
}

void WaylandBackend::onShortcutChange(std::function<void(ShortcutChange)> changed) {
  changed_ = std::move(changed);
}

void WaylandBackend::setDialogParent(std::function<QWindow*()> window) {
  portal_->parentWindow = [window = std::move(window)] {
    return portal::parentWindowIdentifier(window ? window() : nullptr);
  };
}

ShortcutRegistration WaylandBackend::registerGlobalShortcut(std::function<void()> pressed) {
  pressed_ = std::move(pressed);
  portal_->start({QString::fromLatin1(kShortcutId), QString::fromStdString(description_),
                  QString::fromLatin1(kPreferredTrigger)});
  return ShortcutRegistration::pending;
}

void WaylandBackend::activated(quint64 timestamp) {
  const bool repeat = held_ && lastActivation_ && timestamp >= *lastActivation_ &&
                      timestamp - *lastActivation_ < static_cast<quint64>(kRepeatGap.count());
  held_ = true;
  lastActivation_ = timestamp;
  if (!repeat && pressed_) pressed_();
}

}  // namespace orvallo::desktop
