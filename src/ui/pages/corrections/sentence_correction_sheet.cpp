/*
 * Builds the sheet where the user rewrites one transcript's text. The sheet shows the recogniser
 * output read-only, an editor seeded with the stored text, a first-output disclosure when there is
 * one, the remember and report buttons, and save and copy, all inside a SheetFrame column. Edits
 * in the editor, phase changes and correction changes in the store all run updateState, which
 * enables save and copy and shows or hides the remembered-wording line. Save, copy, both
 * sub-sheets and the discard question all read the edit through corrected(). A failed save shows
 * the store's error key, or a fixed message, in the feedback line.
 */
#include "ui/pages/corrections/sentence_correction_sheet.h"

#include <algorithm>

#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/store/app_store.h"
#include "platform/text.h"
#include "ui/pages/corrections/action_outcome.h"
#include "ui/pages/corrections/remember_wording_sheet.h"
#include "ui/pages/corrections/report_sheet.h"
#include "ui/pages/corrections/sheet_frame.h"
#include "ui/shell/action_style.h"
#include "ui/shell/card.h"
#include "ui/shell/interface_text.h"
#include "ui/shell/palette.h"
#include "ui/shell/symbols.h"
#include "ui/shell/text_styles.h"

namespace orvallo {

namespace {

// Fallback feedback for a save that the store rejects without an error of its own. setFeedback
// passes it through InterfaceText::message, so the English text also serves as the lookup key.
constexpr const char* kSaveFailed =
    "Could not save the correction. Your original text is unchanged. Try again.";
constexpr const char* kCopied = "Copied. Ready to paste.";

// The editor's text as the user sees it. toPlainText() would give no-break spaces back as plain
// spaces and line separators as line breaks; the raw text keeps them, with a paragraph
// separator between the document's blocks.
QString editorText(const QPlainTextEdit& editor) {
  QString text = editor.document()->toRawText();
  text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  return text;
}

// `key` is translated through uiText. `name` becomes the object name the button is found by.
QPushButton* makeButton(const char* symbol, const char* key, const char* name) {
  auto* button = new QPushButton(symbolIcon(symbol, Palette::ink()), uiText(key));
  button->setObjectName(name);
  return button;
}

}  // namespace

SentenceCorrectionView::SentenceCorrectionView(AppStore& store, QDialog& dialog,
                                               SentenceCorrectionDraft draft)
    : QWidget(&dialog), store_(store), dialog_(dialog), draft_(std::move(draft)) {
  setObjectName("sentenceCorrectionView");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // Blocks in the sheet's column are spaced 20 apart. "Close" is the key for the frame's close
  // control.
  auto* frame = new SheetFrame(dialog, "Correct transcript", "Close", 20);
  outer->addWidget(frame);
  QVBoxLayout* column = frame->column();
  const Transcript& source = draft_.source;

  column->addWidget(makeText(uiText("Correct the sentence after speech-to-text. Your original "
                                    "recording transcript stays unchanged."),
                             textStyleFont(TextStyle::subheadline), Palette::muted()));

  // The recogniser output, verbatim.
  auto* originalCard = new Card;
  originalCard->setObjectName("originalCard");
  originalCard->body()->setSpacing(10);
  originalCard->body()->addWidget(
      makeIconLabel("waveform", uiText("Original transcript"), textStyleFont(TextStyle::headline)));
  auto* raw = makeVerbatim(QString::fromStdString(source.raw), textStyleFont(TextStyle::body));
  raw->setObjectName("originalTranscript");
  originalCard->body()->addWidget(raw);
  column->addWidget(originalCard);

  // The edit.
  auto* editCard = new Card;
  editCard->body()->setSpacing(12);
  editCard->body()->addWidget(makeIconLabel("square.and.pencil", uiText("Your corrected sentence"),
                                            textStyleFont(TextStyle::headline)));
  editor_ = new QPlainTextEdit;
  editor_->setObjectName("sentenceCorrectionEditor");
  editor_->setAccessibleName(uiText("Your corrected sentence"));
  // loaded_ is read back after setPlainText, so it holds the editor's own spelling of source.text.
  // corrected() compares against it, not against source.text, so that a different spelling of line
  // breaks does not count as an edit.
  editor_->setPlainText(QString::fromStdString(source.text));
  loaded_ = editorText(*editor_);
  editor_->setMinimumHeight(180);
  editor_->setFont(textStyleFont(TextStyle::body));
  editor_->setFrameShape(QFrame::NoFrame);
  editor_->viewport()->setAutoFillBackground(false);
  editor_->setStyleSheet("QPlainTextEdit { background: transparent; }");
  editCard->body()->addWidget(editor_);
  column->addWidget(editCard);

  // The first output, when it differs from the recogniser output.
  if (source.firstOutput && *source.firstOutput != source.raw) {
    auto* disclosure = new QToolButton;
    disclosure->setObjectName("firstOutputDisclosure");
    disclosure->setText(uiText("First output"));
    disclosure->setCheckable(true);
    disclosure->setChecked(false);
    disclosure->setArrowType(Qt::RightArrow);
    disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure->setAutoRaise(true);
    disclosure->setFont(textStyleFont(TextStyle::body));
    auto* first =
        makeVerbatim(QString::fromStdString(*source.firstOutput), textStyleFont(TextStyle::body));
    first->setObjectName("firstOutput");
    first->setVisible(false);
    // The disclosure starts unchecked and the text starts hidden, so the arrow and the visibility
    // always change together.
    connect(disclosure, &QToolButton::toggled, this, [disclosure, first](bool open) {
      disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
      first->setVisible(open);
    });
    column->addWidget(disclosure);
    column->addWidget(first);
  }

  // Offered only for a draft whose transcript has already been saved. The click passes corrected()
  // as it is at that moment, not the loaded text.
  if (draft_.wasSaved) {
    auto* remember =
        makeButton("text.badge.checkmark", "Remember this wording", "rememberCorrection");
    ActionStyle::apply(remember, false);
    connect(remember, &QPushButton::clicked, this, [this] {
      openRememberWordingSheet(store_, &dialog_, draft_.source, corrected(), std::nullopt);
    });
    column->addWidget(remember, 0, Qt::AlignLeft);
    column->addWidget(makeText(uiText("Saving a sentence does not create a rule. Confirm a short "
                                      "spelling pair separately to use it next time."),
                               textStyleFont(TextStyle::caption), Palette::muted()));
  }

  // Always built. updateState alone decides whether it shows.
  remembered_ = makeIconLabel("checkmark.circle", uiText("Remembered wording saved"),
                              textStyleFont(TextStyle::caption), "rememberedWordingSaved");
  column->addWidget(remembered_);

  auto* report = makeButton("bubble.left.and.exclamationmark.bubble.right", "Report a problem",
                            "reportCorrectionProblem");
  report->setFont(textStyleFont(TextStyle::body));
  // Like the remember button, the report sheet gets the edit as it is when clicked.
  connect(report, &QPushButton::clicked, this,
          [this] { openCorrectionReportSheet(store_, &dialog_, draft_.source, corrected()); });
  column->addWidget(report, 0, Qt::AlignLeft);

  column->addWidget(makeText(uiText("Save updates this transcript in History, keeping the "
                                    "original. It does not train the model or change other "
                                    "sentences."),
                             textStyleFont(TextStyle::footnote), Palette::muted()));

  save_ = new QPushButton(symbolIcon("checkmark.circle", Qt::white), uiText("Save correction"));
  save_->setObjectName("saveSentenceCorrection");
  ActionStyle::apply(save_, true);
  save_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(save_, &QPushButton::clicked, this, &SentenceCorrectionView::save);
  column->addWidget(save_);
  // Called after save_ is in the column, as SheetFrame requires, so Return presses save whenever
  // save is enabled.
  frame->setPrimaryAction(*save_);
  // The edit starts as the stored text: anything else is typing a close would throw away.
  frame->askBeforeDiscarding([this] { return corrected() != draft_.source.text; });

  copy_ = makeButton("doc.on.doc", "Copy corrected text", "copyCorrectedText");
  ActionStyle::apply(copy_, false);
  connect(copy_, &QPushButton::clicked, this, &SentenceCorrectionView::copy);
  column->addWidget(copy_, 0, Qt::AlignLeft);

  feedbackLabel_ = makeText({}, textStyleFont(TextStyle::subheadline));
  feedbackLabel_->setObjectName("sentenceCorrectionFeedback");
  feedbackLabel_->setVisible(false);
  column->addWidget(feedbackLabel_);

  connect(editor_, &QPlainTextEdit::textChanged, this, &SentenceCorrectionView::updateState);
  connect(&store_, &AppStore::phaseChanged, this, &SentenceCorrectionView::updateState);
  connect(&store_, &AppStore::correctionsChanged, this, &SentenceCorrectionView::updateState);
  dialog.setMinimumSize(520, 680);
  // The dialog grows to at least 600 by 760, but a larger size it already has is kept.
  dialog.resize(std::max(dialog.width(), 600), std::max(dialog.height(), 760));
  // Runs once by hand so save, copy and the remembered line are correct before any signal arrives.
  updateState();
}

std::string SentenceCorrectionView::corrected() const {
  const QString text = editorText(*editor_);
  // Untouched, it is the stored text itself, also where the editor spells a character its own
  // way (a carriage return comes back as a line break).
  if (text == loaded_) return draft_.source.text;
  // The edit as UTF-8, with line breaks spelled as editorText gives them.
  return text.toStdString();
}

void SentenceCorrectionView::updateState() {
  const std::string edit = corrected();
  // The time only matters for the transcript a save would store; enabling needs its presence.
  save_->setEnabled(draft_.correctedTranscript(edit, Date{}).has_value() &&
                    store_.phase() == RecordingPhase::idle);
  // Copy is offered only when trimming the edit leaves something.
  copy_->setEnabled(!text::trimmed(edit).empty());
  // The remembered line shows while any rule in the notebook has this transcript's id as its
  // source. correctionsChanged keeps it current.
  const auto& rules = store_.corrections().notebook().rules;
  remembered_->setVisible(std::any_of(rules.begin(), rules.end(), [&](const auto& rule) {
    return rule.sourceID == draft_.source.id;
  }));
}

void SentenceCorrectionView::save() {
  std::optional<std::string> failure;
  {
    // The outcome lives only in this block, so it has ended before setFeedback runs. When
    // storeError yields nothing, kSaveFailed is shown instead.
    ActionOutcome outcome(store_);
    if (store_.saveSentenceCorrection(draft_, corrected())) return;  // the draft is cleared
    failure = outcome.storeError(feedback_);
  }
  setFeedback(failure.value_or(kSaveFailed));
}

void SentenceCorrectionView::copy() {
  // The copied notice replaces any earlier feedback, including a save error.
  store_.copyText(corrected());
  setFeedback(std::string(kCopied));
}

// An empty key hides the label and clears its text. A key is shown translated through
// InterfaceText::message and is kept for feedback().
void SentenceCorrectionView::setFeedback(std::optional<std::string> key) {
  feedback_ = std::move(key);
  feedbackLabel_->setVisible(feedback_.has_value());
  feedbackLabel_->setText(
      feedback_ ? InterfaceText::instance().message(QString::fromStdString(*feedback_))
                : QString());
}

}  // namespace orvallo
