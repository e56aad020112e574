// The problem-report sheet (CorrectionReportView): collects a local report about one
// transcript, saves it through AppStore::saveCorrectionReport, then shows the saved report in
// place with its share controls. Nothing is sent anywhere.
#pragma once

#include <optional>
#include <string>

#include <QWidget>

#include "corrections/correction_report.h"
#include "model/transcript.h"

class QCheckBox;
class QComboBox;
class QDialog;

class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace orvallo {

class AppStore;
class WrappedText;

// Opens the sheet over parent (window-modal); it closes itself.
void openCorrectionReportSheet(AppStore& store, QWidget* parent, const Transcript& source,
                               const std::string& corrected);

// The version a report carries: the program's version, "unknown" when it has none.
std::string reportVersion();

class CorrectionReportView : public QWidget {
  Q_OBJECT

 public:
  CorrectionReportView(AppStore& store, QDialog& dialog, Transcript source, std::string corrected);

  // The report the form describes now, with a new id and the current time.
  CorrectionReport formReport() const;
  const std::optional<CorrectionReport>& saved() const { return saved_; }
  const std::optional<std::string>& feedback() const { return feedback_; }

 private:
  void save();
  void fitNote();

  AppStore& store_;
  Transcript source_;
  std::string corrected_;
  std::optional<CorrectionReport> saved_;
  std::optional<std::string> feedback_;

  QVBoxLayout* column_ = nullptr;
  QComboBox* issue_ = nullptr;
  QPlainTextEdit* note_ = nullptr;
  QCheckBox* includeText_ = nullptr;
  WrappedText* included_ = nullptr;
  QPushButton* save_ = nullptr;
  WrappedText* feedbackLabel_ = nullptr;
};

}  // namespace orvallo
