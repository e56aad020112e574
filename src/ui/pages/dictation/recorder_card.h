// The recorder card of the dictation page: the phase pill and the spoken-languages chip, the
// phase title and subtitle, the level meter, the main button, the shortcut hint (the keys while
// a global shortcut is on, else what starts dictation instead), Cancel, and under a line the
// writing-mode chips with "Import audio" and the wording-rules note.
#pragma once

#include <array>

#include <QFileDialog>
#include <QPointer>

#include "model/writing_mode.h"
#include "ui/shell/card.h"

class QLabel;
class QPushButton;

namespace orvallo {

class AppStore;
class FittingRow;
class LanguageChip;
class LevelMeter;
class ModeChip;
class Pill;

class RecorderCard : public Card {
  Q_OBJECT

 public:
  explicit RecorderCard(AppStore& store, QWidget* parent = nullptr);

  // The audio file picker while it is open (the page's `importing`).
  QFileDialog* audioPicker() const { return picker_; }
  bool importing() const { return picker_ != nullptr; }

  // The elapsed-time line for a recording of this many seconds.
  static QString elapsedLine(double seconds, const AppStore& store);
  // The name filter of the picker: every audio type the desktop knows.
  static QString audioNameFilter();

 private:
  void refresh();
  void refreshMeter();
  void refreshElapsed();
  void refreshShortcutHint();
  void pressMainButton();
  void openAudioPicker();
  void audioChosen(const QString& path);
  bool speechInstalled() const;

  AppStore& store_;
  Pill* listeningPill_ = nullptr;
  Pill* dictationPill_ = nullptr;
  LanguageChip* languageChip_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* subtitle_ = nullptr;
  LevelMeter* meter_ = nullptr;
  QPushButton* mainButton_ = nullptr;
  QLabel* orPress_ = nullptr;
  QLabel* keyCap_ = nullptr;
  QLabel* shortcutNote_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QWidget* modeChips_ = nullptr;
  std::array<ModeChip*, 5> chips_{};
  QPushButton* import_ = nullptr;
  FittingRow* modeRow_ = nullptr;
  QLabel* rulesNote_ = nullptr;
  QPointer<QFileDialog> picker_;
};

}  // namespace orvallo
