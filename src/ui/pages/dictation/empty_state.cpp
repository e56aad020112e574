/*
 * Builds the dictation page's empty state: a heading row over three step cards, all held in one
 * box layout whose direction flips between side by side and stacked. The card texts come from the
 * fixed kSteps table, indexed in step with cards_. Titles are set on every language change. Bodies
 * are set in arrange(), which picks the two-line or one-line variant to match the direction.
 * resizeEvent compares the width with sideBySideWidth(), which measures the translated titles and
 * two-line bodies, and calls arrange() only when the answer changes.
 */
#include "ui/pages/dictation/empty_state.h"

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include "ui/shell/interface_text.h"
#include "ui/shell/look.h"
#include "ui/shell/palette.h"
#include "ui/shell/symbols.h"
#include "ui/shell/text_styles.h"

namespace orvallo {

namespace {

// One step's fixed text: symbol names the icon, number is shown unchanged, and twoLines and
// oneLine are the body used side by side and stacked; every other field passes through uiText
// before display.
struct StepText {
  const char* symbol;
  const char* number;
  const char* title;
  const char* twoLines;
  const char* oneLine;
};

// Read by the same index as cards_, so it needs at least as many entries as cards_ has (three).
// The '\n' in each twoLines body is where sideBySideWidth splits it to measure each line.
constexpr StepText kSteps[] = {
    {"mic", "01", "Speak your mind", "English, 中文, 廣東話.\nEven a little of each.",
     "English, 中文, 廣東話 — even a little of each."},
    {"sparkles", "02", "Make it read naturally",
     "Local AI cleans up fillers\nand adds punctuation.",
     "Local AI cleans up fillers and punctuation."},
    {"arrow.up.right", "03", "Take it anywhere",
     "Copy your words or insert\nthem into your next thought.",
     "Copy your words or send them to your keyboard."},
};

// kPadding is each card's inner margin on all four sides and is counted twice per card in
// sideBySideWidth; kSpacing is the gap between cards in both the layout and that measure, so
// layout and measure stay in step only while both use these constants.
constexpr int kPadding = 18;
constexpr int kSpacing = 12;

class StepCard : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  // Fills a rounded rectangle of radius 16 with the palette wash at half opacity; the card's
  // labels paint themselves over it.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 16, 16);
    QColor wash = Palette::wash();
    wash.setAlphaF(0.5f);
    painter.fillPath(path, wash);
  }
};

}  // namespace

EmptyState::EmptyState(QWidget* parent) : QWidget(parent) {
  setObjectName("emptyState");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  auto* header = new QHBoxLayout;
  heading_ =
      makeLabel(this, "emptyHeading", uiFont(16, QFont::Medium, FontDesign::serif), Palette::ink());
  howItWorks_ = makeLabel(this, "howItWorks", uiFont(9, QFont::Medium, FontDesign::standard, 1.5),
                          Palette::muted());
  header->addWidget(heading_, 0, Qt::AlignVCenter);
  header->addStretch(1);
  header->addWidget(howItWorks_, 0, Qt::AlignVCenter);
  column->addLayout(header);

  // The direction given here is only the starting one; arrange() sets it again. Each card is added
  // with stretch 1 so cards side by side share the width equally.
  steps_ = new QBoxLayout(QBoxLayout::LeftToRight);
  steps_->setSpacing(kSpacing);
  for (std::size_t i = 0; i < cards_.size(); ++i) {
    Step& step = cards_[i];
    step.card = new StepCard(this);
    // Object names count from one: step-1, step-2, step-3.
    step.card->setObjectName(QString("step-%1").arg(i + 1));
    auto* layout = new QVBoxLayout(step.card);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout->setSpacing(13);
    auto* top = new QHBoxLayout;
    auto* icon = new QLabel(step.card);
    icon->setPixmap(symbolPixmap(kSteps[i].symbol, 16, Palette::ink(), SymbolWeight::regular,
                                 qApp->devicePixelRatio()));
    top->addWidget(icon, 0, Qt::AlignVCenter);
    top->addStretch(1);
    // The step numbers are shown as they are, never translated.
    QLabel* number = makeLabel(step.card, "stepNumber", monospacedFont(10), Palette::muted());
    number->setText(kSteps[i].number);
    top->addWidget(number, 0, Qt::AlignVCenter);
    layout->addLayout(top);
    step.title = makeLabel(step.card, "stepTitle", uiFont(12, QFont::DemiBold), Palette::ink());
    // The fixed policy keeps the title at its text width, the width sideBySideWidth measures from
    // the same label.
    step.title->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addWidget(step.title);
    // No body text is set here; arrange() fills it with the variant that matches the direction.
    step.body = makeLabel(step.card, "stepBody", uiFont(11), Palette::muted(), true);
    layout->addWidget(step.body);
    layout->addStretch(1);
    steps_->addWidget(step.card, 1);
  }
  column->addLayout(steps_);
  connect(&InterfaceText::instance(), &InterfaceText::languageChanged, this,
          &EmptyState::retranslate);
  // Sets the titles and then calls arrange(), which sets the bodies, so every label has text
  // before the widget is first shown.
  retranslate();
}

// For each card, takes the wider of the title and the longest translated two-line body line, adds
// padding on both sides, then adds kSpacing for each gap. Example: if each card's widest line is
// 200 px, the result is 3 × (200 + 36) + 2 × 12 = 732. Titles are read from the labels, so they
// must already hold the current translation.
int EmptyState::sideBySideWidth() const {
  int total = kSpacing * (static_cast<int>(cards_.size()) - 1);
  for (std::size_t i = 0; i < cards_.size(); ++i) {
    const QFontMetrics titleMetrics(cards_[i].title->font());
    const QFontMetrics bodyMetrics(cards_[i].body->font());
    int widest = titleMetrics.horizontalAdvance(cards_[i].title->text());
    for (const QString& line : uiText(kSteps[i].twoLines).split('\n')) {
      widest = std::max(widest, bodyMetrics.horizontalAdvance(line));
    }
    total += widest + 2 * kPadding;
  }
  return total;
}

void EmptyState::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const bool fits = width() >= sideBySideWidth();
  // Only a change in fit calls arrange(), so body texts are not reset on every resize.
  if (fits != sideBySide_) arrange(fits);
}

void EmptyState::arrange(bool sideBySide) {
  sideBySide_ = sideBySide;
  // The direction and the body variant change together, so two-line bodies appear only side by
  // side and one-line bodies only stacked; updateGeometry lets the parent ask for the new size
  // hint.
  steps_->setDirection(sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  for (std::size_t i = 0; i < cards_.size(); ++i) {
    setSpacedText(cards_[i].body, uiText(sideBySide ? kSteps[i].twoLines : kSteps[i].oneLine), 4);
  }
  updateGeometry();
}

void EmptyState::retranslate() {
  heading_->setText(uiText("A little less friction."));
  howItWorks_->setText(uiText("HOW IT WORKS"));
  for (std::size_t i = 0; i < cards_.size(); ++i) {
    cards_[i].title->setText(uiText(kSteps[i].title));
  }
  // Before the first layout the width is unknown: the wider arrangement is tried first.
  arrange(width() <= 0 || !testAttribute(Qt::WA_Resized) || width() >= sideBySideWidth());
}

}  // namespace orvallo
