// The shared text styles and the shared symbol images, drawn by real labels.
#include <limits>
#include <vector>

#include <QFontMetrics>
#include <QLabel>
#include <QTextDocument>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "ui/shell/palette.h"
#include "ui/shell/symbols.h"
#include "ui/shell/text_styles.h"
#include "ui/support/ui_harness.h"

namespace orvallo {
namespace {

using testing::colourDistance;
using testing::screenshot;

// Every style on one sheet, largest first, so a size out of order shows by eye as well.
TEST(TextStyles, SpecimenRunsFromLargestToSmallest) {
  const std::vector<std::pair<TextStyle, const char*>> styles = {
      {TextStyle::title2, "Title 2"},
      {TextStyle::headline, "Headline"},
      {TextStyle::body, "Body"},
      {TextStyle::subheadline, "Subheadline"},
      {TextStyle::footnote, "Footnote 0123"},
      {TextStyle::caption, "Caption"},
  };
  QWidget sheet;
  auto* column = new QVBoxLayout(&sheet);
  int previousHeight = std::numeric_limits<int>::max();
  for (const auto& [style, name] : styles) {
    QLabel* label = makeLabel(&sheet, name, textStyleFont(style), Palette::ink());
    label->setText(name);
    column->addWidget(label);
    EXPECT_EQ(label->font().pixelSize(), textStylePixelSize(style)) << name;
    // A smaller style never takes a taller line than the one above it.
    EXPECT_LE(label->sizeHint().height(), previousHeight) << name;
    previousHeight = label->sizeHint().height();
  }
  QLabel* digits = makeLabel(&sheet, "digits", monospacedFont(13), secondaryTextColour());
  digits->setText("1111 8888");
  column->addWidget(digits);
  sheet.resize(320, sheet.sizeHint().height());
  sheet.show();
  testing::processEvents();
  screenshot(sheet, "text_styles");

  // A weight asked for changes the weight only.
  const QFont lighter = textStyleFont(TextStyle::headline, QFont::Normal);
  EXPECT_EQ(lighter.weight(), QFont::Normal);
  EXPECT_EQ(lighter.pixelSize(), textStyleFont(TextStyle::headline).pixelSize());
  EXPECT_GT(textStyleFont(TextStyle::headline).weight(), QFont::Normal);

  // Monospaced digits keep one width whatever they show.
  const QFontMetrics metrics(digits->font());
  EXPECT_EQ(metrics.horizontalAdvance("1111"), metrics.horizontalAdvance("8888"));
}

// Spaced text is shown exactly as given: markup characters are text, white space is kept,
// and the property holds the text itself for whoever reads it back.
TEST(TextStyles, SpacedTextKeepsTheTextVerbatim) {
  const std::vector<QString> texts = {
      "plain words",
      "<b>not bold</b> & <a href=\"x\">not a link</a>",
      "two  spaces\nand a second line",
  };
  for (const QString& text : texts) {
    QLabel label;
    label.setFont(textStyleFont(TextStyle::body));
    setSpacedText(&label, text, 6);
    EXPECT_EQ(label.property("plainText").toString(), text);
    QTextDocument shown;
    shown.setHtml(label.text());
    EXPECT_EQ(shown.toPlainText(), text);
  }

  // The extra spacing makes several lines taller than the same lines without it.
  QWidget sheet;
  auto* column = new QVBoxLayout(&sheet);
  QLabel* spaced = makeLabel(&sheet, "spaced", textStyleFont(TextStyle::body), Palette::ink());
  QLabel* tight = makeLabel(&sheet, "tight", textStyleFont(TextStyle::body), Palette::ink());
  setSpacedText(spaced, "one\ntwo\nthree", 8);
  tight->setText("one\ntwo\nthree");
  column->addWidget(spaced);
  column->addWidget(tight);
  sheet.resize(240, sheet.sizeHint().height());
  sheet.show();
  testing::processEvents();
  screenshot(sheet, "spaced_text");
  EXPECT_GE(spaced->sizeHint().height(), tight->sizeHint().height() + 2 * 8);
}

// Shared symbol images are drawn once per name, size and colour and handed out again after.
TEST(SharedSymbols, DrawnOncePerNameSizeAndColour) {
  const QPixmap first = sharedSymbolPixmap("waveform", 16, Palette::ink());
  ASSERT_FALSE(first.isNull());
  EXPECT_EQ(sharedSymbolPixmap("waveform", 16, Palette::ink()).cacheKey(), first.cacheKey());
  EXPECT_NE(sharedSymbolPixmap("waveform", 20, Palette::ink()).cacheKey(), first.cacheKey());

  // A different colour is a different image, drawn in that colour.
  const QImage red = sharedSymbolPixmap("waveform", 16, systemRed()).toImage();
  int reddish = 0;
  for (int y = 0; y < red.height(); ++y) {
    for (int x = 0; x < red.width(); ++x) {
      const QColor c = red.pixelColor(x, y);
      if (c.alpha() > 200 && colourDistance(c, systemRed()) < 12) ++reddish;
    }
  }
  EXPECT_GT(reddish, 0);

  const QIcon icon = sharedSymbolIcon("waveform", Palette::ink());
  EXPECT_FALSE(icon.isNull());
  EXPECT_EQ(sharedSymbolIcon("waveform", Palette::ink()).cacheKey(), icon.cacheKey());
  EXPECT_TRUE(sharedSymbolPixmap("no.such.symbol", 16, Palette::ink()).isNull());
}

}  // namespace
}  // namespace orvallo
