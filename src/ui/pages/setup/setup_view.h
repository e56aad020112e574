// SetupView: quick setup, the sheet that walks the user through what dictation needs: a
// microphone, the spoken languages and an installed offline package, then records that setup
// is done ("setup-version.json"). While it is shown it checks every second whether the system
// lists a microphone, so a device plugged in or removed shows at once.
#pragma once

#include <functional>
#include <memory>

#include <QWidget>

#include "ui/shell/orvallo_app.h"
#include "ui/shell/root_view.h"

class QDialog;
class QLabel;
class QPushButton;

namespace orvallo {

class AppStore;

struct SetupEnvironment {
  // The one-second poll's timer. Null: a precise QTimer.
  std::unique_ptr<ActivityTimer> pollTimer;
};

class SetupView : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kPollInterval{1000};

  SetupView(AppStore& store, QDialog& sheet, SetupEnvironment environment = {});
  ~SetupView() override;

 private:
  QWidget* buildMicrophoneCard();
  QWidget* buildLanguagesCard();
  QWidget* buildPackageCard();
  void poll();
  void refresh();
  void finish();
  bool canFinish() const;

  AppStore& store_;
  QDialog& sheet_;
  SetupEnvironment environment_;

  QPushButton* later_ = nullptr;
  QLabel* sheetTitle_ = nullptr;
  QLabel* heading_ = nullptr;
  QLabel* subtitle_ = nullptr;
  QWidget* errorRow_ = nullptr;
  QLabel* errorText_ = nullptr;
  QLabel* micBadge_ = nullptr;
  QLabel* micTitle_ = nullptr;
  QLabel* micText_ = nullptr;
  QPushButton* micButton_ = nullptr;
  QPushButton* openSettings_ = nullptr;
  QLabel* languagesBadge_ = nullptr;
  QLabel* languagesTitle_ = nullptr;
  QLabel* languagesText_ = nullptr;
  QPushButton* languagesButton_ = nullptr;
  QLabel* packageBadge_ = nullptr;
  QLabel* packageTitle_ = nullptr;
  QLabel* packageText_ = nullptr;
  QWidget* packageErrorRow_ = nullptr;
  QLabel* packageErrorText_ = nullptr;
  QPushButton* finish_ = nullptr;
  QLabel* reopenNote_ = nullptr;
};

// The sheet builder of quick setup; `makeEnvironment` (tests) supplies each sheet's seams.
RootView::SheetBuilder quickSetupSheetBuilder(
    std::function<SetupEnvironment()> makeEnvironment = {});

}  // namespace orvallo
