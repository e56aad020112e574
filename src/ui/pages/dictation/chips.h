// The small buttons of the recorder card: the spoken-languages chip (one line that shrinks
// to 70 % before it is cut short) and the writing-mode chips.
#pragma once

#include <QPushButton>
#include <QString>

namespace orvallo {

// A plain button of a symbol and a text on one line. The text shrinks down to `minimumScale`
// of its size when the button is narrower than it, and is cut short after that.
class LanguageChip : public QPushButton {
  Q_OBJECT

 public:
  explicit LanguageChip(QWidget* parent = nullptr);
  // The size the text is drawn at for the current width, in pixels.
  qreal shownTextSize() const;
  // Whether the text is cut short at the current width.
  bool isTruncated() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString fittedText(qreal& size) const;
};

// A writing-mode chip: symbol and title on a rounded wash fill when selected.
class ModeChip : public QPushButton {
  Q_OBJECT

 public:
  ModeChip(QString symbol, QWidget* parent = nullptr);
  void setSelected(bool selected);
  bool isSelected() const { return selected_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString symbol_;
  bool selected_ = false;
};

}  // namespace orvallo
