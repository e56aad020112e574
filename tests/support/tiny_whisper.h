// The tiny random Whisper model that stands in for the Everyday package's speech model in the
// end-to-end tests of the driver, and the exact text it gives for the sample clip.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "support/test_paths.h"

namespace orvallo::testing {

// What tests/fixtures/whisper_tiny_model.py writes (model/, tokenizer/), made once per test
// program and kept until it ends.
const std::filesystem::path& tinyWhisperFixture();

// Puts the tiny model under a models root as the Everyday speech model, as the downloader
// leaves it: model and tokenizer files in the folder of "openai/whisper-small" and the
// manifest naming that folder.
void installTinyWhisper(const std::filesystem::path& modelsRoot);

// The sample clip, tests/data/speech/sample-dictation.wav.
std::filesystem::path sampleClip();

// What the driver prints for the sample clip with the tiny model and a new user's languages
// (detected first, no frequent ones): its random weights hear 28 tokens of one byte that is
// no whole UTF-8 character, each decoded as U+FFFD.
std::string tinyWhisperSampleText();

// The driver recognised the sample clip with the tiny model: exit status 0, exactly the
// text above on standard output, and `err` (when given) on standard error.
void expectSampleText(const CommandResult& result, const std::optional<std::string>& err = "");

}  // namespace orvallo::testing
