/*
 * Draws the recorder's bar meter and animates it. setLevels computes a target height per bar, and
 * a 100 ms eased animation moves each shown height from its value at the call toward its target,
 * repainting on every step. paintEvent centres the bars and narrows them when the widget is too
 * thin for 4-pixel bars.
 */
#include "ui/pages/dictation/level_meter.h"

#include <cmath>

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include "ui/shell/palette.h"

namespace orvallo {

namespace {
constexpr int kHeight = 68;
constexpr int kMaxWidth = 340;
constexpr float kBarWidth = 4;
constexpr float kSpacing = 3;
}  // namespace

LevelMeter::LevelMeter(QWidget* parent) : QWidget(parent), animation_(new QVariantAnimation(this)) {
  setObjectName("levelMeter");
  setFixedHeight(kHeight);
  setMaximumWidth(kMaxWidth);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  animation_->setDuration(100);
  animation_->setEasingCurve(QEasingCurve::OutQuad);
  animation_->setStartValue(0.0);
  animation_->setEndValue(1.0);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    const float t = value.toFloat();
    // t runs from 0 to 1, so each bar moves in a straight line from from_ to target_.
    for (int i = 0; i < kBars; ++i) shown_[i] = from_[i] + (target_[i] - from_[i]) * t;
    update();
  });
}

void LevelMeter::setLevels(const std::vector<float>& levels, bool recording) {
  recording_ = recording;
  for (int i = 0; i < kBars; ++i) {
    if (recording) {
      // Missing levels count as 0, so bars beyond a short vector stay 5 high; levels 0 to 1 give
      // heights 5 to 65.
      const float level = i < static_cast<int>(levels.size()) ? levels[i] : 0.0f;
      target_[i] = 5.0f + 60.0f * level;
    } else {
      const float wave = static_cast<float>(std::fabs(std::sin(0.58 * i)));
      // The idle wave is |sin(0.58 i)| under a taper that peaks near the centre: at i = 0 the
      // taper is 1 − 23.5/28 ≈ 0.16, so edge bars stay near 5, while central bars reach up to 21.
      target_[i] = 5.0f + 16.0f * wave * (1.0f - std::fabs(i - 23.5f) / 28.0f);
    }
  }
  // The first call jumps straight to the target, so the meter does not grow from zero-height bars
  // when it first appears.
  if (first_) {
    first_ = false;
    shown_ = target_;
    update();
    return;
  }
  // Starting from the heights now shown keeps the motion continuous when new levels arrive before
  // the previous 100 ms run ends.
  from_ = shown_;
  animation_->stop();
  animation_->start();
}

QColor LevelMeter::barColour(int index) const {
  if (recording_) return Palette::ink();
  QColor accent = Palette::accent();
  // Every fourth bar is drawn at full accent, the others at 70% opacity.
  accent.setAlphaF(index % 4 == 0 ? 1.0f : 0.7f);
  return accent;
}

QSize LevelMeter::sizeHint() const {
  return {kMaxWidth, kHeight};
}

void LevelMeter::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Bars at most 4 wide, 3 apart, centred in the row.
  const float barWidth =
      std::min(kBarWidth, (static_cast<float>(width()) - kSpacing * (kBars - 1)) / kBars);
  const float total = barWidth * kBars + kSpacing * (kBars - 1);
  float x = (static_cast<float>(width()) - total) / 2;
  for (int i = 0; i < kBars; ++i) {
    // Heights are clamped to the widget's height, 68, which level 1's 65 stays under.
    const float h = std::min(shown_[i], static_cast<float>(height()));
    QPainterPath bar;
    bar.addRoundedRect(QRectF(x, (height() - h) / 2.0, std::max(barWidth, 1.0f), h), barWidth / 2,
                       barWidth / 2);
    painter.fillPath(bar, barColour(i));
    x += barWidth + kSpacing;
  }
}

}  // namespace orvallo
