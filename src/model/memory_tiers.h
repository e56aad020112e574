// The physical-memory tiers that decide default models, which text models fit, and the
// offline package that is supported and recommended. Memory is read afresh on every call
// (orvallo::memory::physicalMemoryBytes, which tests override).
#pragma once

#include <cstdint>

namespace orvallo {

namespace memory_tiers {

// 3.6 GiB (3,865,470,566.4 bytes): compared as a double, "at least". The compact text
// model fits and the light package is supported from here on.
inline constexpr double kCompactMinimumBytes = 3.6 * 1073741824.0;
// At least this many bytes: the qwen35 and balanced text models fit.
inline constexpr uint64_t kMidMinimumBytes = 6'000'000'000ULL;
// 7.2 GiB (7,730,941,132.8 bytes): more than this many whole bytes makes a large-memory device.
inline constexpr uint64_t kLargeDeviceAboveBytes = 7'730'941'132ULL;
// At least this many bytes: the quality text model fits.
inline constexpr uint64_t kQualityMinimumBytes = 12'000'000'000ULL;

// The byte count, converted to a double, is at least 3.6 GiB.
bool meetsCompactTier(uint64_t bytes);

}  // namespace memory_tiers

// More than 7,730,941,132 bytes of physical memory.
bool isLargeMemoryDevice(uint64_t physicalBytes);
// The same test on this machine's memory.
bool isLargeMemoryDevice();

}  // namespace orvallo
