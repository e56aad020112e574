// What the driver says about itself and about a wrong argument, before it reads any file.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_paths.h"

namespace orvallo {
namespace {

// The environment variables the driver reads are named in its command list.
TEST(DriverHelp, NamesTheEnvironmentItReads) {
  const auto help = testing::runCommand({testing::toolPath().string(), "--help"});
  ASSERT_EQ(help.exitCode, 0) << help.err;
  const auto environment = help.out.find("\nenvironment:\n");
  ASSERT_NE(environment, std::string::npos) << help.out;
  EXPECT_EQ(help.out.substr(environment),
            "\nenvironment:\n"
            "  HF_ENDPOINT\n"
            "      the model hub mirror to download from when --hub is not given (default "
            "https://huggingface.co/)\n"
            "  ORVALLO_MEMORY_BYTES\n"
            "      the memory size the driver assumes, in bytes, in place of this machine's "
            "(for tests)\n");
}

// An unknown writing mode is told with the command's prefix, as its other errors are.
TEST(DriverArguments, AnUnknownModeIsToldWithTheCommandsPrefix) {
  testing::TempDir home;
  const struct {
    std::vector<std::string> words;
    std::string error;
  } cases[] = {
      {{"transcribe", "clip.wav", "--mode", "Shouting"},
       "orvallo transcribe: unknown writing mode \"Shouting\"; choose one of: Punctuation Clean "
       "Verbatim Email Formal\n"},
      {{"polish", "--mode", "Shouting", "some words"},
       "orvallo polish: unknown writing mode \"Shouting\"; choose one of: Punctuation Clean "
       "Verbatim Email Formal\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {testing::toolPath().string()};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    const auto result = testing::runCommand(argv, {"XDG_DATA_HOME=" + home.path().string()});
    EXPECT_EQ(result.exitCode, 2) << c.words[0];
    EXPECT_EQ(result.err, c.error);
  }
}

}  // namespace
}  // namespace orvallo
