// CorrectionCenterView: the "Corrections & feedback" sheet. It lists the wording rules of
// the correction notebook (turn on or off, edit, delete), previews the active rules on a
// sample sentence, and lists the local problem reports newest first (mark resolved, review,
// delete).
//
// Every change goes through CorrectionNotebookStore::update, which writes the file before
// it publishes; the view redraws from the store's notebook signal (a queued call), and
// right after its own change too, so that a refused write puts a toggle back at once. The
// preview is worked out when the view refreshes, never while it paints. Deleting asks with
// a window-modal message box opened without a nested event loop.
#pragma once

#include <optional>
#include <unordered_map>
#include <vector>

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "corrections/correction_report.h"
#include "corrections/remembered_correction.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace orvallo {

class AppStore;
class RuleCard;
class ReportCard;

class CorrectionCenterView : public QWidget {
  Q_OBJECT

 public:
  // The sheet's content inside its dialog; "Close" rejects the dialog.
  CorrectionCenterView(AppStore& store, QDialog& dialog);

  // The notebook changes behind the cards; each ends like every notebook update.
  void setRuleEnabled(const Uuid& id, bool enabled);
  void setReportResolved(const Uuid& id, bool resolved);
  void deleteRule();
  void deleteReport();

  QLabel* messageLabel() const { return message_; }
  QLabel* noRulesLabel() const { return noRules_; }
  QLineEdit* sampleField() const { return sample_; }
  QLabel* previewLabel() const { return preview_; }
  // The cards shown, top to bottom.
  std::vector<RuleCard*> ruleCards() const;
  std::vector<ReportCard*> reportCards() const;
  // The open questions and the edit presentation without a form, or nullptr.
  QMessageBox* deleteRuleAlert() const { return deleteRuleAlert_; }
  QMessageBox* deleteReportAlert() const { return deleteReportAlert_; }
  QDialog* missingSourceSheet() const { return missingSource_; }

 private:
  void refresh();
  void refreshPreview();
  void syncRuleCards();
  void syncReportCards();
  void editRule(const RememberedCorrection& rule);
  void askToDeleteRule(const RememberedCorrection& rule);
  void askToDeleteReport(const CorrectionReport& report);
  void retranslate();

  AppStore& store_;
  QDialog& dialog_;
  QLabel* title_;
  QPushButton* close_;
  QLabel* intro_;
  QLabel* message_;
  QLabel* rulesHeading_;
  QLabel* noRules_;
  QWidget* rulesBox_;
  QVBoxLayout* rules_;
  QLabel* previewHeading_;
  QLineEdit* sample_;
  QLabel* preview_;
  QLabel* previewCaption_;
  QLabel* reportsHeading_;
  QLabel* reportsCaption_;
  QWidget* reportsBox_;
  QVBoxLayout* reports_;
  std::unordered_map<Uuid, RuleCard*> ruleCards_;
  std::unordered_map<Uuid, ReportCard*> reportCards_;
  std::optional<RememberedCorrection> deletingRule_;
  std::optional<CorrectionReport> deletingReport_;
  QPointer<QMessageBox> deleteRuleAlert_;
  QPointer<QMessageBox> deleteReportAlert_;
  QPointer<QDialog> missingSource_;
};

}  // namespace orvallo
