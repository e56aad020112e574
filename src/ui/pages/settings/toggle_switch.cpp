#include "ui/pages/settings/toggle_switch.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/shell/action_style.h"
#include "ui/shell/look.h"
#include "ui/shell/palette.h"

namespace orvallo {

namespace {

constexpr int kTrackWidth = 40;
constexpr int kTrackHeight = 24;
constexpr int kGap = 16;

}  // namespace

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setFocusPolicy(Qt::TabFocus);
  setCursor(Qt::PointingHandCursor);
  setFont(uiFont(14));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

QRect ToggleSwitch::textRect(int width) const {
  return QRect(0, 0, std::max(0, width - kTrackWidth - kGap), 10000);
}

int ToggleSwitch::heightForWidth(int width) const {
  const QRect bounds = fontMetrics().boundingRect(textRect(width), Qt::TextWordWrap, text());
  return std::max(kTrackHeight + 4, bounds.height() + 6);
}

QSize ToggleSwitch::sizeHint() const {
  const int textWidth = fontMetrics().horizontalAdvance(text());
  const int width = std::min(textWidth, 480) + kGap + kTrackWidth;
  return QSize(width, heightForWidth(width));
}

QSize ToggleSwitch::minimumSizeHint() const {
  return QSize(kTrackWidth + kGap + 80, kTrackHeight + 4);
}

QRect ToggleSwitch::trackRect() const {
  return QRect(width() - kTrackWidth, (height() - kTrackHeight) / 2, kTrackWidth, kTrackHeight);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) painter.setOpacity(0.45);
  painter.setPen(Palette::ink());
  painter.setFont(font());
  const QRect label(0, 0, width() - kTrackWidth - kGap, height());
  painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text());

  const QRectF track = trackRect();
  QPainterPath path;
  path.addRoundedRect(track, track.height() / 2, track.height() / 2);
  painter.fillPath(path, isChecked() ? Palette::ink() : Palette::line());
  const qreal knob = track.height() - 4;
  const qreal x = isChecked() ? track.right() - knob - 2 : track.left() + 2;
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

}  // namespace orvallo
