/*
 * Builds the report form from a transcript and its corrected sentence: an issue choice, a note
 * that grows to six lines, and an opt-in preview of the original and corrected text. formReport
 * turns the current form into a fresh CorrectionReport, and save hands it to
 * AppStore::saveCorrectionReport inside an ActionOutcome scope. On success the form freezes and a
 * saved notice plus a ReportContents for that same report are inserted after the hidden save
 * button; on failure a message is shown and the form stays editable for another try.
 */
#include "ui/pages/corrections/report_sheet.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

#include "app/store/app_store.h"
#include "corrections/correction_issue.h"
#include "ui/pages/corrections/action_outcome.h"
#include "ui/pages/corrections/report_contents.h"
#include "ui/pages/corrections/sheet_frame.h"
#include "ui/shell/action_style.h"
#include "ui/shell/interface_text.h"
#include "ui/shell/palette.h"
#include "ui/shell/text_styles.h"

namespace orvallo {

namespace {
// Fallback when a failed save left no notebook message of its own.
constexpr const char* kSaveFailed = "Could not save corrections locally. Try again.";
}  // namespace

void openCorrectionReportSheet(AppStore& store, QWidget* parent, const Transcript& source,
                               const std::string& corrected) {
  QDialog* dialog = makeSheetDialog(parent, "correctionReportSheet", "Report a problem", 520, 650);
  dialog->layout()->addWidget(new CorrectionReportView(store, *dialog, source, corrected));
  dialog->open();
}

// Example: with no application version set, the report carries "unknown" rather than an empty
// string.
std::string reportVersion() {
  const QString version = QCoreApplication::applicationVersion();
  return version.isEmpty() ? "unknown" : version.toStdString();
}

CorrectionReportView::CorrectionReportView(AppStore& store, QDialog& dialog, Transcript source,
                                           std::string corrected)
    : QWidget(&dialog),
      store_(store),
      source_(std::move(source)),
      corrected_(std::move(corrected)) {
  setObjectName("correctionReportView");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* frame = new SheetFrame(dialog, "Report a problem", "Close", 16);
  outer->addWidget(frame);
  column_ = frame->column();

  column_->addWidget(makeText(uiText("Save a local report, then review it before sharing. "
                                     "Nothing is uploaded automatically. Audio is never "
                                     "included."),
                              textStyleFont(TextStyle::subheadline)));

  auto* issueRow = new QHBoxLayout;
  auto* issueLabel = new QLabel(uiText("Issue"));
  issueLabel->setFont(textStyleFont(TextStyle::body));
  issue_ = new QComboBox;
  issue_->setObjectName("reportIssue");
  issue_->setFont(textStyleFont(TextStyle::body));
  for (CorrectionIssue issue : allCorrectionIssues()) {
    // Each item stores the issue's numeric value, which formReport casts back, so the list order
    // only affects display.
    issue_->addItem(uiText(title(issue)), static_cast<int>(issue));
  }
  issue_->setCurrentIndex(0);  // "Brand or company name"
  issueLabel->setBuddy(issue_);
  issueRow->addWidget(issueLabel);
  issueRow->addWidget(issue_);
  issueRow->addStretch(1);
  column_->addLayout(issueRow);

  note_ = new QPlainTextEdit;
  note_->setObjectName("reportNote");
  note_->setPlaceholderText(uiText("What should improve?"));
  note_->setAccessibleName(uiText("What should improve?"));
  note_->setFont(textStyleFont(TextStyle::body));
  note_->setTabChangesFocus(true);
  column_->addWidget(note_);

  includeText_ = new QCheckBox(uiText("Include original and corrected text"));
  includeText_->setObjectName("includeText");
  includeText_->setFont(textStyleFont(TextStyle::body));
  column_->addWidget(includeText_);

  column_->addWidget(
      makeText(uiText("Your note is included. Remove private information before sharing."),
               textStyleFont(TextStyle::caption), Palette::muted()));

  // The preview joins the raw text and the corrected sentence with an arrow line between them, and
  // is shown only while the checkbox is on.
  included_ = makeVerbatim(QString::fromStdString(source_.raw + "\n→\n" + corrected_),
                           textStyleFont(TextStyle::subheadline));
  included_->setObjectName("includedText");
  included_->setVisible(false);
  column_->addWidget(included_);

  save_ = new QPushButton(uiText("Save local report"));
  save_->setObjectName("saveLocalCorrectionReport");
  ActionStyle::apply(save_, true);
  column_->addWidget(save_, 0, Qt::AlignLeft);
  frame->setPrimaryAction(*save_);
  // A saved note is in the notebook; before that, a typed note is what a close would lose.
  frame->askBeforeDiscarding([this] { return !saved_ && !note_->toPlainText().isEmpty(); });

  feedbackLabel_ = makeText({}, textStyleFont(TextStyle::subheadline), systemRed());
  feedbackLabel_->setObjectName("reportFeedback");
  feedbackLabel_->setVisible(false);
  column_->addWidget(feedbackLabel_);

  connect(includeText_, &QCheckBox::toggled, included_, &QWidget::setVisible);
  connect(save_, &QPushButton::clicked, this, &CorrectionReportView::save);
  connect(note_, &QPlainTextEdit::textChanged, this, &CorrectionReportView::fitNote);
  fitNote();
}

void CorrectionReportView::fitNote() {
  // The note grows with its text from three to six lines, then scrolls.
  const int lines = std::clamp(static_cast<int>(note_->document()->size().height()), 3, 6);
  const QMargins margins = note_->contentsMargins();
  // Height is lines times line spacing, plus the document margin on both sides, the top and bottom
  // contents margins and two more pixels.
  note_->setFixedHeight(lines * note_->fontMetrics().lineSpacing() +
                        2 * static_cast<int>(note_->document()->documentMargin()) + margins.top() +
                        margins.bottom() + 2);
}

CorrectionReport CorrectionReportView::formReport() const {
  const auto issue = static_cast<CorrectionIssue>(issue_->currentData().toInt());
  // The clock is read on every call, and corrected_ is passed each time with the checkbox state as
  // its flag.
  return CorrectionReport::create(source_, issue, note_->toPlainText().toStdString(),
                                  includeText_->isChecked(), corrected_, reportVersion(),
                                  store_.spokenLanguagesSummary(), store_.clock().now());
}

void CorrectionReportView::save() {
  const CorrectionReport report = formReport();
  bool stored = false;
  std::optional<std::string> failure;
  {
    // The scope ends the notebook observer before the result is handled; only the notebook's
    // message is consulted here, not the store error.
    ActionOutcome outcome(store_);
    stored = store_.saveCorrectionReport(report);
    if (!stored) failure = outcome.notebookMessage();
  }
  if (!stored) {
    // A failed save keeps the form editable so it can be retried.
    feedback_ = failure.value_or(kSaveFailed);
    feedbackLabel_->setText(InterfaceText::instance().message(QString::fromStdString(*feedback_)));
    feedbackLabel_->setVisible(true);
    return;
  }
  // Saved: the form is frozen and the report is shown in place of the save button.
  saved_ = report;
  feedback_.reset();
  feedbackLabel_->setVisible(false);
  issue_->setEnabled(false);
  note_->setReadOnly(true);
  note_->setEnabled(false);
  includeText_->setEnabled(false);
  // The button is hidden rather than removed, so indexOf still finds its slot and the notice and
  // contents go right after it.
  save_->hide();
  const int at = column_->indexOf(save_);
  WrappedText* done = makeText(uiText("Report saved on this device. Not sent."),
                               textStyleFont(TextStyle::headline));
  done->setObjectName("reportSaved");
  column_->insertWidget(at + 1, done);
  column_->insertWidget(at + 2, new ReportContents(report));
}

}  // namespace orvallo
