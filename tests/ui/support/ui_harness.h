// The window-test harness: the real widgets on Qt's offscreen platform, in a private home.
// Tests find controls by their object names, click them, read their texts, assert state and
// save a screenshot of what they built under build/screenshots/ for a look by eye.
#pragma once

#include <string>

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QLabel>
#include <QString>
#include <QWidget>

namespace orvallo::testing {

// The widget's image, also written to <build>/screenshots/<name>.png.
QImage screenshot(QWidget& widget, const std::string& name);

// The named child, failing the test when it is missing.
template <class T = QWidget>
T* child(QWidget& root, const char* objectName) {
  T* found = root.findChild<T*>(QString::fromLatin1(objectName));
  if (found == nullptr && root.objectName() == QLatin1String(objectName)) {
    found = qobject_cast<T*>(&root);
  }
  return found;
}

// The first label showing exactly this text, or null.
QLabel* labelWithText(QWidget& root, const QString& text);

// A left click in the middle of the button, delivered as real mouse events.
void click(QAbstractButton& button);

// Lets queued calls and posted events run.
void processEvents(int times = 3);

// Colour distance, for checks of drawn pixels.
int colourDistance(const QColor& a, const QColor& b);

// Whether any pixel the widget draws is within `distance` of the colour.
bool drawsColour(QWidget& widget, const QColor& colour, int distance);

}  // namespace orvallo::testing
