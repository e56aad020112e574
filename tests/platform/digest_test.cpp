// SHA-256 in lower-case hexadecimal, against published test vectors.
#include "platform/digest.h"

#include <gtest/gtest.h>

namespace orvallo {
namespace {

TEST(Digest, Sha256MatchesKnownVectors) {
  const struct {
    std::string bytes;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Bytes past a NUL count too.
      {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  for (const auto& c : cases) EXPECT_EQ(sha256Hex(c.bytes), c.hex) << c.bytes.size();
}

TEST(Digest, LowerHexWritesTwoDigitsPerByte) {
  const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(lowerHex(bytes), "000fa5ff");
  EXPECT_EQ(lowerHex({}), "");
}

}  // namespace
}  // namespace orvallo
