/*
 * Builds the result card: a heading with a switch that swaps the body between the store's result
 * text and its raw transcript, the selectable text, and the action buttons nested in three
 * FittingRows (the edits, the delivery pair with the count, and an outer row holding both). All
 * visible state is set in refresh, which runs once at construction and again on the switch's
 * toggle, on five store signals and on an interface language change. The buttons act only by
 * calling the store, and refresh enables them only while the recording phase is idle.
 */
#include "ui/pages/dictation/result_card.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/store/app_store.h"
#include "platform/text.h"
#include "ui/pages/dictation/fitting_row.h"
#include "ui/shell/action_style.h"
#include "ui/shell/interface_text.h"
#include "ui/shell/look.h"
#include "ui/shell/palette.h"
#include "ui/shell/symbols.h"
#include "ui/shell/text_styles.h"

namespace orvallo {

namespace {

// A small switch with its label before it, drawn as a capsule track and a round knob.
class SwitchToggle : public QCheckBox {
 public:
  explicit SwitchToggle(QWidget* parent) : QCheckBox(parent) {
    setCursor(Qt::ArrowCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  // Width is the label's advance plus the 6 px gap plus the 26 px track, and height is the larger
  // of the font height and 15; a 40 px label gives 72 px wide.
  QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + kGap + kTrackWidth,
            std::max(metrics.height(), kTrackHeight)};
  }
  // With the fixed size policy, this keeps a layout from squeezing the switch below its label plus
  // track.
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  // The painting ignores the style's indicator rectangle, so the whole widget counts as the hit
  // area and a click on the label toggles too.
  bool hitButton(const QPoint& point) const override { return rect().contains(point); }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // One opacity dims the label, track and knob together while disabled.
    if (!isEnabled()) painter.setOpacity(0.45);
    const QFontMetrics metrics(font());
    const int textWidth = metrics.horizontalAdvance(text());
    painter.setPen(Palette::ink());
    painter.drawText(QRect(0, 0, textWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    const QRectF track(textWidth + kGap, (height() - kTrackHeight) / 2.0, kTrackWidth,
                       kTrackHeight);
    QPainterPath capsule;
    // A corner radius of half the height gives the track round ends.
    capsule.addRoundedRect(track, kTrackHeight / 2.0, kTrackHeight / 2.0);
    painter.fillPath(capsule, isChecked() ? Palette::ink() : Palette::line());
    // The knob is 11 px, inset 2 px inside the 15 px track; for a track at x = L it sits at L + 2
    // when off and at L + 26 - 2 - 11 = L + 13 when on.
    const qreal knob = kTrackHeight - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setBrush(Qt::white);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
  }

 private:
  static constexpr int kTrackWidth = 26;
  static constexpr int kTrackHeight = 15;
  static constexpr int kGap = 6;
};

}  // namespace

ResultCard::ResultCard(AppStore& store, QWidget* parent) : Card(parent), store_(store) {
  setObjectName("resultCard");
  QVBoxLayout* body = this->body();
  body->setSpacing(16);

  auto* header = new QHBoxLayout;
  heading_ = makeLabel(this, "resultHeading", uiFont(19, QFont::Medium, FontDesign::serif),
                       Palette::ink());
  header->addWidget(heading_, 0, Qt::AlignVCenter);
  header->addStretch(1);
  original_ = new SwitchToggle(this);
  original_->setObjectName("showOriginal");
  original_->setFont(uiFont(11));
  setTextColour(original_, Palette::ink());
  // Flipping the switch re-runs refresh, which picks which text to show.
  connect(original_, &QCheckBox::toggled, this, &ResultCard::refresh);
  header->addWidget(original_, 0, Qt::AlignVCenter);
  body->addLayout(header);

  text_ = makeLabel(this, "resultText", uiFont(15), Palette::ink(), true);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  text_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  body->addWidget(text_);

  // The actions: the edits, then the delivery pair with the character count. In a card wide
  // enough for all of them they share one row, the delivery at its trailing end.
  correct_ = new QPushButton;
  correct_->setObjectName("correctCurrentTranscript");
  ActionStyle::apply(correct_, false);
  correct_->setIcon(symbolIcon("square.and.pencil", Palette::ink()));
  correct_->setIconSize(QSize(14, 14));
  connect(correct_, &QPushButton::clicked, this, [this] { store_.beginSentenceCorrection(); });

  refine_ = new QPushButton;
  refine_->setObjectName("refineText");
  ActionStyle::apply(refine_, false);
  connect(refine_, &QPushButton::clicked, this, [this] { store_.polishAgain(); });
  edits_ = new FittingRow(correct_, refine_, 8, 12);
  // A hidden Refine button counts for nothing; when it is visible, its width and the 8 px spacing
  // are added, e.g. 120 + 8 + 90 = 218.
  edits_->setNeededWidth([this] {
    return correct_->sizeHint().width() +
           (refine_->isHidden() ? 0 : 8 + refine_->sizeHint().width());
  });

  auto* pair = new QWidget;
  auto* pairRow = new QHBoxLayout(pair);
  pairRow->setContentsMargins(0, 0, 0, 0);
  pairRow->setSpacing(8);
  copy_ = new QPushButton(pair);
  copy_->setObjectName("copyText");
  ActionStyle::apply(copy_, true);
  copy_->setIcon(symbolIcon("doc.on.doc", Qt::white));
  copy_->setIconSize(QSize(14, 14));
  connect(copy_, &QPushButton::clicked, this, [this] { store_.copyResult(); });
  insert_ = new QPushButton(pair);
  insert_->setObjectName("insertText");
  ActionStyle::apply(insert_, false);
  insert_->setIcon(symbolIcon("arrow.up.right", Palette::ink()));
  insert_->setIconSize(QSize(14, 14));
  connect(insert_, &QPushButton::clicked, this, [this] { store_.insertResult(); });
  pairRow->addWidget(copy_);
  pairRow->addWidget(insert_);
  count_ = makeLabel(nullptr, "characterCount", uiFont(10), Palette::muted());
  delivery_ = new FittingRow(pair, count_, 8, 12);
  delivery_->setObjectName("deliveryRow");
  actions_ = new FittingRow(edits_, delivery_, 24, 16, this);
  actions_->setObjectName("resultActions");
  body->addWidget(actions_);

  // Each of these signals triggers a full refresh instead of a targeted update.
  for (auto signal : {&AppStore::textChanged, &AppStore::rawChanged, &AppStore::phaseChanged,
                      &AppStore::installedTextChanged, &AppStore::preferencesChanged}) {
    connect(&store_, signal, this, &ResultCard::refresh);
  }
  connect(&InterfaceText::instance(), &InterfaceText::languageChanged, this, &ResultCard::refresh);
  // Fills texts and enabled states before the card is first shown.
  refresh();
}

void ResultCard::focusPrimaryAction() {
  copy_->setFocus(Qt::OtherFocusReason);
}

void ResultCard::refresh() {
  const bool idle = store_.phase() == RecordingPhase::idle;
  const bool showOriginal = original_->isChecked();
  heading_->setText(uiText("Your words, ready."));
  original_->setText(uiText("Original"));
  // Texts of the user's dictation are shown as they are.
  setSpacedText(text_, QString::fromStdString(showOriginal ? store_.raw() : store_.text()),
                showOriginal ? 7 : 6);
  // Only the result keeps a 130 px floor; the raw transcript shrinks to its content.
  text_->setMinimumHeight(showOriginal ? 0 : 130);
  correct_->setText(uiText("Correct transcript"));
  correct_->setEnabled(idle);
  refine_->setText(uiText("Refine text"));
  // Refine appears only when the preferred text model is among the installed ones.
  refine_->setVisible(store_.installedText().contains(store_.preferences().textModel));
  refine_->setEnabled(idle);
  copy_->setText(uiText("Copy text"));
  insert_->setText(uiText("Insert"));
  // Copy and Insert follow the result text even while the switch shows the raw transcript, so an
  // empty result disables both.
  const bool deliverable = idle && !store_.text().empty();
  copy_->setEnabled(deliverable);
  insert_->setEnabled(deliverable);
  // The count is taken from the result text in user-perceived characters, whatever the switch
  // shows.
  count_->setText(InterfaceText::instance().format(
      "%lld characters", {static_cast<long long>(text::characterCount(store_.text()))}));
  // The inner rows are rearranged first, then the outer row that holds them.
  edits_->rearrange();
  delivery_->rearrange();
  actions_->rearrange();
}

}  // namespace orvallo
