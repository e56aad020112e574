// The platform text styles the dictionary, history and corrections views name (headline,
// caption, …) as pixel fonts, the secondary text colour, and a label maker.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QLabel;
class QWidget;

namespace orvallo::records {

QFont headlineFont();     // 13, semibold
QFont subheadlineFont();  // 11
QFont captionFont();      // 10
QFont footnoteFont();     // 10
QFont title2Font();       // 17, bold

// The desktop's secondary text colour on the light canvas.
QColor secondaryColour();

// A plain-text label with its font and text colour; verbatim texts (terms, transcripts) are
// never taken as markup.
QLabel* makeLabel(QWidget* parent, const char* name, const QFont& font, const QColor& colour);
void setTextColour(QWidget* widget, const QColor& colour);

// Symbol images, drawn once per name, colour and size and then shared: a long history has
// several on every card, and drawing a symbol means rendering its SVG.
QIcon icon(const QString& symbol, const QColor& colour);
QPixmap pixmap(const QString& symbol, int size, const QColor& colour);

}  // namespace orvallo::records
