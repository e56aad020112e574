// How long the window's thread stands still while the store syncs a large history: 300 valid
// records of about 880 KB each lie in a sync folder (more than the history may hold), and a
// store with an empty history syncs with it inside a running Qt event loop. A timer that fires
// every millisecond measures the gaps between turns of the loop; the longest gap is the
// longest time the window could not repaint or answer. The second sync finds nothing new and
// shows the cost of a sync of a full history.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "app/store/app_store.h"
#include "history/cloud/sync_folder_cloud.h"
#include "history/history_cloud_sync.h"
#include "sync_folder_scratch.h"

namespace {

using namespace orvallo;
namespace fs = std::filesystem;

struct SyncFigures {
  double longestStallMs = 0;
  double totalMs = 0;
};

// Starts a sync from inside the event loop and runs the loop until it has ended.
SyncFigures measureSync(AppStore& store) {
  QEventLoop loop;
  QElapsedTimer clock;
  SyncFigures figures;
  qint64 lastTurn = 0;
  QTimer meter;
  meter.setTimerType(Qt::PreciseTimer);
  meter.setInterval(1);
  QObject::connect(&meter, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    figures.longestStallMs = std::max(figures.longestStallMs, (now - lastTurn) / 1e6);
    lastTurn = now;
  });
  QObject::connect(&store, &AppStore::isSyncingChanged, &loop, [&] {
    if (!store.isSyncing()) loop.quit();
  });
  clock.start();
  meter.start();
  QTimer::singleShot(0, &store, [&] {
    store.syncNow();
    if (!store.isSyncing()) loop.quit();
  });
  loop.exec();
  figures.totalMs = clock.nsecsElapsed() / 1e6;
  // The turn that ended the sync counts too.
  figures.longestStallMs =
      std::max(figures.longestStallMs, (clock.nsecsElapsed() - lastTurn) / 1e6);
  return figures;
}

void print(const char* what, const SyncFigures& figures, const AppStore& store) {
  std::printf(
      "%-34s total %8.0f ms  longest event-loop stall %8.1f ms  history %zu  status \"%s\"\n", what,
      figures.totalMs, figures.longestStallMs, store.history().size(), store.syncStatus().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  constexpr int kRecords = 300;
  constexpr std::size_t kPayloadBytes = 880000;
  const bench::SyncFolderScratch scratch;
  // The store's own folders stay inside the scratch folder.
  const fs::path home = scratch.dir / "home";
  fs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  QCoreApplication app(argc, argv);

  auto service = std::make_shared<cloud::SyncFolderCloud>(scratch.settings);
  const std::string container = cloud::defaultContainerIdentifier();
  service->setUpAccount(container);

  // Another computer's saves, written straight into the zone folder.
  const std::size_t total =
      bench::writeLargeRecords(scratch, *service, container, kRecords, kPayloadBytes);
  std::printf("records in the zone: %d, %.1f MiB\n", kRecords,
              static_cast<double>(total) / (1 << 20));

  AppStoreEnvironment environment;
  environment.dataFolder = scratch.dir / "Orvallo";
  environment.cloud = service;
  environment.cloudContainer = container;
  environment.microphoneAuthorized = [] { return true; };
  AppStore store(std::move(environment));
  AppPreferences preferences = store.preferences();
  preferences.iCloudSyncEnabled = true;
  store.setPreferences(preferences);
  // Whatever the store started with (the look at the installed models) is over first.
  QEventLoop settle;
  QTimer::singleShot(200, &settle, &QEventLoop::quit);
  settle.exec();

  print("sync into an empty history:", measureSync(store), store);
  print("sync again, nothing new:", measureSync(store), store);
  return 0;
}
