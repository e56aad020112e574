#include "support/tiny_whisper.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace orvallo::testing {

const std::filesystem::path& tinyWhisperFixture() {
  static const auto folder = [] {
    auto made = std::make_unique<TempDir>();
    const auto result =
        runCommand({python3(), (sourceDir() / "tests/fixtures/whisper_tiny_model.py").string(),
                    made->path().string()});
    if (result.exitCode != 0) throw std::runtime_error(result.err);
    return made;
  }();
  return folder->path();
}

void installTinyWhisper(const std::filesystem::path& modelsRoot) {
  const std::string folder = "models/openai/whisper-small";
  std::filesystem::create_directories(modelsRoot / folder);
  for (const char* part : {"model", "tokenizer"}) {
    std::filesystem::copy(tinyWhisperFixture() / part, modelsRoot / folder,
                          std::filesystem::copy_options::recursive);
  }
  writeFile(modelsRoot / "balanced.json", "\"" + folder + "\"");
}

std::filesystem::path sampleClip() {
  return dataPath("speech/sample-dictation.wav");
}

std::string tinyWhisperSampleText() {
  std::string text;
  for (int i = 0; i < 28; ++i) text += "\uFFFD";
  return text;
}

void expectSampleText(const CommandResult& result, const std::optional<std::string>& err) {
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, tinyWhisperSampleText() + "\n");
  if (err) EXPECT_EQ(result.err, *err);
}

}  // namespace orvallo::testing
