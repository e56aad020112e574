// orvallo: the command-line driver.
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "command.h"
#include "platform/memory.h"

namespace {

// For tests: ORVALLO_MEMORY_BYTES stands in for this machine's physical memory, which sizes
// the default package and what the machine supports, as the window's tests set it in their
// own process.
void applyMemoryOverride() {
  const char* value = std::getenv("ORVALLO_MEMORY_BYTES");
  if (value == nullptr) return;
  const std::string_view text(value);
  uint64_t bytes = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bytes);
  if (error == std::errc() && end == text.data() + text.size() && bytes > 0)
    orvallo::memory::setPhysicalMemoryOverride(bytes);
}

constexpr std::string_view kEnvironment =
    "  HF_ENDPOINT\n"
    "      the model hub mirror to download from when --hub is not given (default "
    "https://huggingface.co/)\n"
    "  ORVALLO_MEMORY_BYTES\n"
    "      the memory size the driver assumes, in bytes, in place of this machine's (for tests)\n";

}  // namespace

int main(int argc, char** argv) {
  applyMemoryOverride();
  return orvallo::tool::runCommands("orvallo", argc, argv, kEnvironment);
}
