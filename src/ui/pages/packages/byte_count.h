// Byte counts for people: decimal units (1 KB = 1,000 bytes), as file sizes are shown on the
// desktop. Kilobytes are whole, megabytes carry one decimal and larger units two, with
// trailing zeros dropped ("345 KB", "12.3 MB", "1.5 GB", "1 GB").
#pragma once

#include <cstdint>

#include <QString>

namespace orvallo {

QString byteCountText(int64_t bytes);

}  // namespace orvallo
