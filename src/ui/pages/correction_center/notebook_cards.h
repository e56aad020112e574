// The two cards of the corrections centre: a wording rule (heard → preferred, where it
// applies, "Enabled", edit, delete) and a problem report (issue, date, "Resolved on my
// device", review, delete). Each shows the item it was last given; the centre keeps one card
// per id and updates it in place. The cards only report what the user asked for.
#pragma once

#include "corrections/correction_report.h"
#include "corrections/remembered_correction.h"
#include "ui/shell/card.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace orvallo {

class RuleCard : public Card {
  Q_OBJECT

 public:
  explicit RuleCard(const RememberedCorrection& rule, QWidget* parent = nullptr);

  const RememberedCorrection& rule() const { return rule_; }
  void setRule(const RememberedCorrection& rule);

  QLabel* wordingLabel() const { return wording_; }
  QLabel* contextLabel() const { return context_; }
  QCheckBox* enabledToggle() const { return enabled_; }
  QPushButton* editButton() const { return edit_; }
  QPushButton* deleteButton() const { return delete_; }

 signals:
  void enabledToggled(const orvallo::Uuid& id, bool enabled);
  void editRequested(const orvallo::RememberedCorrection& rule);
  void deleteRequested(const orvallo::RememberedCorrection& rule);

 private:
  void display();

  RememberedCorrection rule_;
  QLabel* wording_;
  QLabel* context_;
  QCheckBox* enabled_;
  QPushButton* edit_;
  QPushButton* delete_;
};

class ReportCard : public Card {
  Q_OBJECT

 public:
  explicit ReportCard(const CorrectionReport& report, QWidget* parent = nullptr);

  const CorrectionReport& report() const { return report_; }
  void setReport(const CorrectionReport& report);

  QLabel* issueLabel() const { return issue_; }
  QLabel* dateLabel() const { return date_; }
  QCheckBox* resolvedToggle() const { return resolved_; }
  QPushButton* reviewButton() const { return review_; }
  QPushButton* deleteButton() const { return delete_; }

 signals:
  void resolvedToggled(const orvallo::Uuid& id, bool resolved);
  void reviewRequested(const orvallo::CorrectionReport& report);
  void deleteRequested(const orvallo::CorrectionReport& report);

 private:
  void display();

  CorrectionReport report_;
  QLabel* issue_;
  QLabel* date_;
  QCheckBox* resolved_;
  QPushButton* review_;
  QPushButton* delete_;
};

}  // namespace orvallo
