// HistoryCard: one transcript of the history page: date, time and mode; the text (at most
// four lines); the remembered-wording and correction marks; "Correct transcript"; "Open
// transcript", the processing time and the delete button. The page keeps one card per
// transcript id and hands it each new revision, so a card is updated in place.
#pragma once

#include <QWidget>

#include "model/transcript.h"
#include "ui/shell/card.h"

class QLabel;
class QPushButton;
class QToolButton;
class QHBoxLayout;

namespace orvallo {

class AppStore;
class ClampedText;
class Pill;

class HistoryCard : public Card {
  Q_OBJECT

 public:
  HistoryCard(AppStore& store, const Transcript& transcript, QWidget* parent = nullptr);

  const Transcript& transcript() const { return transcript_; }
  void setTranscript(const Transcript& transcript);

  QLabel* dateLabel() const { return date_; }
  QLabel* timeLabel() const { return time_; }
  Pill* modePill() const { return mode_; }
  ClampedText* preview() const { return preview_; }
  QPushButton* rememberedButton() const { return remembered_; }
  QWidget* correctionSavedMark() const { return correctionSaved_; }
  QPushButton* correctButton() const { return correct_; }
  QPushButton* openButton() const { return open_; }
  QLabel* processingLabel() const { return processing_; }
  QToolButton* deleteButton() const { return delete_; }

 signals:
  // The trash button: the page asks before anything is deleted.
  void deleteRequested(const orvallo::Transcript& transcript);

 private:
  void display(const Transcript& transcript);
  void updateEnabled();
  void retranslate();

  AppStore& store_;
  Transcript transcript_;
  QHBoxLayout* header_;
  QLabel* date_;
  QLabel* time_;
  Pill* mode_ = nullptr;
  ClampedText* preview_;
  QPushButton* remembered_;
  QWidget* correctionSaved_;
  QLabel* correctionSavedText_;
  QPushButton* correct_;
  QPushButton* open_;
  QLabel* processing_;
  QToolButton* delete_;
};

}  // namespace orvallo
