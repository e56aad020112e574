/*
 * Builds the history page's card for one transcript and keeps it current. The constructor lays out
 * the header, preview, marks, correction button and action row, and wires each button to a store
 * call or to `deleteRequested`. `setTranscript` and `retranslate` both end in `display`, which
 * refills every widget from `transcript_`. `updateEnabled` follows the store's recording phase.
 */
#include "ui/pages/history/history_card.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/store/app_store.h"
#include "ui/pages/history/clamped_text.h"
#include "ui/pages/history/date_text.h"
#include "ui/shell/action_style.h"
#include "ui/shell/interface_text.h"
#include "ui/shell/look.h"
#include "ui/shell/palette.h"
#include "ui/shell/pill.h"
#include "ui/shell/symbols.h"
#include "ui/shell/text_styles.h"

namespace orvallo {

HistoryCard::HistoryCard(AppStore& store, const Transcript& transcript, QWidget* parent)
    : Card(parent), store_(store), transcript_(transcript) {
  setObjectName("historyCard");
  body()->setSpacing(13);

  // Header: date, time, mode.
  auto* header = new QWidget(this);
  header_ = new QHBoxLayout(header);
  header_->setContentsMargins(0, 0, 0, 0);
  date_ = makeLabel(header, "historyDate", uiFont(11), secondaryTextColour());
  time_ = makeLabel(header, "historyTime", uiFont(11), secondaryTextColour());
  header_->addWidget(date_);
  header_->addWidget(time_);
  header_->addStretch(1);
  body()->addWidget(header);

  // At most four preview lines, each separated by five extra pixels beyond the font height.
  preview_ = new ClampedText(4, 5, this);
  preview_->setObjectName("historyPreview");
  preview_->setFont(uiFont(14));
  setTextColour(preview_, Palette::ink());
  body()->addWidget(preview_);

  remembered_ = new QPushButton(this);
  remembered_->setObjectName("rememberedWordingApplied");
  remembered_->setFont(textStyleFont(TextStyle::caption));
  remembered_->setIcon(sharedSymbolIcon("text.badge.checkmark", Palette::ink()));
  // Opens the correction centre as a whole; the click passes no transcript.
  connect(remembered_, &QPushButton::clicked, this,
          [this] { store_.setShowCorrectionCenter(true); });
  body()->addWidget(remembered_, 0, Qt::AlignLeft);

  // A check icon and a caption in one row. `display` shows it only when `correctedAt` holds a
  // value.
  correctionSaved_ = new QWidget(this);
  correctionSaved_->setObjectName("correctionSavedMark");
  auto* saved = new QHBoxLayout(correctionSaved_);
  saved->setContentsMargins(0, 0, 0, 0);
  saved->setSpacing(4);
  auto* check = new QLabel(correctionSaved_);
  check->setPixmap(sharedSymbolPixmap("checkmark.circle", 11, Palette::muted()));
  saved->addWidget(check);
  correctionSavedText_ = makeLabel(correctionSaved_, "correctionSavedText",
                                   textStyleFont(TextStyle::caption), Palette::muted());
  saved->addWidget(correctionSavedText_);
  saved->addStretch(1);
  body()->addWidget(correctionSaved_);

  correct_ = new QPushButton(this);
  correct_->setObjectName("correctHistoryTranscript");
  ActionStyle::apply(correct_, false);
  correct_->setIcon(sharedSymbolIcon("square.and.pencil", Palette::ink()));
  // The lambda reads `transcript_` when clicked, so it always hands over the latest revision given
  // to `setTranscript`.
  connect(correct_, &QPushButton::clicked, this,
          [this] { store_.beginSentenceCorrection(transcript_); });
  body()->addWidget(correct_, 0, Qt::AlignLeft);

  // Action row.
  auto* actions = new QHBoxLayout;
  open_ = new QPushButton(this);
  open_->setObjectName("openTranscript");
  open_->setFlat(true);
  open_->setFont(uiFont(12, QFont::DemiBold));
  connect(open_, &QPushButton::clicked, this, [this] { store_.openTranscript(transcript_); });
  actions->addWidget(open_);
  actions->addStretch(1);
  processing_ = makeLabel(this, "processingTime", uiFont(10), secondaryTextColour());
  actions->addWidget(processing_);
  delete_ = new QToolButton(this);
  delete_->setObjectName("deleteTranscript");
  delete_->setAutoRaise(true);
  delete_->setIcon(sharedSymbolIcon("trash", Palette::ink()));
  // Nothing is deleted here; the card only reports the request, with the transcript as it is now.
  connect(delete_, &QToolButton::clicked, this, [this] { emit deleteRequested(transcript_); });
  actions->addWidget(delete_);
  body()->addLayout(actions);

  // Correct and Open are enabled again or disabled each time the store's phase changes.
  connect(&store_, &AppStore::phaseChanged, this, &HistoryCard::updateEnabled);
  connect(&InterfaceText::instance(), &InterfaceText::languageChanged, this,
          &HistoryCard::retranslate);
  // Must run after every widget above exists, because its closing `display` call fills them all
  // and creates the mode pill.
  retranslate();
  updateEnabled();
}

void HistoryCard::setTranscript(const Transcript& transcript) {
  // An identical revision changes nothing, so the widgets are not refilled.
  if (transcript == transcript_) return;
  const bool modeChanged = transcript.mode != transcript_.mode;
  transcript_ = transcript;
  // The pill's title is fixed when it is made. A new mode therefore deletes it, and `display`
  // makes a fresh one, appended after the header's stretch.
  if (modeChanged) {
    delete mode_;
    mode_ = nullptr;
  }
  display(transcript_);
}

void HistoryCard::display(const Transcript& transcript) {
  date_->setText(records::dateText(transcript.date));
  time_->setText(records::timeText(transcript.date));
  // The pill is made only here. The first time is the `display` call from `retranslate` in the
  // constructor.
  if (mode_ == nullptr) {
    mode_ = new Pill(std::string(title(transcript.mode)), std::nullopt, this);
    mode_->setObjectName("historyMode");
    header_->addWidget(mode_);
  }
  preview_->setText(QString::fromStdString(transcript.text));
  remembered_->setVisible(!transcript.appliedCorrectionIDs.empty());
  correctionSaved_->setVisible(transcript.correctedAt.has_value());
  // The processing label is hidden when the time is zero or negative, but its text is still set,
  // so it is already filled in if a later revision shows it.
  processing_->setVisible(transcript.processingSeconds > 0);
  processing_->setText(
      InterfaceText::instance().format("%.1fs processing", {transcript.processingSeconds}));
}

void HistoryCard::updateEnabled() {
  // Both wait for a running dictation: it writes its result into the transcript shown.
  const bool idle = store_.phase() == RecordingPhase::idle;
  correct_->setEnabled(idle);
  open_->setEnabled(idle);
}

void HistoryCard::retranslate() {
  remembered_->setText(uiText("Remembered wording applied"));
  correctionSavedText_->setText(uiText("Correction saved"));
  correct_->setText(uiText("Correct transcript"));
  open_->setText(uiText("Open transcript"));
  delete_->setAccessibleName(uiText("Delete transcript"));
  display(transcript_);  // dates and the processing text follow the language
}

}  // namespace orvallo
