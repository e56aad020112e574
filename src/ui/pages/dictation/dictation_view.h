// DictationView: the "Dictation" page. Heading, the setup and mixed-language banners, the
// package switcher, the recorder card, the result card or the empty state, and the privacy
// line. It reads the store and calls its operations; it touches no recorder, engine or file.
#pragma once

#include <QWidget>

#include "app/store/app_page.h"

class QLabel;
class QPushButton;

namespace orvallo {

class AppStore;
class EmptyState;
class PackageSwitcherView;
class RecorderCard;
class ResultCard;

class DictationView : public QWidget {
  Q_OBJECT

 public:
  explicit DictationView(AppStore& store, QWidget* parent = nullptr);

  RecorderCard* recorderCard() const { return recorder_; }

 private:
  void refresh();
  void followPhase();
  void revealResult();

  AppStore& store_;
  QPushButton* setupBanner_ = nullptr;
  QPushButton* mixedBanner_ = nullptr;
  PackageSwitcherView* switcher_ = nullptr;
  RecorderCard* recorder_ = nullptr;
  ResultCard* result_ = nullptr;
  EmptyState* empty_ = nullptr;
  QLabel* privacy_ = nullptr;
  RecordingPhase phase_ = RecordingPhase::idle;
};

}  // namespace orvallo
