#include "ui/shell/text_styles.h"

#include <QFontMetrics>
#include <QLabel>
#include <QWidget>

#include "ui/shell/interface_text.h"
#include "ui/shell/look.h"

namespace orvallo {

namespace {

QFont::Weight defaultWeight(TextStyle style) {
  switch (style) {
    case TextStyle::title2:
      return QFont::Bold;
    case TextStyle::headline:
      return QFont::DemiBold;
    case TextStyle::body:
    case TextStyle::subheadline:
    case TextStyle::footnote:
    case TextStyle::caption:
      break;
  }
  return QFont::Normal;
}

}  // namespace

int textStylePixelSize(TextStyle style) {
  switch (style) {
    case TextStyle::title2:
      return 17;
    case TextStyle::headline:
    case TextStyle::body:
      return 13;
    case TextStyle::subheadline:
      return 11;
    case TextStyle::footnote:
    case TextStyle::caption:
      return 10;
  }
  return 13;
}

QFont textStyleFont(TextStyle style, std::optional<QFont::Weight> weight) {
  return uiFont(textStylePixelSize(style), weight.value_or(defaultWeight(style)));
}

QFont monospacedFont(int pixelSize, QFont::Weight weight) {
  QFont font;
  const bool traditional = InterfaceText::instance().resolvedCode() == "zh-Hant";
  font.setFamilies({traditional ? "Noto Sans Mono CJK TC" : "Noto Sans Mono CJK SC",
                    "DejaVu Sans Mono", "monospace"});
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  font.setPixelSize(pixelSize);
  font.setWeight(weight);
  return font;
}

QColor secondaryTextColour() {
  return QColor(0, 0, 0, 128);
}

void setTextColour(QWidget* widget, const QColor& colour) {
  // The disabled group keeps the application's disabled colour, so that a disabled control
  // looks disabled whatever its colour when enabled.
  QPalette palette = widget->palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::WindowText, colour);
    palette.setColor(group, QPalette::Text, colour);
    palette.setColor(group, QPalette::ButtonText, colour);
  }
  widget->setPalette(palette);
}

QLabel* makeLabel(QWidget* parent, const char* objectName, const QFont& font, const QColor& colour,
                  bool wraps) {
  auto* label = new QLabel(parent);
  if (objectName != nullptr) label->setObjectName(objectName);
  label->setFont(font);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(wraps);
  setTextColour(label, colour);
  return label;
}

void setSpacedText(QLabel* label, const QString& text, int lineSpacing) {
  label->setProperty("plainText", text);
  label->setTextFormat(Qt::RichText);
  const int lineHeight = QFontMetrics(label->font()).lineSpacing() + lineSpacing;
  label->setText(QString("<div style=\"line-height:%1px; white-space:pre-wrap;\">%2</div>")
                     .arg(lineHeight)
                     .arg(text.toHtmlEscaped()));
}

}  // namespace orvallo
