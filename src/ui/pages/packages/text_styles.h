// The text styles the package and dictation views name (title 2, headline, subheadline,
// caption), the monospaced design for numbers, and the desktop's secondary text colour.
#pragma once

#include <QColor>
#include <QFont>

class QLabel;
class QWidget;

namespace orvallo {

enum class TextStyle { title2, headline, subheadline, caption };

// The style's size in pixels, in the same order of size as the desktop's text styles.
QFont textStyleFont(TextStyle style, QFont::Weight weight = QFont::Normal);

// A monospaced font, so that digits keep an equal width while they change.
QFont monospacedFont(int pixelSize, QFont::Weight weight = QFont::Normal);

// The secondary text colour of a light desktop: black at half strength.
QColor secondaryTextColour();

// Sets the widget's text colour.
void setTextColour(QWidget* widget, const QColor& colour);

// A plain-text label with an object name, font and colour.
QLabel* makeTextLabel(QWidget* parent, const char* objectName, const QFont& font,
                      const QColor& colour, bool wraps = false);

}  // namespace orvallo

namespace orvallo {

// Shows a text verbatim (white space kept) with extra space between its lines. The label
// keeps the text itself in its "plainText" property.
void setSpacedText(QLabel* label, const QString& text, int lineSpacing);

}  // namespace orvallo
