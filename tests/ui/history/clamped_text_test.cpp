// The history preview's line clamp: at most four lines, line feeds kept, an ellipsis only
// when text was left out.
#include <QFontMetrics>

#include <gtest/gtest.h>

#include "ui/pages/history/clamped_text.h"
#include "ui/shell/look.h"

namespace orvallo {
namespace {

TEST(ClampedText, FourLinesAtMostWithAnEllipsisOnlyWhenCut) {
  const QChar ellipsis(0x2026);
  struct Case {
    const char* what;
    QString text;
    QStringList lines;  // as drawn; a line ending in "…" is compared up to it
    bool truncated;
  };
  const Case cases[] = {
      {"empty", "", {}, false},
      {"one line", "Hello there", {"Hello there"}, false},
      {"four paragraphs fit", "a\nb\nc\nd", {"a", "b", "c", "d"}, false},
      {"a fifth paragraph is cut", "a\nb\nc\nd\ne", {"a", "b", "c", "d…"}, true},
      {"empty lines count", "a\n\n\n\nb", {"a", "", "", "…"}, true},
      {"a trailing line feed is an empty line", "a\nb\nc\n", {"a", "b", "c", ""}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClampedText text(4, 5);
    text.setFont(uiFont(14));
    text.resize(600, 200);
    text.setText(c.text);
    EXPECT_EQ(text.drawnLines(), c.lines);
    EXPECT_EQ(text.isTruncated(), c.truncated);
    EXPECT_EQ(text.shownLines(), c.lines.size());
    const int lines = static_cast<int>(c.lines.size());
    const QFontMetrics metrics(text.font());
    EXPECT_EQ(text.heightForWidth(600),
              lines == 0 ? 0 : lines * metrics.height() + (lines - 1) * 5);
    if (c.truncated) {
      EXPECT_TRUE(text.drawnLines().last().endsWith(ellipsis));
    }
  }
}

TEST(ClampedText, AWrappedTextIsCutAfterItsFourthLineWithinTheWidth) {
  ClampedText text(4, 5);
  text.setFont(uiFont(14));
  QString words;
  for (int i = 0; i < 80; ++i) words += QString("word%1 ").arg(i);
  text.setText(words.trimmed());
  text.resize(240, 200);
  ASSERT_EQ(text.shownLines(), 4);
  EXPECT_TRUE(text.isTruncated());
  const QFontMetrics metrics(text.font());
  for (const QString& line : text.drawnLines()) {
    EXPECT_LE(metrics.horizontalAdvance(line), 240) << line.toStdString();
  }
  // The lines shown are the text's beginning, in order.
  EXPECT_TRUE(text.drawnLines()[0].startsWith("word0 "));
  EXPECT_TRUE(text.drawnLines()[3].endsWith(QChar(0x2026)));
  // Wider: fewer lines are needed, and the answer follows the width at once.
  text.resize(5000, 200);
  EXPECT_FALSE(text.isTruncated());
  EXPECT_LT(text.shownLines(), 4);
}

}  // namespace
}  // namespace orvallo
