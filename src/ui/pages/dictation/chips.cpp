/*
 * Paints two small chip buttons by hand. LanguageChip draws a globe symbol and its text on one
 * line. fittedText works out, for the current width, the text size (12 down to 70 % of it) and the
 * possibly cut string. paintEvent, shownTextSize and isTruncated all go through fittedText, so
 * what is drawn and what is reported always agree. ModeChip draws its symbol and title in ink on a
 * rounded wash when selected and in the muted colour otherwise; setSelected repaints it.
 */
#include "ui/pages/dictation/chips.h"

#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "ui/shell/look.h"
#include "ui/shell/palette.h"
#include "ui/shell/symbols.h"

namespace orvallo {

namespace {
constexpr int kLanguageSize = 12;
constexpr qreal kMinimumScale = 0.7;
constexpr int kLanguageSymbol = 13;
constexpr int kLanguageGap = 5;
}  // namespace

LanguageChip::LanguageChip(QWidget* parent) : QPushButton(parent) {
  setFlat(true);
  setCursor(Qt::ArrowCursor);
  setFont(uiFont(kLanguageSize));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// The hint is symbol, gap, text and 4 spare pixels wide. For text 60 wide that is 13+5+60+4 = 82.
// The height is the larger of the text height and the symbol, plus 8.
QSize LanguageChip::sizeHint() const {
  const QFontMetricsF metrics(font());
  const int textWidth = static_cast<int>(std::ceil(metrics.horizontalAdvance(text())));
  return {kLanguageSymbol + kLanguageGap + textWidth + 4,
          std::max(static_cast<int>(std::ceil(metrics.height())), kLanguageSymbol) + 8};
}

// Lets layouts squeeze the chip down to 40 pixels of text, where fittedText shrinks the text and
// then cuts it.
QSize LanguageChip::minimumSizeHint() const {
  return {kLanguageSymbol + kLanguageGap + 40, sizeHint().height()};
}

QString LanguageChip::fittedText(qreal& size) const {
  // The same deductions as sizeHint, so at the hinted width the whole text fits at full size.
  const int available = width() - kLanguageSymbol - kLanguageGap - 4;
  QFont f = font();
  size = kLanguageSize;
  QFontMetricsF metrics(f);
  const qreal natural = metrics.horizontalAdvance(text());
  if (natural > available && natural > 0) {
    // The size shrinks in proportion. With 50 pixels available for a text 60 wide, 12 × 50 / 60 =
    // 10. With only 30 available it would be 6, so the floor of 8.4 applies.
    size = std::max(kLanguageSize * kMinimumScale, kLanguageSize * available / natural);
  }
  f.setPixelSize(std::max(1, static_cast<int>(std::floor(size))));
  // Reports the whole pixel size actually set, not the fractional one.
  size = f.pixelSize();
  // Whatever still does not fit at the reduced size is cut with an ellipsis. The result is empty
  // when no width is left.
  return QFontMetrics(f).elidedText(text(), Qt::ElideRight, std::max(0, available));
}

qreal LanguageChip::shownTextSize() const {
  qreal size = 0;
  fittedText(size);
  return size;
}

bool LanguageChip::isTruncated() const {
  qreal size = 0;
  return fittedText(size) != text();
}

void LanguageChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) painter.setOpacity(0.45);
  // A pressed chip's 0.7 replaces the disabled 0.45 rather than compounding with it.
  if (isDown()) painter.setOpacity(0.7);
  qreal size = 0;
  const QString shown = fittedText(size);
  const QPixmap globe = symbolPixmap("globe", kLanguageSymbol, Palette::ink(),
                                     SymbolWeight::regular, devicePixelRatioF());
  painter.drawPixmap(QRect(0, (height() - kLanguageSymbol) / 2, kLanguageSymbol, kLanguageSymbol),
                     globe);
  QFont f = font();
  f.setPixelSize(static_cast<int>(size));
  painter.setFont(f);
  painter.setPen(Palette::ink());
  const int x = kLanguageSymbol + kLanguageGap;
  painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

ModeChip::ModeChip(QString symbol, QWidget* parent) : QPushButton(parent), symbol_(symbol) {
  setFlat(true);
  setCursor(Qt::ArrowCursor);
  setFont(uiFont(11, QFont::Medium));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ModeChip::setSelected(bool selected) {
  selected_ = selected;
  update();
}

QSize ModeChip::sizeHint() const {
  const QFontMetrics metrics(font());
  // Left padding 10, symbol 10, gap 5, text, and right padding 10. paintEvent starts the text at x
  // = 25 to match.
  return {10 + 10 + 5 + metrics.horizontalAdvance(text()) + 10,
          std::max(metrics.height(), 10) + 16};
}

void ModeChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) painter.setOpacity(0.45);
  if (selected_) {
    QPainterPath background;
    background.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(background, Palette::wash());
  }
  const QColor foreground = selected_ ? Palette::ink() : Palette::muted();
  const QPixmap icon =
      symbolPixmap(symbol_, 10, foreground, SymbolWeight::regular, devicePixelRatioF());
  painter.drawPixmap(QRect(10, (height() - 10) / 2, 10, 10), icon);
  painter.setPen(foreground);
  painter.setFont(font());
  painter.drawText(QRect(25, 0, width() - 25, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

}  // namespace orvallo
