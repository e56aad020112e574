// The microphone check's cost: the sound server asked directly whether it lists an input
// (quick setup asks once a second, on the GUI thread), with no server at the address, and
// with the server PULSE_SERVER names (run under scripts/test-services.sh).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/recorder/pulse_audio.h"

namespace {

void measure(const char* what, int runs, bool expected) {
  std::vector<double> ms;
  int wrong = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const bool found = orvallo::pulse_audio::listsInput();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
    if (found != expected) ++wrong;
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%-34s runs %4d  median %7.3f ms  p95 %7.3f ms  max %7.3f ms%s\n", what, runs,
              ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back(),
              wrong ? "  (unexpected answers)" : "");
}

}  // namespace

int main() {
  const char* server = std::getenv("PULSE_SERVER");
  const std::string present = server ? server : "";
  ::setenv("PULSE_SERVER", "unix:/nonexistent/orvallo-bench/native", 1);
  measure("no server at the address", 500, false);
  if (present.empty()) {
    std::printf("PULSE_SERVER is not set: source scripts/test-services.sh for the second case\n");
    return 0;
  }
  ::setenv("PULSE_SERVER", present.c_str(), 1);
  measure("server with an input", 500, true);
  return 0;
}
