// orvallo-desktop: the desktop application. One instance runs per user: a later start (for
// example a click on an orvallo:// link) hands its URL, or "show", to the running one and
// ends with status 0.
//
// --toggle starts or stops a dictation as the global shortcut does: a desktop's own keyboard
// settings can bind it where no global shortcut is available (Wayland without the portal).
// It hands "toggle" to the running instance, or starts the program and begins a dictation.
//
//   orvallo-desktop [--toggle] [URL]
#include <cstdio>

#include <QApplication>
#include <QStringList>

#include "app/instance/single_instance.h"
#include "app/store/app_store.h"
#include "platform/app_data_directory.h"
#include "ui/pages/pages.h"
#include "ui/shell/look.h"
#include "ui/shell/orvallo_app.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("orvallo-desktop");
  QApplication::setApplicationVersion(ORVALLO_VERSION);
  QApplication::setDesktopFileName("orvallo");

  // The first argument that is not an option is the URL the desktop opened us with.
  QString url;
  const QStringList arguments = QApplication::arguments();
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    if (!arguments[i].startsWith('-')) {
      url = arguments[i];
      break;
    }
  }
  const bool toggle = arguments.contains(QStringLiteral("--toggle"));

  // The lock comes before the store: the store's start-up cleans up files that a running
  // instance may still use.
  orvallo::SingleInstance instance(orvallo::appDataDirectory());
  if (!instance.claim()) {
    const QString message = toggle          ? orvallo::SingleInstance::kToggleMessage
                            : url.isEmpty() ? orvallo::SingleInstance::kShowMessage
                                            : url;
    if (!orvallo::SingleInstance::fitsHandOver(message)) {
      std::fprintf(stderr,
                   "Parlanto is already running, but this link is too long to pass on "
                   "to it.\n");
      return 1;
    }
    // A folder someone else put where the socket belongs keeps the running one from listening;
    // waiting for its answer would only end in "did not answer".
    if (const QString folder = instance.refusedSocketFolder(); !folder.isEmpty()) {
      std::fprintf(stderr,
                   "Parlanto is already running, but it cannot be reached: %s is not a private "
                   "folder of this user's (a link, a file or another user's folder). Remove it "
                   "and restart Parlanto.\n",
                   folder.toLocal8Bit().constData());
      return 1;
    }
    if (instance.handOver(message)) return 0;
    std::fprintf(stderr, "Parlanto is already running but did not answer.\n");
    return 1;
  }
  if (!instance.listenError().isEmpty()) {
    std::fprintf(stderr,
                 "Parlanto could not open its instance socket (%s); a later start will "
                 "not reach this window.\n",
                 instance.listenError().toLocal8Bit().constData());
  }

  orvallo::applyLook(application);
  orvallo::installPages();
  QApplication::setWindowIcon(orvallo::applicationIcon());
  orvallo::AppStore& store = orvallo::AppStore::shared(&instance.lock());
  orvallo::OrvalloApp app(store);
  app.listenTo(instance);
  if (!url.isEmpty()) app.handleUrl(url);
  app.showMainWindow();
  // Whether a speech model is installed is known once the store's first look at the models
  // folder is done; the dictation starts after a look of its own.
  if (toggle) store.refreshInstalledModels([&store] { store.toggleDictation(); });
  return QApplication::exec();
}
