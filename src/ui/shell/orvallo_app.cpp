#include "ui/shell/orvallo_app.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "app/instance/single_instance.h"
#include "model/interface_format.h"
#include "ui/shell/interface_text.h"
#include "ui/shell/palette.h"
#include "ui/shell/qt_translations.h"
#include "ui/shell/root_view.h"
#include "ui/shell/symbols.h"
#include "ui/shell/url_handling.h"

namespace orvallo {

namespace {

constexpr const char* kSocketFolderRefused =
    "Links, later starts and the --toggle command cannot reach this window: %@ is not a "
    "private folder of yours. Remove it and restart Parlanto.";

class QtActivityTimer final : public ActivityTimer {
 public:
  void start(std::chrono::milliseconds interval, std::function<void()> tick) override {
    timer_.stop();
    QObject::disconnect(&timer_, nullptr, nullptr, nullptr);
    QObject::connect(&timer_, &QTimer::timeout, std::move(tick));
    timer_.setTimerType(Qt::CoarseTimer);
    timer_.start(interval);
  }
  void stop() override { timer_.stop(); }

 private:
  QTimer timer_;
};

QPixmap iconPixmap(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath tile;
  tile.addRoundedRect(QRectF(0, 0, size, size), size * 11.0 / 34, size * 11.0 / 34);
  painter.fillPath(tile, Palette::accent());
  const int symbol = size * 19 / 34;
  painter.drawPixmap((size - symbol) / 2, (size - symbol) / 2,
                     symbolPixmap("waveform", symbol, Palette::ink(), SymbolWeight::bold));
  return pixmap;
}

}  // namespace

TrayMenuState trayMenuState(RecordingPhase phase, bool hasText) {
  const bool recording = phase == RecordingPhase::recording;
  return {
      .toggleKey = recording ? "Stop dictation" : "Start dictation",
      .toggleEnabled = recording || phase == RecordingPhase::idle,
      .copyEnabled = hasText,
      .symbol = recording ? "mic.fill" : "waveform",
  };
}

QIcon applicationIcon() {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) icon.addPixmap(iconPixmap(size));
  return icon;
}

OrvalloApp::OrvalloApp(AppStore& store, Options options, QObject* parent)
    : QObject(parent), store_(store), options_(std::move(options)) {
  if (!options_.timer) options_.timer = std::make_unique<QtActivityTimer>();
  if (!options_.toggleDictation) options_.toggleDictation = [this] { store_.toggleDictation(); };
  if (!options_.copyResult) options_.copyResult = [this] { store_.copyResult(); };
  if (!options_.systemTrayAvailable) {
    options_.systemTrayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  }

  applyInterfaceLanguage();
  connect(&store_, &AppStore::preferencesChanged, this, &OrvalloApp::applyInterfaceLanguage);

  // The main window: its title is what window managers and task bars show.
  window_ = std::make_unique<QWidget>();
  window_->setObjectName("mainWindow");
  window_->setWindowTitle("Parlanto");
  window_->setWindowIcon(applicationIcon());
  window_->setMinimumSize(950, 700);
  window_->resize(1120, 800);
  auto* layout = new QVBoxLayout(window_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  root_ = new RootView(store_, window_.get());
  layout->addWidget(root_);
  window_->installEventFilter(this);
  // The desktop's dialog for binding the shortcut opens over the main window while it shows.
  store_.desktop().setDialogParent([window = QPointer<QWidget>(window_.get())]() -> QWindow* {
    QWidget* shown = window.data();
    return shown != nullptr && shown->isVisible() ? shown->windowHandle() : nullptr;
  });

  // The tray menu, in place of the menu-bar extra.
  menu_ = std::make_unique<QMenu>();
  menu_->setObjectName("trayMenu");
  toggleAction_ = menu_->addAction(QString());
  toggleAction_->setObjectName("trayToggleDictation");
  connect(toggleAction_, &QAction::triggered, this, [this] {
    if (options_.toggleDictation) options_.toggleDictation();
  });
  shortcutAction_ = menu_->addAction(QString());
  shortcutAction_->setObjectName("trayShortcut");
  shortcutAction_->setEnabled(false);
  menu_->addSeparator();
  copyAction_ = menu_->addAction(QString());
  copyAction_->setObjectName("trayCopyLastTranscript");
  connect(copyAction_, &QAction::triggered, this, [this] {
    if (options_.copyResult) options_.copyResult();
  });
  openAction_ = menu_->addAction(QString());
  openAction_->setObjectName("trayOpen");
  connect(openAction_, &QAction::triggered, this, &OrvalloApp::showMainWindow);
  menu_->addSeparator();
  quitAction_ = menu_->addAction(QString());
  quitAction_->setObjectName("trayQuit");
  connect(quitAction_, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
  connect(menu_.get(), &QMenu::aboutToShow, this, &OrvalloApp::refreshMenu);
  connect(&store_, &AppStore::phaseChanged, this, [this] {
    refreshMenu();
    updateTrayIcon();
  });
  connect(&store_, &AppStore::textChanged, this, &OrvalloApp::refreshMenu);
  connect(&store_.desktop(), &desktop::DesktopIntegration::shortcutStateChanged, this,
          &OrvalloApp::refreshMenu);
  refreshMenu();

  if (options_.systemTrayAvailable()) {
    tray_ = new QSystemTrayIcon(this);
    tray_->setObjectName("trayIcon");
    tray_->setToolTip("Parlanto");
    tray_->setContextMenu(menu_.get());
    connect(tray_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason why) {
              if (why == QSystemTrayIcon::Trigger) showMainWindow();
            });
    updateTrayIcon();
    tray_->show();
  }
  // With a tray the application lives on after its window closes; without one, closing the
  // window is the way to quit.
  QApplication::setQuitOnLastWindowClosed(tray_ == nullptr);

  connect(qApp, &QGuiApplication::applicationStateChanged, this, &OrvalloApp::updateActivity);
}

OrvalloApp::~OrvalloApp() {
  options_.timer->stop();
  if (window_) window_->removeEventFilter(this);
}

QWidget* OrvalloApp::mainWindow() const {
  return window_.get();
}

void OrvalloApp::applyInterfaceLanguage() {
  const InterfaceLanguage language = store_.preferences().interfaceLanguage;
  InterfaceText::instance().setLanguage(language);
  loadQtTranslations(resolvedCode(language));
  if (window_) {
    window_->setLocale(QLocale(QString::fromStdString(std::string(resolvedCode(language)))));
  }
}

QString OrvalloApp::traySymbol() const {
  const TrayMenuState state = trayMenuState(store_.phase(), !store_.text().empty());
  return QString::fromLatin1(state.symbol.data(), static_cast<qsizetype>(state.symbol.size()));
}

void OrvalloApp::updateTrayIcon() {
  if (tray_ != nullptr) tray_->setIcon(symbolIcon(traySymbol(), Palette::ink()));
}

void OrvalloApp::refreshMenu() {
  const InterfaceLanguage language = store_.preferences().interfaceLanguage;
  auto text = [language](std::string_view key) {
    return QString::fromStdString(localized(language, key));
  };
  const RecordingPhase phase = store_.phase();
  toggleAction_->setText(
      text(phase == RecordingPhase::recording ? "Stop dictation" : "Start dictation"));
  toggleAction_->setEnabled(phase == RecordingPhase::idle || phase == RecordingPhase::recording);
  const desktop::ShortcutState& shortcut = store_.desktop().shortcutState();
  shortcutAction_->setText(shortcut.kind == desktop::ShortcutState::Kind::on &&
                                   !shortcut.keys.empty()
                               ? QString::fromStdString(shortcut.keys)
                               : text("Control–Shift–Space"));
  copyAction_->setText(text("Copy last transcript"));
  copyAction_->setEnabled(!store_.text().empty());
  openAction_->setText(text("Open Parlanto"));
  quitAction_->setText(text("Quit"));
}

void OrvalloApp::handleUrl(const QString& url) {
  const std::optional<UrlRequest> request = interpretUrl(url.toStdString());
  if (!request) return;
  store_.setPage(AppPage::dictate);
  if (request->openSetup) store_.setShowSetup(true);
}

void OrvalloApp::handleMessage(const QString& message) {
  // The toggle command works like the global shortcut: the window stays where it is.
  if (message == QLatin1String(SingleInstance::kToggleMessage)) {
    if (options_.toggleDictation) options_.toggleDictation();
    return;
  }
  if (message != QLatin1String(SingleInstance::kShowMessage)) handleUrl(message);
  showMainWindow();
}

void OrvalloApp::listenTo(SingleInstance& instance) {
  connect(&instance, &SingleInstance::messageReceived, this, &OrvalloApp::handleMessage);
  const QString folder = instance.refusedSocketFolder();
  if (folder.isEmpty()) return;
  // Behind any start-up message already shown; it is about this start only.
  store_.notice(
      formatInterfaceText(store_.localized(kSocketFolderRefused), {folder.toStdString()}));
}

void OrvalloApp::showMainWindow() {
  if (!window_) return;
  if (window_->isMinimized()) {
    window_->showNormal();
  } else {
    window_->show();
  }
  window_->raise();
  window_->activateWindow();
}

bool OrvalloApp::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_.get()) {
    switch (event->type()) {
      case QEvent::Close:
        if (tray_ != nullptr) {
          // The tray keeps the application; the window only hides.
          event->ignore();
          window_->hide();
          updateActivity();
          return true;
        }
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        break;
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::WindowStateChange:
      case QEvent::ActivationChange:
        QMetaObject::invokeMethod(this, &OrvalloApp::updateActivity, Qt::QueuedConnection);
        break;
      default:
        break;
    }
  }
  return QObject::eventFilter(watched, event);
}

void OrvalloApp::updateActivity() {
  const bool active = window_ && window_->isVisible() && !window_->isMinimized() &&
                      QGuiApplication::applicationState() == Qt::ApplicationActive;
  if (active == active_) return;
  active_ = active;
  if (active_) {
    becameActive();
  } else {
    options_.timer->stop();
  }
}

void OrvalloApp::becameActive() {
  store_.corrections().load();  // does nothing once loaded; retries a failed load
  store_.reconcileCorrections();
  store_.refreshMicrophone();
  syncAttempt();
  options_.timer->start(kSyncInterval, [this] {
    if (active_) syncAttempt();
  });
}

void OrvalloApp::syncAttempt() {
  store_.syncNow();
  emit syncAttempted();
}

}  // namespace orvallo
