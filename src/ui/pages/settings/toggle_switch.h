// ToggleSwitch: a setting that is on or off, drawn as its title with a switch at the trailing
// edge. It is a checkable button: a click flips it and emits clicked(bool); the page then
// writes the setting, and the store's change sets the state shown.
#pragma once

#include <QAbstractButton>

namespace orvallo {

class ToggleSwitch : public QAbstractButton {
  Q_OBJECT

 public:
  explicit ToggleSwitch(QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRect trackRect() const;
  QRect textRect(int width) const;
};

}  // namespace orvallo
