// The named text styles of the window (title 2, headline, body, …) with one pixel size and
// weight each, the monospaced design for changing numbers, the secondary text colour, and the
// label maker the pages build their texts with.
#pragma once

#include <optional>

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace orvallo {

// From largest to smallest. Every page takes its sizes from here, so the same named style
// looks the same on every page.
enum class TextStyle { title2, headline, body, subheadline, footnote, caption };

// The style's size in pixels: title 2 17, headline and body 13, subheadline 11, footnote and
// caption 10.
int textStylePixelSize(TextStyle style);

// The style's font at its own weight (title 2 bold, headline semibold, the rest regular), or at
// `weight` when one is given.
QFont textStyleFont(TextStyle style, std::optional<QFont::Weight> weight = std::nullopt);

// A monospaced font, so that digits keep an equal width while they change.
QFont monospacedFont(int pixelSize, QFont::Weight weight = QFont::Normal);

// The secondary text colour of a light desktop: black at half strength.
QColor secondaryTextColour();

// Sets the widget's text colour for labels, text fields and buttons alike, while enabled;
// disabled, it is drawn in the application's disabled colour.
void setTextColour(QWidget* widget, const QColor& colour);

// A plain-text label with an object name (none when null), font and colour. Texts shown
// verbatim (terms, transcripts, file names) are never taken as markup.
QLabel* makeLabel(QWidget* parent, const char* objectName, const QFont& font, const QColor& colour,
                  bool wraps = false);

// Shows a text verbatim (white space kept) with extra space between its lines. The label
// keeps the text itself in its "plainText" property.
void setSpacedText(QLabel* label, const QString& text, int lineSpacing);

}  // namespace orvallo
