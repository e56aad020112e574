/*
 * Turns a byte count into short text. Counts under 1,000 are shown as whole bytes. Larger counts
 * use the smallest decimal unit whose rounded value stays below 1,000, with that unit's number of
 * decimals.
 */
#include "ui/pages/packages/byte_count.h"

#include <array>
#include <cmath>

#include "ui/shell/interface_text.h"

namespace orvallo {

QString byteCountText(int64_t bytes) {
  // Negative counts also take this branch and show as "0 bytes".
  if (bytes < 1000) {
    return InterfaceText::instance().format("%lld bytes",
                                            {static_cast<long long>(std::max<int64_t>(bytes, 0))});
  }
  struct Unit {
    const char* name;
    double size;
    int decimals;
  };
  static constexpr std::array<Unit, 5> kUnits = {
      {{"KB", 1e3, 0}, {"MB", 1e6, 1}, {"GB", 1e9, 2}, {"TB", 1e12, 2}, {"PB", 1e15, 2}}};
  const double value = static_cast<double>(bytes);
  // The last unit never passes on to another, so the loop returns at petabytes at the latest.
  for (std::size_t i = 0; i < kUnits.size(); ++i) {
    const Unit& unit = kUnits[i];
    const double scale = std::pow(10.0, unit.decimals);
    // Example for 1,234,567 bytes in MB: 1.234567 × 10 = 12.35, which rounds to 12 and then
    // divides back to 1.2.
    const double rounded = std::round(value / unit.size * scale) / scale;
    // 999,999 bytes round to 1,000 KB: that is shown as the next unit.
    if (rounded >= 1000 && i + 1 < kUnits.size()) continue;
    QString number = QString::number(rounded, 'f', unit.decimals);
    // Zeros are trimmed only after a decimal point, so "1.50" becomes "1.5" and "1.0" becomes "1",
    // while "100 KB" keeps its zeros.
    if (number.contains('.')) {
      while (number.endsWith('0')) number.chop(1);
      if (number.endsWith('.')) number.chop(1);
    }
    return number + " " + unit.name;
  }
  return {};
}

}  // namespace orvallo
