// The level meter of the recorder card: 48 bars. While recording they follow the store's
// levels (5 + 60 × level high, ink); otherwise they draw a fixed accent wave. Each change
// eases out over 0.1 s.
#pragma once

#include <array>
#include <vector>

#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace orvallo {

class LevelMeter : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kBars = 48;

  explicit LevelMeter(QWidget* parent = nullptr);

  void setLevels(const std::vector<float>& levels, bool recording);

  // The heights the bars move to, and their fill.
  const std::array<float, kBars>& targetHeights() const { return target_; }
  QColor barColour(int index) const;
  bool recording() const { return recording_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::array<float, kBars> from_{};
  std::array<float, kBars> shown_{};
  std::array<float, kBars> target_{};
  bool recording_ = false;
  bool first_ = true;
  QVariantAnimation* animation_;
};

}  // namespace orvallo
