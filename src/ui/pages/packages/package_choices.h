// The offline package choices: one card per package the store can offer, used by the
// offline packages page and by quick setup. While a package operation runs, a status card
// with its label, percentage, bar, download details and "Pause download" stands above them.
#pragma once

#include <array>

#include <QWidget>

#include "packages/offline_package.h"

class QAbstractButton;
class QLabel;
class QProgressBar;
class QPushButton;

namespace orvallo {

class AppStore;
class Card;
class DownloadStatusView;
class Pill;

QWidget* makePackageChoices(AppStore& store, QWidget* parent = nullptr);

// The view makePackageChoices returns. Its blocks are stacked 24 apart with no margin, as
// the page column stacks its own blocks.
class PackageChoicesView : public QWidget {
  Q_OBJECT

 public:
  explicit PackageChoicesView(AppStore& store, QWidget* parent = nullptr);

  // "Pause download": cancels the running download, if any; the store ends it as paused.
  void pause();

  Card* statusCard() const { return statusCard_; }
  // Null while no status card shows.
  DownloadStatusView* downloadStatus() const { return downloadStatus_; }

 private:
  struct PackageCard {
    OfflinePackage package = OfflinePackage::light;
    Card* card = nullptr;
    QLabel* symbol = nullptr;
    QLabel* title = nullptr;
    Pill* recommended = nullptr;
    QLabel* memory = nullptr;
    QLabel* summary = nullptr;
    QLabel* capability = nullptr;
    QLabel* estimate = nullptr;
    QLabel* languages = nullptr;
    QLabel* matchedNote = nullptr;
    QLabel* coverageNote = nullptr;
    QPushButton* button = nullptr;
    QLabel* unsupported = nullptr;
  };

  Card* buildStatusCard();
  PackageCard buildPackageCard(OfflinePackage package);
  void refresh();
  void refreshStatusCard();
  void refreshPackageCard(PackageCard& card);

  AppStore& store_;
  Card* statusCard_ = nullptr;
  QLabel* statusPackage_ = nullptr;
  QLabel* statusLabel_ = nullptr;
  QLabel* statusPercent_ = nullptr;
  QProgressBar* statusBar_ = nullptr;
  DownloadStatusView* downloadStatus_ = nullptr;
  QPushButton* pauseButton_ = nullptr;
  std::array<PackageCard, 2> cards_;
};

}  // namespace orvallo
