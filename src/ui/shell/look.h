// The application's look: Fusion with the fixed light palette, Noto fonts at pixel sizes.
#pragma once

#include <QFont>

class QApplication;
class QLineEdit;
class QWidget;

namespace orvallo {

enum class FontDesign { standard, serif };

// Noto Sans (or Noto Serif) at a size in pixels, with the CJK family of the interface
// language as the fallback for Chinese text. Tracking is extra space between characters in
// pixels (negative draws them closer).
QFont uiFont(int pixelSize, QFont::Weight weight = QFont::Normal,
             FontDesign design = FontDesign::standard, qreal tracking = 0);

// Fusion style, the fixed palette and the default font, for the whole application.
void applyLook(QApplication& application);

// The window's own text field: white, in a rounded hairline border that darkens with the
// keyboard focus, with room around the text.
void applyFieldStyle(QLineEdit* field);

// Paints the widget's background in the canvas colour (a window or sheet behind cards).
void fillWithCanvas(QWidget* widget);

}  // namespace orvallo
