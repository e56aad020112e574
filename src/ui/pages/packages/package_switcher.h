// PackageSwitcherView: "Writing assistance" over two capsule buttons, one per offline
// package, showing whether it is in use, downloaded or not downloaded. An installed package
// that is not in use is switched to; one that is not downloaded opens the offline packages
// page.
#pragma once

#include <array>

#include <QPushButton>
#include <QWidget>

#include "packages/offline_package.h"

class QLabel;

namespace orvallo {

class AppStore;

// One capsule of the switcher.
class PackageSwitchChip : public QPushButton {
  Q_OBJECT

 public:
  enum class State { inUse, downloaded, notDownloaded };
  explicit PackageSwitchChip(QWidget* parent = nullptr);
  void setState(State state);
  State state() const { return state_; }
  // The state as spoken by assistive technology ("In use", "Downloaded", "Not downloaded").
  QString accessibilityValue() const { return accessibleDescription(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  QSize sizeHint() const override;

 private:
  State state_ = State::notDownloaded;
};

class PackageSwitcherView : public QWidget {
  Q_OBJECT

 public:
  explicit PackageSwitcherView(AppStore& store, QWidget* parent = nullptr);

  PackageSwitchChip* chip(OfflinePackage package) const {
    return chips_[static_cast<std::size_t>(package)];
  }

 private:
  void refresh();
  void select(OfflinePackage package);

  AppStore& store_;
  QLabel* caption_ = nullptr;
  std::array<PackageSwitchChip*, 2> chips_{};
};

}  // namespace orvallo
