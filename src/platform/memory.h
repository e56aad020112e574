// The machine's physical memory, with an override for tests.
#pragma once

#include <cstdint>
#include <optional>

namespace orvallo::memory {

// Physical pages × page size, or the override when one is set.
uint64_t physicalMemoryBytes();

// Sets (or with nullopt clears) the value physicalMemoryBytes returns. For tests.
void setPhysicalMemoryOverride(std::optional<uint64_t> bytes);

// Peak resident set size of this process in bytes (for benchmarks).
uint64_t peakResidentBytes();

}  // namespace orvallo::memory
