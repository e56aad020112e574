#include "ui/pages/dictionary/text_roles.h"

#include <QLabel>

#include "ui/shell/look.h"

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
  label->setTextFormat(Qt::PlainText);
  setTextColour(label, colour);
  return label;
}

}  // namespace orvallo::records
