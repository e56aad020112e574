/*
 * Maps the named text styles to interface fonts and builds plain-text labels with a given font and
 * colour. It also provides a monospaced font and a rich-text helper that adds space between lines.
 */
#include "ui/pages/packages/text_styles.h"

#include <QLabel>
#include <QWidget>

#include "ui/shell/interface_text.h"
#include "ui/shell/look.h"

namespace orvallo {

QFont textStyleFont(TextStyle style, QFont::Weight weight) {
  switch (style) {
    case TextStyle::title2:
      return uiFont(17, weight);
    case TextStyle::headline:
      // Headline defaults to demibold: asking for Normal gives DemiBold, while any other weight
      // passes through unchanged.
      return uiFont(13, weight == QFont::Normal ? QFont::DemiBold : weight);
    case TextStyle::subheadline:
      return uiFont(11, weight);
    case TextStyle::caption:
      return uiFont(10, weight);
  }
  // Reached only for a value outside the enum; it falls back to the headline size.
  return uiFont(13, weight);
}

QFont monospacedFont(int pixelSize, QFont::Weight weight) {
  QFont font;
  // The CJK family is chosen from the interface language when the font is made. A font made
  // earlier keeps its family after the language changes.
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
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  // Sets all three roles so that labels, text views and buttons all take the colour.
  palette.setColor(QPalette::Text, colour);
  palette.setColor(QPalette::ButtonText, colour);
  widget->setPalette(palette);
}

QLabel* makeTextLabel(QWidget* parent, const char* objectName, const QFont& font,
                      const QColor& colour, bool wraps) {
  auto* label = new QLabel(parent);
  label->setObjectName(objectName);
  label->setFont(font);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(wraps);
  setTextColour(label, colour);
  return label;
}

}  // namespace orvallo

namespace orvallo {

// Stores the unescaped text first so it can be read back. Line height is the font's line spacing
// plus the extra pixels: a spacing of 16 with 4 extra gives line-height:20px.
void setSpacedText(QLabel* label, const QString& text, int lineSpacing) {
  label->setProperty("plainText", text);
  label->setTextFormat(Qt::RichText);
  const int lineHeight = QFontMetrics(label->font()).lineSpacing() + lineSpacing;
  // pre-wrap keeps spaces and line breaks while still wrapping. Escaping keeps characters such as
  // < and & literal.
  label->setText(QString("<div style=\"line-height:%1px; white-space:pre-wrap;\">%2</div>")
                     .arg(lineHeight)
                     .arg(text.toHtmlEscaped()));
}

}  // namespace orvallo
