#include "packages/download_progress.h"

#include <algorithm>
#include <cmath>

namespace orvallo {

DownloadProgress::DownloadProgress(int64_t completed, int64_t total, double speed,
                                   std::optional<int> retryIn, bool isVerifying,
                                   bool isBackgroundTransfer)
    : completedBytes(completed),
      totalBytes(total),
      bytesPerSecond(std::isnan(speed) || speed < 0 ? 0 : speed),
      retryInSeconds(retryIn),
      verifying(isVerifying),
      backgroundTransfer(isBackgroundTransfer) {}

double DownloadProgress::fraction() const {
  if (totalBytes < 1) return 0;
  const double f = static_cast<double>(completedBytes) / static_cast<double>(totalBytes);
  return std::clamp(f, 0.0, 1.0);
}

}  // namespace orvallo
