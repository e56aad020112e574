// The shared look: palette, Card, PageHeading, Pill, ActionStyle and the symbols, drawn by
// the real widgets.
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "ui/shell/action_style.h"
#include "ui/shell/card.h"
#include "ui/shell/interface_text.h"
#include "ui/shell/page_heading.h"
#include "ui/shell/palette.h"
#include "ui/shell/pill.h"
#include "ui/shell/symbols.h"
#include "ui/support/ui_harness.h"

namespace orvallo {
namespace {

using testing::colourDistance;
using testing::screenshot;

// Blends top over bottom channel by channel and rounds each result, ignoring alpha. For example, a
// white channel of 255 over 246 at 0.85 gives qRound(216.75 + 36.9) = 254.
QColor over(const QColor& top, qreal opacity, const QColor& bottom) {
  auto mix = [&](int a, int b) { return qRound(a * opacity + b * (1 - opacity)); };
  return QColor(mix(top.red(), bottom.red()), mix(top.green(), bottom.green()),
                mix(top.blue(), bottom.blue()));
}

// A frame on the canvas colour, as pages are.
struct Frame {
  // Held by value, so the frame and every widget added to its layout are destroyed together.
  QWidget widget;
  QVBoxLayout* layout;
  // Starts 10 pixels tall so that show can set the real height. The 20-pixel margins make a
  // full-width child 40 narrower than the frame.
  explicit Frame(int width) : layout(new QVBoxLayout(&widget)) {
    widget.setAutoFillBackground(true);
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, Palette::canvas());
    widget.setPalette(palette);
    widget.resize(width, 10);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);
  }
  // Sizes the frame to its content at the fixed width, so wrapped labels get their full height
  // before any screenshot or geometry check.
  void show() {
    const int width = widget.width();
    // Height-for-width is preferred when the layout offers it, so wrapping text is measured at
    // this width rather than from its one-line size hint.
    const int height =
        widget.hasHeightForWidth() ? widget.heightForWidth(width) : widget.sizeHint().height();
    widget.resize(width, height);
    widget.show();
    // Processing events lets the layout place the children before their geometry is read.
    testing::processEvents();
  }
};

TEST(Palette, FixedColours) {
  // The canvas is compared as an exact QColor. Ink and accent are compared by name, which is 8-bit
  // hex, so float rounding below one step does not matter.
  EXPECT_EQ(Palette::canvas(), QColor::fromRgbF(0.965f, 0.968f, 0.949f));
  EXPECT_EQ(Palette::ink().name(), QColor::fromRgbF(0.12f, 0.19f, 0.17f).name());
  EXPECT_EQ(Palette::accent().name(), QColor::fromRgbF(0.77f, 0.91f, 0.55f).name());
  // The application palette is light whatever the desktop uses.
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), Palette::canvas());
  EXPECT_EQ(QApplication::palette().color(QPalette::WindowText), Palette::ink());
  // The Fusion style gives the same drawing whatever the desktop's style is.
  EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");
}

TEST(PageHeading, EyebrowInUpperCaseTitleAndSubtitleAsGiven) {
  InterfaceText::instance().setLanguage(InterfaceLanguage::english);
  Frame frame(500);
  auto* heading = new PageHeading(
      "Your workspace", "Dictation",
      "A long subtitle that has to wrap onto further lines because the page is narrow, and "
      "that pushes whatever follows the heading downwards instead of being cut short with an "
      "ellipsis at the end of its first line.");
  auto* below = new QLabel("below");
  // Adding to the layout reparents the heading to the frame's widget, which then owns it.
  frame.layout->addWidget(heading);
  frame.layout->addWidget(below);
  frame.show();
  screenshot(frame.widget, "page_heading");

  // The eyebrow is shown in upper case, while the title and subtitle keep the text as given.
  EXPECT_EQ(heading->eyebrowLabel()->text(), "YOUR WORKSPACE");
  EXPECT_EQ(heading->titleLabel()->text(), "Dictation");
  EXPECT_TRUE(heading->subtitleLabel()->text().startsWith("A long subtitle"));
  EXPECT_EQ(heading->titleLabel()->font().pixelSize(), 34);
  EXPECT_EQ(heading->eyebrowLabel()->font().pixelSize(), 10);
  // Wrapped over several lines, and whatever follows sits below all of them.
  const int line = heading->subtitleLabel()->fontMetrics().height();
  // The narrow page forces the subtitle onto at least two lines instead of eliding it.
  EXPECT_GE(heading->subtitleLabel()->height(), 2 * line);
  // The label after the heading starts no higher than the heading's last row.
  EXPECT_GE(below->geometry().top(), heading->geometry().bottom());

  // Keys are looked up in the interface language, and follow a change of it.
  InterfaceText::instance().setLanguage(InterfaceLanguage::traditionalChinese);
  EXPECT_EQ(heading->titleLabel()->text(), "聽寫");
  InterfaceText::instance().setLanguage(InterfaceLanguage::english);
}

TEST(Pill, SymbolIsOptional) {
  Frame frame(300);
  auto* plain = new Pill("On-device processing");
  auto* withSymbol = new Pill("On-device processing", QString("lock"));
  frame.layout->addWidget(plain);
  frame.layout->addWidget(withSymbol);
  frame.show();
  const QImage image = screenshot(frame.widget, "pill");

  // Without a symbol no symbol label is created, so the pill has exactly one label.
  EXPECT_EQ(plain->symbolLabel(), nullptr);
  EXPECT_EQ(plain->findChildren<QLabel*>().size(), 1);
  ASSERT_NE(withSymbol->symbolLabel(), nullptr);
  EXPECT_EQ(plain->textLabel()->text(), "On-device processing");
  // No leading gap without a symbol: the text starts at the 10-pixel padding.
  EXPECT_EQ(plain->textLabel()->geometry().left(), 10);
  // With a symbol, the text starts more than 6 pixels past the 10-pixel padding.
  EXPECT_GT(withSymbol->textLabel()->geometry().left(), 10 + 6);
  EXPECT_EQ(plain->textLabel()->font().pixelSize(), 11);
  // The capsule is filled with the wash colour.
  const QPoint inside = plain->mapTo(&frame.widget, QPoint(plain->width() / 2, 2));
  EXPECT_LE(colourDistance(image.pixelColor(inside), Palette::wash()), 6);
}

TEST(Card, TakesTheWholeWidthWithContentAtTheLeadingEdge) {
  Frame frame(600);
  auto* narrow = new QLabel("Narrow");
  narrow->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto* card = new Card(narrow, nullptr);
  frame.layout->addWidget(card);
  frame.show();
  const QImage image = screenshot(frame.widget, "card");

  // The card is 600 wide minus the frame's 20-pixel margin on each side.
  EXPECT_EQ(card->width(), 600 - 40);
  // The card pads its content by 24. A fixed-size label stays at the leading edge instead of
  // stretching or centring.
  EXPECT_EQ(narrow->geometry().left(), 24);
  EXPECT_EQ(narrow->geometry().top(), 24);
  // The card is 24 pixels of padding above plus 24 below the content.
  EXPECT_EQ(card->height(), narrow->height() + 48);
  // White at 0.85 over the canvas inside; the border on the outline.
  const QPoint middle = card->mapTo(&frame.widget, QPoint(card->width() - 40, card->height() / 2));
  EXPECT_LE(colourDistance(image.pixelColor(middle), over(Qt::white, 0.85, Palette::canvas())), 6);
}

TEST(ActionStyle, OpacityPerState) {
  using S = QStyle::StateFlag;
  // Opacity is 1.0 when enabled, 0.7 when enabled and pressed, and 0.45 when disabled.
  EXPECT_DOUBLE_EQ(ActionStyle::opacity(S::State_Enabled), 1.0);
  EXPECT_DOUBLE_EQ(ActionStyle::opacity(QStyle::State(S::State_Enabled) | S::State_Sunken), 0.7);
  EXPECT_DOUBLE_EQ(ActionStyle::opacity(S::State_None), 0.45);
  // Pressing a disabled button changes nothing.
  EXPECT_DOUBLE_EQ(ActionStyle::opacity(S::State_Sunken), 0.45);
}

TEST(ActionStyle, DrawsBothVariantsEnabledAndDisabled) {
  Frame frame(400);
  auto* primary = new QPushButton("Start");
  auto* plain = new QPushButton("Copy");
  auto* disabledPrimary = new QPushButton("Insert");
  auto* group = new QWidget;  // a disabled ancestor disables the plain button inside it
  auto* groupLayout = new QVBoxLayout(group);
  groupLayout->setContentsMargins(0, 0, 0, 0);
  auto* disabledPlain = new QPushButton("Later");
  groupLayout->addWidget(disabledPlain);
  ActionStyle::apply(primary, true);
  ActionStyle::apply(plain, false);
  ActionStyle::apply(disabledPrimary, true);
  ActionStyle::apply(disabledPlain, false);
  disabledPrimary->setEnabled(false);
  group->setEnabled(false);
  for (QWidget* w : {static_cast<QWidget*>(primary), static_cast<QWidget*>(plain),
                     static_cast<QWidget*>(disabledPrimary), group}) {
    // AlignLeft keeps each button at its size hint instead of stretching it to the frame's width.
    frame.layout->addWidget(w, 0, Qt::AlignLeft);
  }
  frame.show();
  const QImage image = screenshot(frame.widget, "action_style");

  // Samples 4 pixels in from the button's left edge at mid-height, inside the fill and away from
  // the label.
  auto fillAt = [&](QPushButton* button) {
    return image.pixelColor(button->mapTo(&frame.widget, QPoint(4, button->height() / 2)));
  };
  EXPECT_LE(colourDistance(fillAt(primary), Palette::ink()), 6);
  EXPECT_LE(colourDistance(fillAt(plain), Palette::wash()), 6);
  // A disabled button is its enabled fill at 0.45 over the canvas. The match allows a distance of
  // 8.
  EXPECT_LE(colourDistance(fillAt(disabledPrimary), over(Palette::ink(), 0.45, Palette::canvas())),
            8);
  EXPECT_LE(colourDistance(fillAt(disabledPlain), over(Palette::wash(), 0.45, Palette::canvas())),
            8);
  EXPECT_TRUE(ActionStyle::isPrimary(primary));
  EXPECT_FALSE(ActionStyle::isPrimary(plain));
  // Label padded by 18 and 12.
  const QFontMetrics metrics(primary->font());
  // Padding of 12 above and below gives height + 24, and 18 on each side gives the text advance +
  // 36.
  EXPECT_EQ(primary->sizeHint().height(), metrics.height() + 24);
  EXPECT_EQ(primary->sizeHint().width(), metrics.horizontalAdvance("Start") + 36);
  EXPECT_EQ(primary->font().pixelSize(), 13);
}

// Every symbol the interface names exists and draws something in the colour asked for.
TEST(Symbols, EveryNamedSymbolDraws) {
  const char* names[] = {"waveform",
                         "mic.fill",
                         "clock.arrow.circlepath",
                         "character.book.closed",
                         "square.stack.3d.up",
                         "slider.horizontal.3",
                         "lock.shield",
                         "lock",
                         "lock.fill",
                         "exclamationmark.circle",
                         "info.circle",
                         "xmark",
                         "arrow.down.circle",
                         "arrow.right",
                         "arrow.up",
                         "arrow.up.doc",
                         "arrow.up.right",
                         "arrow.triangle.2.circlepath",
                         "bubble.left.and.exclamationmark.bubble.right",
                         "character.bubble",
                         "checkmark.circle",
                         "checkmark.circle.fill",
                         "doc.on.doc",
                         "iphone.and.arrow.forward",
                         "record.circle",
                         "square.and.arrow.up",
                         "square.and.pencil",
                         "stop.fill",
                         "text.badge.checkmark",
                         "text.quote",
                         "textformat.abc",
                         "waveform.badge.magnifyingglass",
                         "trash",
                         "globe",
                         "plus",
                         "keyboard",
                         "icloud",
                         "checklist",
                         "bolt",
                         "sparkles",
                         "envelope",
                         "briefcase"};
  const int size = 48;
  // Eight symbols per row. (n + 7) / 8 rounds the row count up, so 42 names give 6 rows of 48
  // pixels.
  QImage sheet(size * 8, size * ((std::size(names) + 7) / 8), QImage::Format_ARGB32);
  sheet.fill(Palette::canvas());
  QPainter painter(&sheet);
  int index = 0;
  for (const char* name : names) {
    // A missing symbol stops the whole test here, before anything is drawn for it.
    ASSERT_TRUE(hasSymbol(name)) << name;
    const QImage image = symbolPixmap(name, size, Palette::ink()).toImage();
    int inked = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        // A pixel counts as inked when it is nearly opaque (alpha above 200) and within 12 of ink,
        // so faint anti-aliased edges are not counted.
        if (c.alpha() > 200 && colourDistance(c, Palette::ink()) < 12) ++inked;
      }
    }
    // Each symbol must ink more than 30 of its 48 × 48 pixels.
    EXPECT_GT(inked, 30) << name;
    // index % 8 picks the column and index / 8 the row on the contact sheet.
    painter.drawImage((index % 8) * size, (index / 8) * size, image);
    ++index;
  }
  // The painter is ended before saving, so every drawn symbol is in the saved image.
  painter.end();
  sheet.save(QString::fromLatin1(ORVALLO_BINARY_DIR) + "/screenshots/symbols.png");
  EXPECT_FALSE(hasSymbol("no.such.symbol"));
  // An unknown name gives a null pixmap rather than a placeholder.
  EXPECT_TRUE(symbolPixmap("no.such.symbol", 16, Qt::black).isNull());
}

// A scroll bar on the canvas shows its handle: the handle's middle stands clearly apart from
// the canvas and from the groove below it.
TEST(ScrollBars, HandleStandsOutOnTheCanvas) {
  QScrollArea area;
  area.setFrameShape(QFrame::NoFrame);
  area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QPalette canvas = area.palette();
  canvas.setColor(QPalette::Window, Palette::canvas());
  area.setPalette(canvas);
  auto* content = new QWidget;
  content->setFixedSize(200, 1200);  // three viewports: the handle is a third of the groove
  area.setWidget(content);
  area.resize(220, 400);
  area.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
  QScrollBar* bar = area.verticalScrollBar();
  const QImage image = screenshot(*bar, "scroll_bar_on_canvas");
  // Samples the bar's middle column at one sixth of its height and at five sixths. With the
  // content at its top, the handle covers the top third, so these points fall on the handle and on
  // the groove.
  const int x = image.width() / 2;
  const QColor handle = image.pixelColor(x, image.height() / 6);
  const QColor groove = image.pixelColor(x, image.height() * 5 / 6);
  // The handle must differ from the canvas by at least 60 and from the groove by at least 30.
  EXPECT_GE(colourDistance(handle, Palette::canvas()), 60) << handle.name().toStdString();
  EXPECT_GE(colourDistance(handle, groove), 30)
      << handle.name().toStdString() << " on " << groove.name().toStdString();
}

}  // namespace
}  // namespace orvallo
