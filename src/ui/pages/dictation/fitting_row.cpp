/*
 * Lays out two given widgets either in a row or stacked, reparenting both into itself and
 * rebuilding its single box layout whenever the choice changes. The needed width comes from the
 * caller's function when one is set, else from both size hints plus the wide gap. Each resize, and
 * each explicit rearrange(), compares the width with it, and arrange() then tells the caller
 * through the onArrangement callback.
 */
#include "ui/pages/dictation/fitting_row.h"

#include <QBoxLayout>
#include <QResizeEvent>

namespace orvallo {

FittingRow::FittingRow(QWidget* first, QWidget* second, int wideSpacing, int stackedSpacing,
                       QWidget* parent)
    : QWidget(parent),
      first_(first),
      second_(second),
      wideSpacing_(wideSpacing),
      stackedSpacing_(stackedSpacing),
      layout_(new QBoxLayout(QBoxLayout::LeftToRight, this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  // Reparenting makes the row own both blocks, so they are deleted with it.
  first_->setParent(this);
  second_->setParent(this);
  // Starts wide, matching wide_'s initial value, so a first resize that is too narrow goes through
  // arrange() and stacks the blocks.
  arrange(true);
}

int FittingRow::neededWidth() const {
  return neededWidth_ ? neededWidth_()
                      : first_->sizeHint().width() + wideSpacing_ + second_->sizeHint().width();
}

QSize FittingRow::sizeHint() const {
  return {neededWidth(), layout_->sizeHint().height()};
}

QSize FittingRow::minimumSizeHint() const {
  // Stacked, the row is as narrow as its narrower-allowed block.
  return {std::max(first_->minimumSizeHint().width(), second_->minimumSizeHint().width()),
          layout_->minimumSize().height()};
}

void FittingRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  rearrange();
}

void FittingRow::rearrange() {
  const bool wide = width() >= neededWidth();
  if (wide != wide_) arrange(wide);
}

void FittingRow::arrange(bool wide) {
  wide_ = wide;
  while (layout_->count() > 0) delete layout_->takeAt(0);
  if (wide) {
    layout_->setDirection(QBoxLayout::LeftToRight);
    layout_->setSpacing(0);
    layout_->addWidget(first_, 0, Qt::AlignVCenter);
    layout_->addSpacing(wideSpacing_);
    // The stretch after the fixed gap pushes the second block to the right edge, so wideSpacing_
    // is only the least gap.
    layout_->addStretch(1);
    layout_->addWidget(second_, 0, Qt::AlignVCenter);
  } else {
    layout_->setDirection(QBoxLayout::TopToBottom);
    layout_->setSpacing(stackedSpacing_);
    layout_->addWidget(first_, 0, Qt::AlignLeft);
    layout_->addWidget(second_, 0, Qt::AlignLeft);
  }
  if (changed_) changed_(wide);
  updateGeometry();
}

}  // namespace orvallo
