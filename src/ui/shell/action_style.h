// ActionStyle: the look of the application's own buttons. The primary variant is filled with
// ink and has white text; the plain variant is ink text on the wash colour. A disabled button
// (or one inside a disabled widget) is drawn at opacity 0.45, a pressed one at 0.7. A button
// that stands for the current choice (the package in use, the microphone found) is selected:
// ink text on the accent colour at full strength, also while it cannot be pressed, so that it
// never looks like an unavailable one. A destructive plain button ("Clear all") has red text.
#pragma once

#include <QProxyStyle>

class QAbstractButton;

namespace orvallo {

class ActionStyle : public QProxyStyle {
  Q_OBJECT

 public:
  // Gives the button this style, its font and the variant.
  static void apply(QAbstractButton* button, bool primary);
  static bool isPrimary(const QWidget* button);
  static void setSelected(QAbstractButton* button, bool selected);
  static bool isSelected(const QWidget* button);
  static void setDestructive(QAbstractButton* button);
  static bool isDestructive(const QWidget* button);
  // The opacity the whole button is drawn with for a style state.
  static qreal opacity(QStyle::State state);

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override;
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;

 private:
  ActionStyle();
  static ActionStyle* shared();
};

}  // namespace orvallo
