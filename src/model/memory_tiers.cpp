#include "model/memory_tiers.h"

#include "platform/memory.h"

namespace orvallo {

bool memory_tiers::meetsCompactTier(uint64_t bytes) {
  return static_cast<double>(bytes) >= kCompactMinimumBytes;
}

bool isLargeMemoryDevice(uint64_t physicalBytes) {
  return physicalBytes > memory_tiers::kLargeDeviceAboveBytes;
}

bool isLargeMemoryDevice() {
  return isLargeMemoryDevice(memory::physicalMemoryBytes());
}

}  // namespace orvallo
