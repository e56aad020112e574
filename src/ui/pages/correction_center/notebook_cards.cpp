/*
 * Builds the two notebook cards, each a Card whose body stacks two labels, a check box and two
 * buttons. Each constructor wires every control to a signal that carries the stored item or its
 * id, and display writes every text from that stored copy. setRule and setReport replace the copy
 * and call display again, and so does a language change. The check boxes are set with their
 * signals blocked, so only a click by the user emits enabledToggled or resolvedToggled.
 */
#include "ui/pages/correction_center/notebook_cards.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "ui/pages/history/date_text.h"
#include "ui/shell/interface_text.h"
#include "ui/shell/palette.h"
#include "ui/shell/text_styles.h"

namespace orvallo {

namespace {

// Red text marks the button as destructive; with autoDefault off, Enter in the sheet never presses
// it.
QPushButton* destructiveButton(QWidget* parent, const char* name) {
  auto* button = new QPushButton(parent);
  button->setObjectName(name);
  button->setAutoDefault(false);
  setTextColour(button, systemRed());
  return button;
}

}  // namespace

// The card keeps its own copy of the rule; the signals read it when they fire, so after setRule
// they carry the new rule.
RuleCard::RuleCard(const RememberedCorrection& rule, QWidget* parent) : Card(parent), rule_(rule) {
  setObjectName("ruleCard");
  body()->setSpacing(10);
  wording_ = makeLabel(this, "ruleWording", textStyleFont(TextStyle::headline), Palette::ink());
  wording_->setWordWrap(true);
  wording_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  body()->addWidget(wording_);
  context_ = makeLabel(this, "ruleContext", textStyleFont(TextStyle::caption), Palette::ink());
  context_->setWordWrap(true);
  body()->addWidget(context_);
  enabled_ = new QCheckBox(this);
  enabled_->setObjectName("ruleEnabled");
  connect(enabled_, &QCheckBox::toggled, this,
          [this](bool on) { emit enabledToggled(rule_.id, on); });
  body()->addWidget(enabled_, 0, Qt::AlignLeft);
  edit_ = new QPushButton(this);
  edit_->setObjectName("editRule");
  edit_->setAutoDefault(false);
  connect(edit_, &QPushButton::clicked, this, [this] { emit editRequested(rule_); });
  body()->addWidget(edit_, 0, Qt::AlignLeft);
  delete_ = destructiveButton(this, "deleteRule");
  connect(delete_, &QPushButton::clicked, this, [this] { emit deleteRequested(rule_); });
  body()->addWidget(delete_, 0, Qt::AlignLeft);
  // A language change rewrites every text from the stored rule.
  connect(&InterfaceText::instance(), &InterfaceText::languageChanged, this, &RuleCard::display);
  display();
}

void RuleCard::setRule(const RememberedCorrection& rule) {
  rule_ = rule;
  display();
}

void RuleCard::display() {
  // The wordings are the user's own, shown as they are; the rest is looked up.
  wording_->setText(QString::fromStdString(rule_.heard + " → " + rule_.preferred));
  // An empty context reads "Everywhere"; any other context shows after the translated "Only with
  // context" and a colon.
  context_->setText(rule_.context.empty() ? uiText("Everywhere")
                                          : uiText("Only with context") + ": " +
                                                QString::fromStdString(rule_.context));
  enabled_->setText(uiText("Enabled"));
  {
    // Showing the stored flag is not a change by the user.
    const QSignalBlocker quiet(enabled_);
    enabled_->setChecked(rule_.enabled);
  }
  edit_->setText(uiText("Edit rule"));
  delete_->setText(uiText("Delete rule"));
}

// Same layout and wiring as RuleCard, with the report as the stored item.
ReportCard::ReportCard(const CorrectionReport& report, QWidget* parent)
    : Card(parent), report_(report) {
  setObjectName("reportCard");
  body()->setSpacing(10);
  issue_ = makeLabel(this, "reportIssue", textStyleFont(TextStyle::headline), Palette::ink());
  body()->addWidget(issue_);
  date_ = makeLabel(this, "reportDate", textStyleFont(TextStyle::caption), Palette::ink());
  body()->addWidget(date_);
  resolved_ = new QCheckBox(this);
  resolved_->setObjectName("reportResolved");
  connect(resolved_, &QCheckBox::toggled, this,
          [this](bool on) { emit resolvedToggled(report_.id, on); });
  body()->addWidget(resolved_, 0, Qt::AlignLeft);
  review_ = new QPushButton(this);
  review_->setObjectName("reviewReport");
  review_->setAutoDefault(false);
  connect(review_, &QPushButton::clicked, this, [this] { emit reviewRequested(report_); });
  body()->addWidget(review_, 0, Qt::AlignLeft);
  delete_ = destructiveButton(this, "deleteReport");
  connect(delete_, &QPushButton::clicked, this, [this] { emit deleteRequested(report_); });
  body()->addWidget(delete_, 0, Qt::AlignLeft);
  connect(&InterfaceText::instance(), &InterfaceText::languageChanged, this, &ReportCard::display);
  display();
}

void ReportCard::setReport(const CorrectionReport& report) {
  report_ = report;
  display();
}

void ReportCard::display() {
  // The issue goes through title, then through the translation lookup.
  issue_->setText(uiText(title(report_.issue)));
  date_->setText(records::dateText(report_.date));
  resolved_->setText(uiText("Resolved on my device"));
  {
    // Blocked for the same reason as the rule card's toggle: showing the stored flag must not emit
    // resolvedToggled.
    const QSignalBlocker quiet(resolved_);
    resolved_->setChecked(report_.resolved);
  }
  review_->setText(uiText("Review report"));
  delete_->setText(uiText("Delete report"));
}

}  // namespace orvallo
