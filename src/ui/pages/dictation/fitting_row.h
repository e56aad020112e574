// FittingRow: two blocks side by side when the row is wide enough for both at their natural
// width, else stacked, the first above the second. The caller may change what the blocks
// show in each arrangement (onArrangement).
#pragma once

#include <functional>

#include <QWidget>

class QBoxLayout;

namespace orvallo {

class FittingRow : public QWidget {
  Q_OBJECT

 public:
  // `wideSpacing` is the least gap between the blocks side by side (a flexible space sits
  // between them); `stackedSpacing` the gap between them stacked.
  FittingRow(QWidget* first, QWidget* second, int wideSpacing, int stackedSpacing,
             QWidget* parent = nullptr);

  bool isWide() const { return wide_; }
  // The width both blocks need side by side; by default their size hints and the gap.
  void setNeededWidth(std::function<int()> neededWidth) { neededWidth_ = std::move(neededWidth); }
  void onArrangement(std::function<void(bool wide)> changed) { changed_ = std::move(changed); }
  // Chooses the arrangement for the current width again.
  void rearrange();

  // Preferred: side by side, so that a row placed inside another one at its preferred width
  // is wide again once there is room.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int neededWidth() const;
  void arrange(bool wide);

  QWidget* first_;
  QWidget* second_;
  int wideSpacing_;
  int stackedSpacing_;
  QBoxLayout* layout_;
  bool wide_ = true;
  std::function<int()> neededWidth_;
  std::function<void(bool)> changed_;
};

}  // namespace orvallo
