// orvallo-dev asr-ids --model DIR FILE: the ids the Qwen3-ASR recogniser generates greedily for a
// 16 kHz mono WAV of at most 30 seconds, with no context and no forced language.
#include <iostream>

#include "command.h"
#include "inference/audio/sample_rate.h"
#include "inference/qwen_asr/qwen3_asr_model.h"
#include "wav_file.h"

namespace {

int run(const orvallo::tool::Args& args) {
  const auto model = args.option("model");
  if (!model || args.positional.size() != 1) {
    std::cerr << "usage: orvallo-dev asr-ids --model DIR FILE\n";
    return 2;
  }
  const auto samples = orvallo::tool::readMono16kWav(args.positional[0]);
  orvallo::Qwen3AsrModel recogniser(*model, *model, {},
                                    [](const std::string& note) { std::cerr << note << "\n"; });
  const auto ids = recogniser.generate(samples, orvallo::audio::kSampleRate, std::nullopt, 448, "");
  std::string line;
  for (std::size_t i = 0; i < ids.size(); ++i) line += (i > 0 ? " " : "") + std::to_string(ids[i]);
  std::cout << line << "\n";
  return 0;
}

orvallo::tool::Command command{"asr-ids",
                               "--model DIR FILE",
                               "print the token ids Qwen3-ASR generates for a 16 kHz mono WAV",
                               run,
                               {"model"}};

}  // namespace
