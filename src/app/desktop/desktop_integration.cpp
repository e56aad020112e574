#include "app/desktop/desktop_integration.h"

#include <cstdlib>
#include <utility>

#include <QClipboard>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMetaObject>
#include <QStandardPaths>
#include <QTimer>

#include "app/desktop/delivery.h"
#include "app/desktop/wayland/wayland_backend.h"
#include "app/desktop/x11/x11_backend.h"
#include "model/interface_format.h"
#include "model/interface_language.h"

namespace orvallo::desktop {

Localize systemLocalizer() {
  return [](std::string_view key) { return localized(InterfaceLanguage::system, key); };
}

bool isWaylandSession() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (type && std::string_view(type) == "wayland") || (wayland && *wayland);
}

std::unique_ptr<DesktopBackend> createDesktopBackend(std::string_view platformName,
                                                     bool waylandSession) {
  // On Wayland an X display may still exist (Xwayland), but grabbing keys there or reading
  // its active window would only see the Xwayland clients.
  if (waylandSession) return std::make_unique<WaylandBackend>(QDBusConnection::sessionBus());
  if (platformName != "xcb") return nullptr;
  auto backend = std::make_unique<X11Backend>(nullptr);
  if (!backend->isOpen()) return nullptr;
  return backend;
}

std::string toggleCommand() {
  const QString program = QCoreApplication::applicationFilePath();
  const QString onPath = QStandardPaths::findExecutable(QStringLiteral("orvallo-desktop"));
  const bool isTheProgram = QFileInfo(program).fileName() == QLatin1String("orvallo-desktop");
  if (!isTheProgram || (!onPath.isEmpty() && QFileInfo(onPath).canonicalFilePath() ==
                                                 QFileInfo(program).canonicalFilePath()))
    return "orvallo-desktop --toggle";
  return program.toStdString() + " --toggle";
}

std::string shortcutKeysText(const ShortcutState& state, const Localize& localize) {
  if (state.kind == ShortcutState::Kind::on && !state.keys.empty()) return state.keys;
  return localize(texts::kDefaultKeys);
}

std::string shortcutStateText(const ShortcutState& state, const Localize& localize) {
  switch (state.kind) {
    case ShortcutState::Kind::pending:
      return localize(texts::kStatePending);
    case ShortcutState::Kind::on:
      return formatInterfaceText(localize(texts::kStateOn), {shortcutKeysText(state, localize)});
    case ShortcutState::Kind::byCommand:
      return localize(texts::kStateByCommand);
    case ShortcutState::Kind::off:
      break;
  }
  return localize(state.reason);
}

namespace {

void waitOnTimer(std::chrono::milliseconds delay, QObject* context, std::function<void()> then) {
  QTimer::singleShot(delay, Qt::PreciseTimer, context, std::move(then));
}

}  // namespace

DesktopIntegration::DesktopIntegration(std::unique_ptr<DesktopBackend> backend, QObject* parent)
    : QObject(parent),
      backend_(std::move(backend)),
      localize_(systemLocalizer()),
      wait_(waitOnTimer) {}

DesktopIntegration::~DesktopIntegration() = default;

std::optional<std::string> DesktopIntegration::registerShortcut() {
  std::optional<std::string> message;
  if (!backend_) {
    message = localize_(texts::kNoX11Session);
    setShortcutState({ShortcutState::Kind::off, {}, texts::kNoX11Session});
  } else {
    // The press is handed on through the event loop so that the store never runs inside
    // the backend's event handling. The backend, and with it this callback, dies with us.
    auto pressed = [this] {
      QMetaObject::invokeMethod(
          this,
          [this] {
            if (onHotKey) onHotKey();
          },
          Qt::QueuedConnection);
    };
    backend_->onShortcutChange([this](const ShortcutChange& change) { shortcutChanged(change); });
    backend_->describeShortcut(localize_(texts::kShortcutDescription));
    switch (backend_->registerGlobalShortcut(pressed)) {
      case ShortcutRegistration::registered:
        setShortcutState({ShortcutState::Kind::on, {}, {}});
        break;
      case ShortcutRegistration::refused:
        message = localize_(texts::kShortcutTaken);
        setShortcutState({ShortcutState::Kind::off, {}, texts::kShortcutTaken});
        break;
      case ShortcutRegistration::pending:
        setShortcutState({ShortcutState::Kind::pending, {}, {}});
        break;
    }
  }
  if (registrationReported_) return std::nullopt;
  if (message) registrationReported_ = true;
  return message;
}

void DesktopIntegration::shortcutChanged(const ShortcutChange& change) {
  std::string_view reason;
  switch (change.kind) {
    case ShortcutChange::Kind::bound:
      setShortcutState({ShortcutState::Kind::on, change.keys, {}});
      return;
    case ShortcutChange::Kind::refused:
      reason = texts::kPortalRefused;
      break;
    case ShortcutChange::Kind::unavailable:
      reason = texts::kPortalMissing;
      break;
    case ShortcutChange::Kind::noAnswer:
      reason = texts::kPortalNoAnswer;
      break;
    case ShortcutChange::Kind::gone:
      reason = texts::kPortalGone;
      break;
  }
  // The desktop's own keyboard settings can still run the toggle command.
  setShortcutState({ShortcutState::Kind::byCommand, {}, reason});
  if (portalProblemsReported_.insert(reason).second && onShortcutMessage)
    onShortcutMessage(localize_(reason));
}

void DesktopIntegration::setShortcutState(ShortcutState state) {
  if (state == shortcutState_) return;
  shortcutState_ = std::move(state);
  emit shortcutStateChanged();
}

void DesktopIntegration::rememberTarget() {
  if (!backend_) return;
  WindowId window = backend_->activeWindow();
  if (window == 0 || backend_->isOwnWindow(window)) return;
  target_ = window;
}

std::string DesktopIntegration::targetName() const {
  if (!backend_ || target_ == 0) return {};
  return backend_->windowTitle(target_);
}

InsertOutcome DesktopIntegration::failure(std::string_view key) const {
  return InsertOutcome{InsertOutcome::Kind::failed, localize_(key)};
}

bool DesktopIntegration::insert(const std::string& text, std::function<void(InsertOutcome)> done) {
  if (inserting_) return false;
  if (text.empty()) {
    done(InsertOutcome{InsertOutcome::Kind::nothingToPaste, {}});
    return true;
  }
  // The click on Insert gave our window the focus that a Wayland clipboard needs; the rest
  // is the user's Ctrl+V.
  if (backend_ && !backend_->canReachOtherWindows()) {
    copy(text);
    done(InsertOutcome{InsertOutcome::Kind::copied, localize_(texts::kCopiedPasteByHand)});
    return true;
  }
  // Without an X11 session nothing can be inserted anywhere, so the session, not the
  // target, is what the user needs to hear about.
  if (!backend_) {
    done(failure(texts::kPermission));
    return true;
  }
  if (target_ == 0 || !backend_->windowExists(target_)) {
    done(failure(texts::kMissingTarget));
    return true;
  }
  // Keys that might do nothing, or something else, are not sent: the user pastes.
  const PasteKeys keys = backend_->pasteKeys(target_);
  if (keys == PasteKeys::none) {
    done(copiedForPasteByHand(text, target_));
    return true;
  }
  if (!backend_->canSendKeys()) {
    done(failure(texts::kPermission));
    return true;
  }
  copy(text);
  // Shift+Insert pastes the PRIMARY selection (xterm, rxvt-unicode): that must be ours, or the
  // keys would paste whatever was selected last.
  if (keys == PasteKeys::shiftInsert && !offerAsSelection(text)) {
    done(copiedForPasteByHand(text, target_));
    return true;
  }
  WindowId window = target_;
  if (!backend_->raiseWindow(window)) {
    done(failure(texts::kNotActive));
    return true;
  }
  inserting_ = true;
  wait_(kActivationWait, this, [this, window, keys, done = std::move(done)] {
    inserting_ = false;
    finishInsert(window, keys, done);
  });
  return true;
}

InsertOutcome DesktopIntegration::copiedForPasteByHand(const std::string& text, WindowId window) {
  copy(text);
  offerAsSelection(text);  // the middle mouse button pastes it too
  std::string name = backend_->windowTitle(window);
  if (name.empty()) name = localize_(delivery::texts::kYourApp);
  return InsertOutcome{InsertOutcome::Kind::copied,
                       formatInterfaceText(localize_(texts::kCopiedPasteInTerminal), {name})};
}

void DesktopIntegration::finishInsert(WindowId window, PasteKeys keys,
                                      const std::function<void(InsertOutcome)>& done) {
  if (backend_->activeWindow() != window) {
    done(failure(texts::kNotActive));
    return;
  }
  if (!backend_->sendPaste(keys)) {
    done(failure(texts::kPasteNotSent));
    return;
  }
  done(InsertOutcome{InsertOutcome::Kind::pasted, {}});
}

void DesktopIntegration::copy(const std::string& text) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(text), QClipboard::Clipboard);
}

bool DesktopIntegration::offerAsSelection(const std::string& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard->supportsSelection()) return false;
  clipboard->setText(QString::fromStdString(text), QClipboard::Selection);
  return clipboard->ownsSelection();
}

void DesktopIntegration::setDialogParent(std::function<QWindow*()> window) {
  if (backend_) backend_->setDialogParent(std::move(window));
}

void DesktopIntegration::setLocalizer(Localize localize) {
  localize_ = std::move(localize);
}

void DesktopIntegration::setWait(Wait wait) {
  wait_ = std::move(wait);
}

}  // namespace orvallo::desktop
