// Speed of verifying a downloaded model file against its entity tag: a 512 MiB file checked
// by SHA-256 (large files) and by the Git blob id (small files' SHA-1), 1 MiB reads.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "packages/file_digest.h"
#include "platform/memory.h"

int main() {
  using Clock = std::chrono::steady_clock;
  constexpr size_t kSize = 512u << 20;
  const auto path = std::filesystem::temp_directory_path() /
                    ("orvallo-bench-verify-" + std::to_string(::getpid()) + ".bin");
  {
    std::mt19937_64 rng(1);
    std::string chunk(1 << 20, '\0');
    std::ofstream out(path, std::ios::binary);
    for (size_t written = 0; written < kSize; written += chunk.size()) {
      for (size_t i = 0; i < chunk.size(); i += 8) {
        const uint64_t v = rng();
        std::memcpy(chunk.data() + i, &v, 8);
      }
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  struct Case {
    const char* name;
    bool gitBlob;  // a 40-digit tag: SHA-1 over the Git blob header and the bytes
  } cases[] = {{"sha256", false}, {"git-blob-sha1", true}};
  for (const auto& c : cases) {
    // A tag of the right length that never matches: the whole file is read and digested.
    const int runs = 3;
    double best = 1e30;
    const std::string tag(c.gitBlob ? 40 : 64, '0');
    for (int r = 0; r < runs; ++r) {
      const auto start = Clock::now();
      const bool ok = orvallo::fileMatchesEntityTag(path, tag, static_cast<int64_t>(kSize));
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      best = std::min(best, seconds);
      if (ok) std::printf("unexpected match\n");
    }
    std::printf("verify %-14s %4zu MiB  best of 3: %.3f s  %.0f MiB/s\n", c.name, kSize >> 20, best,
                static_cast<double>(kSize >> 20) / best);
  }
  std::printf("peak RSS: %.1f MiB\n",
              static_cast<double>(orvallo::memory::peakResidentBytes()) / (1 << 20));
  std::filesystem::remove(path);
  return 0;
}
