#include "ui/pages/history/clamped_text.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>

namespace orvallo {

ClampedText::ClampedText(int maximumLines, int extraLineSpacing, QWidget* parent)
    : QWidget(parent), maximumLines_(maximumLines), extraLineSpacing_(extraLineSpacing) {
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void ClampedText::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  cached_.clear();
  updateGeometry();
  update();
}

ClampedText::Lines ClampedText::layoutFor(int width) const {
  Lines result;
  if (text_.isEmpty() || width <= 0) return result;
  // Paragraphs are laid out one by one (an empty one is one empty line); a line feed always
  // starts a new line. `lastRunOn` is the text from the start of the last line shown to the
  // end of its paragraph.
  const QStringList paragraphs = text_.split('\n');
  QString lastRunOn;
  for (const QString& paragraph : paragraphs) {
    QTextLayout layout(paragraph, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      if (result.texts.size() == maximumLines_) {
        result.truncated = true;
        break;
      }
      result.texts << paragraph.mid(line.textStart(), line.textLength());
      // Within its paragraph the last line may run on into the words that did not fit.
      lastRunOn = paragraph.mid(line.textStart());
    }
    layout.endLayout();
    if (result.truncated) break;
  }
  if (result.truncated) {
    // The last line shown ends in an ellipsis, within the width; it never joins the next
    // paragraph.
    const QFontMetrics metrics(font());
    const QChar ellipsis(0x2026);
    QString last = metrics.elidedText(lastRunOn, Qt::ElideRight, width);
    if (!last.endsWith(ellipsis)) {
      while (!last.isEmpty() && metrics.horizontalAdvance(last + ellipsis) > width) last.chop(1);
      last += ellipsis;
    }
    result.texts.last() = last;
  }
  return result;
}

const ClampedText::Lines& ClampedText::linesFor(int width) const {
  for (const auto& [cachedWidth, lines] : cached_) {
    if (cachedWidth == width) return lines;
  }
  if (cached_.size() == 4) cached_.erase(cached_.begin());
  cached_.emplace_back(width, layoutFor(width));
  return cached_.back().second;
}

bool ClampedText::isTruncated() const {
  return linesFor(width()).truncated;
}

QStringList ClampedText::drawnLines() const {
  return linesFor(width()).texts;
}

int ClampedText::shownLines() const {
  return static_cast<int>(linesFor(width()).texts.size());
}

int ClampedText::heightForWidth(int width) const {
  const int lines = static_cast<int>(linesFor(width).texts.size());
  if (lines == 0) return 0;
  const QFontMetrics metrics(font());
  return lines * metrics.height() + (lines - 1) * extraLineSpacing_;
}

QSize ClampedText::sizeHint() const {
  const int width = std::max(this->width(), 200);
  return {width, heightForWidth(width)};
}

QSize ClampedText::minimumSizeHint() const {
  return {0, heightForWidth(std::max(width(), 200))};
}

void ClampedText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(palette().color(QPalette::WindowText));
  const QFontMetrics metrics(font());
  int y = 0;
  for (const QString& line : linesFor(width()).texts) {
    painter.drawText(QRect(0, y, width(), metrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
    y += metrics.height() + extraLineSpacing_;
  }
}

void ClampedText::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) {
    cached_.clear();
    updateGeometry();
  }
  QWidget::changeEvent(event);
}

}  // namespace orvallo
