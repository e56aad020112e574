/*
 * Builds the remember-wording form from a source transcript, a corrected sentence and an optional
 * existing rule, and turns its fields into one RememberedCorrection through formRule. Every field
 * edit, the everywhere toggle and each store phase change rerun updateState, which enables Confirm
 * only while canSave holds and the store is idle. Confirm calls save, which hands the rule to
 * AppStore::rememberCorrection inside an ActionOutcome scope, closes the dialog on success and
 * otherwise shows the failure this call produced, or a fixed fallback message.
 */
#include "ui/pages/corrections/remember_wording_sheet.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/store/app_store.h"
#include "corrections/correction_loop.h"
#include "platform/text.h"
#include "ui/pages/corrections/action_outcome.h"
#include "ui/pages/corrections/sheet_frame.h"
#include "ui/shell/action_style.h"
#include "ui/shell/interface_text.h"
#include "ui/shell/palette.h"
#include "ui/shell/text_styles.h"

namespace orvallo {

namespace {

// Shown when the store call fails and neither a notebook message nor a store error from this call
// explains why.
constexpr const char* kNotRemembered =
    "Could not remember this rule. Save the transcript first and check both spellings.";

// The placeholder key doubles as the accessible name, so an empty field is still announced by what
// it asks for; value prefills the field when a rule is edited.
QLineEdit* makeField(const char* placeholderKey, const char* name, const std::string& value) {
  auto* field = new QLineEdit(QString::fromStdString(value));
  field->setObjectName(name);
  field->setPlaceholderText(uiText(placeholderKey));
  field->setAccessibleName(uiText(placeholderKey));
  field->setFont(textStyleFont(TextStyle::body));
  field->setClearButtonEnabled(false);
  return field;
}

// Rules keep only trimmed wordings, so spaces typed around a word never reach the match checks or
// the store.
std::string trimmedText(const QLineEdit* field) {
  return text::trimmed(field->text().toStdString());
}

}  // namespace

void openRememberWordingSheet(AppStore& store, QWidget* parent, const Transcript& source,
                              const std::string& corrected,
                              const std::optional<RememberedCorrection>& existing) {
  QDialog* dialog =
      makeSheetDialog(parent, "rememberWordingSheet", "Remember this wording", 520, 650);
  dialog->layout()->addWidget(
      new RememberCorrectionView(store, *dialog, source, corrected, existing));
  dialog->open();
}

// newID_ and createdAt_ are fixed once here, so repeated confirm attempts of a new rule carry the
// same id and creation time.
RememberCorrectionView::RememberCorrectionView(AppStore& store, QDialog& dialog, Transcript source,
                                               std::string corrected,
                                               std::optional<RememberedCorrection> existing)
    : QWidget(&dialog),
      store_(store),
      dialog_(dialog),
      source_(std::move(source)),
      corrected_(std::move(corrected)),
      existing_(std::move(existing)),
      newID_(Uuid::random()),
      createdAt_(store.clock().now()) {
  setObjectName("rememberCorrectionView");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* frame = new SheetFrame(dialog, "Remember this wording", "Cancel", 16);
  outer->addWidget(frame);
  QVBoxLayout* column = frame->column();

  column->addWidget(makeText(uiText("Confirm one short spelling correction, not a sentence "
                                    "rewrite. Do not use this for dates, amounts, changed facts "
                                    "or tone."),
                             textStyleFont(TextStyle::subheadline)));
  auto* raw = makeVerbatim(QString::fromStdString(source_.raw), textStyleFont(TextStyle::body),
                           Palette::muted());
  raw->setObjectName("rememberSourceRaw");
  column->addWidget(raw);
  auto* sentence = makeVerbatim(QString::fromStdString(corrected_), textStyleFont(TextStyle::body));
  sentence->setObjectName("rememberCorrected");
  column->addWidget(sentence);

  heard_ = makeField("Heard incorrectly", "rememberedHeard", existing_ ? existing_->heard : "");
  preferred_ =
      makeField("Correct spelling", "rememberedPreferred", existing_ ? existing_->preferred : "");
  column->addWidget(heard_);
  column->addWidget(preferred_);
  column->addWidget(makeText(uiText("Use 2–60 characters per spelling, matching the original and "
                                    "corrected text. Add a context word or explicitly choose all "
                                    "contexts."),
                             textStyleFont(TextStyle::caption), Palette::muted()));

  everywhere_ = new QCheckBox(uiText("Apply everywhere"));
  everywhere_->setObjectName("applyEverywhere");
  everywhere_->setFont(textStyleFont(TextStyle::body));
  // An edited rule with an empty context was saved for all contexts, so the box starts checked; a
  // new rule starts unchecked and needs a context word.
  everywhere_->setChecked(existing_ && existing_->context.empty());
  column->addWidget(everywhere_);
  // While "everywhere" is on the typed context stays in the field, hidden, and comes back.
  context_ = makeField("Context word required in the sentence", "rememberedContext",
                       existing_ ? existing_->context : "");
  context_->setVisible(!everywhere_->isChecked());
  column->addWidget(context_);

  column->addWidget(makeText(uiText("Only exact wording matches are replaced. Ambiguous or "
                                    "overlapping rules are skipped. Verbatim stays unchanged; "
                                    "other modes apply confirmed rules before punctuation or "
                                    "writing assistance."),
                             textStyleFont(TextStyle::caption), Palette::muted()));
  column->addWidget(makeText(uiText("Deleting the source transcript also removes its remembered "
                                    "rules and local reports."),
                             textStyleFont(TextStyle::caption), Palette::muted()));

  confirm_ = new QPushButton(uiText("Confirm remembered wording"));
  confirm_->setObjectName("confirmRememberedWording");
  ActionStyle::apply(confirm_, true);
  connect(confirm_, &QPushButton::clicked, this, &RememberCorrectionView::save);
  column->addWidget(confirm_, 0, Qt::AlignLeft);
  frame->setPrimaryAction(*confirm_);
  // The fields start as the edited rule's wordings, or empty for a new rule.
  frame->askBeforeDiscarding([this] {
    // A new sheet compares against empty wordings, so any typed text counts as a change; the raw
    // field text is compared, so added spaces alone also ask before closing.
    const RememberedCorrection start = existing_.value_or(RememberedCorrection{});
    return heard_->text().toStdString() != start.heard ||
           preferred_->text().toStdString() != start.preferred ||
           context_->text().toStdString() != start.context;
  });

  feedbackLabel_ = makeText({}, textStyleFont(TextStyle::subheadline), systemRed());
  feedbackLabel_->setObjectName("rememberFeedback");
  feedbackLabel_->setVisible(false);
  column->addWidget(feedbackLabel_);

  for (QLineEdit* field : {heard_, preferred_, context_}) {
    connect(field, &QLineEdit::textChanged, this, &RememberCorrectionView::updateState);
  }
  connect(everywhere_, &QCheckBox::toggled, this, [this](bool on) {
    context_->setVisible(!on);
    updateState();
  });
  // Confirm also follows the dictation phase, so it is re-evaluated whenever the phase changes.
  connect(&store_, &AppStore::phaseChanged, this, &RememberCorrectionView::updateState);
  updateState();
}

RememberedCorrection RememberCorrectionView::formRule() const {
  RememberedCorrection rule;
  // An edit keeps the existing id, enabled flag and creation time, so saving replaces that rule
  // rather than adding one.
  rule.id = existing_ ? existing_->id : newID_;
  rule.sourceID = source_.id;
  rule.heard = trimmedText(heard_);
  rule.preferred = trimmedText(preferred_);
  // With all contexts chosen the hidden context text is dropped; an empty context is what marks an
  // everywhere rule.
  rule.context = everywhere_->isChecked() ? std::string() : trimmedText(context_);
  rule.enabled = existing_ ? existing_->enabled : true;
  rule.createdAt = existing_ ? existing_->createdAt : createdAt_;
  return rule;
}

bool RememberCorrectionView::canSave() const {
  const RememberedCorrection rule = formRule();
  // Distinct wordings, both valid spellings, a context of at most 80 characters on one line.
  if (!rule.isValid()) return false;
  if (!everywhere_->isChecked() && rule.context.empty()) return false;
  // No occurrence of the heard wording in the source's raw text blocks saving.
  if (correction_loop::occurrences(rule.heard, source_.raw).empty()) return false;
  // An edit is tested against its own preferred wording, so only a new rule checks the
  // corrected sentence.
  if (!existing_ && correction_loop::occurrences(rule.preferred, corrected_).empty()) return false;
  return true;
}

void RememberCorrectionView::updateState() {
  // canSave leaves the phase out, so this is where a running dictation keeps the rule from being
  // confirmed.
  confirm_->setEnabled(canSave() && store_.phase() == RecordingPhase::idle);
}

void RememberCorrectionView::save() {
  const RememberedCorrection rule = formRule();
  // A new rule is sent with the corrected sentence; an edit sends the preferred field's text as
  // typed, untrimmed.
  const std::string text = existing_ ? preferred_->text().toStdString() : corrected_;
  std::optional<std::string> failure;
  {
    // Built right before the call so it records the error already standing; the block ends its
    // notebook observer before any feedback is shown.
    ActionOutcome outcome(store_);
    if (store_.rememberCorrection(rule, text)) {
      dialog_.accept();
      return;
    }
    // A notebook message from this call wins; otherwise storeError gets the previous feedback, so
    // the same failure repeated is shown again. With no earlier feedback and an unchanged error
    // nothing is found and kNotRemembered is used.
    failure = outcome.notebookMessage();
    if (!failure) failure = outcome.storeError(feedback_);
  }
  // feedback_ persists across attempts and is what the next save passes to storeError.
  feedback_ = failure.value_or(kNotRemembered);
  feedbackLabel_->setText(InterfaceText::instance().message(QString::fromStdString(*feedback_)));
  feedbackLabel_->setVisible(true);
}

}  // namespace orvallo
