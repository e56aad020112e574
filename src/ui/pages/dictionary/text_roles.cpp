/*
 * Gives the records views fixed pixel fonts, a grey secondary colour, a plain-text label maker,
 * and two symbol image caches. Each cache is a function-level static shared by every caller for
 * the life of the program and is never emptied, so each distinct key costs one render.
 */
#include "ui/pages/dictionary/text_roles.h"

#include <QApplication>
#include <QHash>
#include <QLabel>

#include "ui/shell/look.h"
#include "ui/shell/symbols.h"

namespace orvallo::records {

QFont headlineFont() {
  return uiFont(13, QFont::DemiBold);
}
QFont subheadlineFont() {
  return uiFont(11);
}
QFont captionFont() {
  return uiFont(10);
}
QFont footnoteFont() {
  return uiFont(10);
}
QFont title2Font() {
  return uiFont(17, QFont::Bold);
}

QColor secondaryColour() {
  return QColor(0x80, 0x80, 0x80);
}

// Setting all three roles lets the same colour apply to labels, editable text and button text.
void setTextColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::Text, colour);
  palette.setColor(QPalette::ButtonText, colour);
  widget->setPalette(palette);
}

QLabel* makeLabel(QWidget* parent, const char* name, const QFont& font, const QColor& colour) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setFont(font);
  // Plain text keeps markup-like characters in terms or transcripts from being rendered as rich
  // text.
  label->setTextFormat(Qt::PlainText);
  setTextColour(label, colour);
  return label;
}

QIcon icon(const QString& symbol, const QColor& colour) {
  static QHash<QString, QIcon> cache;
  // The key joins the symbol name and the ARGB colour with no separator.
  const QString key = symbol + colour.name(QColor::HexArgb);
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.insert(key, symbolIcon(symbol, colour));
  return *it;
}

QPixmap pixmap(const QString& symbol, int size, const QColor& colour) {
  static QHash<QString, QPixmap> cache;
  // The device pixel ratio is part of the key, so a ratio change renders a fresh pixmap instead of
  // reusing one drawn at the old scale.
  const qreal ratio = qApp->devicePixelRatio();
  const QString key = QStringLiteral("%1 %2 %3 %4")
                          .arg(symbol)
                          .arg(size)
                          .arg(colour.name(QColor::HexArgb))
                          .arg(ratio);
  auto it = cache.find(key);
  if (it == cache.end()) {
    it = cache.insert(key, symbolPixmap(symbol, size, colour, SymbolWeight::regular, ratio));
  }
  return *it;
}

}  // namespace orvallo::records
