// Symbol images by name ("waveform", "mic.fill", …), drawn from the SVGs compiled into the
// program (symbols/), in any colour and size.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace orvallo {

enum class SymbolWeight { regular, bold };

// Whether a symbol of that name exists.
bool hasSymbol(const QString& name);

// The symbol drawn in a square of the given side in device-independent pixels, sharp on
// screens with the given pixel ratio. An unknown name gives a null pixmap.
QPixmap symbolPixmap(const QString& name, int size, const QColor& colour,
                     SymbolWeight weight = SymbolWeight::regular, qreal devicePixelRatio = 1);

// An icon of the symbol in one colour, for menus, buttons and the tray.
QIcon symbolIcon(const QString& name, const QColor& colour);

// The same images drawn once per name, colour and size (and screen pixel ratio) and then
// shared: a long list shows several on every row, and drawing a symbol renders its SVG.
QIcon sharedSymbolIcon(const QString& name, const QColor& colour);
QPixmap sharedSymbolPixmap(const QString& name, int size, const QColor& colour);

}  // namespace orvallo
