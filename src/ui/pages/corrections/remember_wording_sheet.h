// The remember-wording sheet (RememberCorrectionView): confirms one short wording rule, new
// (from the sentence-correction sheet) or an edit of an existing rule (from the corrections
// centre). It saves only through AppStore::rememberCorrection and never changes the
// transcript it was opened from.
#pragma once

#include <optional>
#include <string>

#include <QWidget>

#include "corrections/remembered_correction.h"
#include "model/transcript.h"

class QCheckBox;
class QDialog;

class QLineEdit;
class QPushButton;

namespace orvallo {

class AppStore;
class WrappedText;

// Opens the sheet over parent (window-modal); it closes itself.
void openRememberWordingSheet(AppStore& store, QWidget* parent, const Transcript& source,
                              const std::string& corrected,
                              const std::optional<RememberedCorrection>& existing);

class RememberCorrectionView : public QWidget {
  Q_OBJECT

 public:
  RememberCorrectionView(AppStore& store, QDialog& dialog, Transcript source, std::string corrected,
                         std::optional<RememberedCorrection> existing);

  // The rule the form describes now.
  RememberedCorrection formRule() const;
  // The form's rule may be confirmed (the dictation phase aside).
  bool canSave() const;
  const std::optional<std::string>& feedback() const { return feedback_; }

 private:
  void updateState();
  void save();

  AppStore& store_;
  QDialog& dialog_;
  Transcript source_;
  std::string corrected_;
  std::optional<RememberedCorrection> existing_;
  Uuid newID_;
  Date createdAt_;
  std::optional<std::string> feedback_;

  QLineEdit* heard_ = nullptr;
  QLineEdit* preferred_ = nullptr;
  QCheckBox* everywhere_ = nullptr;
  QLineEdit* context_ = nullptr;
  QPushButton* confirm_ = nullptr;
  WrappedText* feedbackLabel_ = nullptr;
};

}  // namespace orvallo
