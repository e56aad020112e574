// DownloadStatusView: the detail lines of a running package download. Bytes done of the
// total, then the retry countdown, the verification, the current rate or "Waiting for data…",
// then a hint to keep the application open. A report older than five seconds counts as a
// stalled download (rate 0); the lines are evaluated again every second, so a stall shows
// even when no report arrives. Time is the store's clock; the one-second timer comes from a
// factory that tests replace.
#pragma once

#include <functional>
#include <memory>

#include <QWidget>

#include "ui/shell/orvallo_app.h"

class QLabel;

namespace orvallo {

class AppStore;

class DownloadStatusView : public QWidget {
  Q_OBJECT

 public:
  using TimerFactory = std::function<std::unique_ptr<ActivityTimer>()>;
  // Replaces the timer of every view created afterwards; an empty factory restores the
  // QTimer. For tests.
  static void setTimerFactory(TimerFactory factory);

  explicit DownloadStatusView(AppStore& store, QWidget* parent = nullptr);
  ~DownloadStatusView() override;

  // Reads the store and the clock again.
  void refresh();

  QLabel* sizeLine() const { return sizeLine_; }
  QLabel* rateLine() const { return rateLine_; }
  QLabel* hintLine() const { return hintLine_; }

 private:
  AppStore& store_;
  std::unique_ptr<ActivityTimer> timer_;
  QLabel* sizeLine_;
  QLabel* rateLine_;
  QLabel* hintLine_;
};

}  // namespace orvallo
