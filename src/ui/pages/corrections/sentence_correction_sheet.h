// SentenceCorrectionView: the sheet in which the user rewrites a transcript's final text. It
// shows the recogniser output, edits the text, saves the edit as a new revision of the
// transcript's history entry (the recogniser output stays), copies it, and opens the
// remember-wording and problem-report sheets over itself. The root view presents it while the
// store holds a correction draft; a successful save clears the draft, which closes it.
#pragma once

#include <optional>
#include <string>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "app/store/sentence_correction_draft.h"

class QDialog;

class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace orvallo {

class AppStore;
class WrappedText;

class SentenceCorrectionView : public QWidget {
  Q_OBJECT

 public:
  SentenceCorrectionView(AppStore& store, QDialog& dialog, SentenceCorrectionDraft draft);

  // The feedback line's key, if one is shown.
  const std::optional<std::string>& feedback() const { return feedback_; }

 private:
  std::string corrected() const;
  void updateState();
  void save();
  void copy();
  void setFeedback(std::optional<std::string> key);

  AppStore& store_;
  QDialog& dialog_;
  SentenceCorrectionDraft draft_;
  std::optional<std::string> feedback_;

  QPlainTextEdit* editor_ = nullptr;
  QString loaded_;  // the editor's text before any edit
  QPushButton* save_ = nullptr;
  QPushButton* copy_ = nullptr;
  QWidget* remembered_ = nullptr;
  WrappedText* feedbackLabel_ = nullptr;
};

}  // namespace orvallo
