// The empty state of the dictation page: "A little less friction." over three numbered steps,
// side by side with two-line bodies when they fit, else stacked with one-line bodies.
#pragma once

#include <array>

#include <QWidget>

class QBoxLayout;
class QLabel;

namespace orvallo {

class EmptyState : public QWidget {
  Q_OBJECT

 public:
  explicit EmptyState(QWidget* parent = nullptr);

  bool isSideBySide() const { return sideBySide_; }
  // The width the three cards need side by side.
  int sideBySideWidth() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Step {
    QWidget* card = nullptr;
    QLabel* title = nullptr;
    QLabel* body = nullptr;
  };
  void arrange(bool sideBySide);
  void retranslate();

  QLabel* heading_ = nullptr;
  QLabel* howItWorks_ = nullptr;
  QBoxLayout* steps_ = nullptr;
  std::array<Step, 3> cards_{};
  bool sideBySide_ = true;
};

}  // namespace orvallo
