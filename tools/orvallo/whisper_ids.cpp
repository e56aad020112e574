// whisper-ids: one 30-second window of a 16 kHz mono WAV through a Whisper model folder,
// decoded greedily after the transcription prompt, for checks and benchmarks.
#include <charconv>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "command.h"
#include "inference/runtime/ops.h"
#include "inference/whisper/local_whisper_tokenizer.h"
#include "inference/whisper/whisper_features.h"
#include "inference/whisper/whisper_model.h"
#include "platform/files.h"

namespace {

uint32_t readU32(const std::string& b, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
uint16_t readU16(const std::string& b, size_t at) {
  uint16_t v = 0;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}

// 16 kHz mono WAV, 16-bit PCM or 32-bit float; every size field is checked against the file.
std::vector<float> readWav(const std::string& path) {
  const orvallo::files::ReadResult read = orvallo::files::readFile(path);
  if (read.status != orvallo::files::ReadStatus::ok)
    throw std::runtime_error("cannot read \"" + path + "\"");
  const std::string& b = read.data;
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0)
    throw std::runtime_error("\"" + path + "\" is not a WAV file");
  uint16_t format = 0, channels = 0, bits = 0;
  uint32_t rate = 0;
  for (size_t at = 12; at + 8 <= b.size();) {
    const std::string id = b.substr(at, 4);
    const uint32_t size = readU32(b, at + 4);
    const size_t body = at + 8;
    if (size > b.size() - body) throw std::runtime_error("truncated WAV chunk \"" + id + "\"");
    if (id == "fmt " && size >= 16) {
      format = readU16(b, body);
      channels = readU16(b, body + 2);
      rate = readU32(b, body + 4);
      bits = readU16(b, body + 14);
    } else if (id == "data") {
      if (channels != 1 || rate != 16000)
        throw std::runtime_error("the WAV must be 16 kHz mono");
      std::vector<float> samples;
      if (format == 1 && bits == 16) {
        for (size_t i = 0; i + 2 <= size; i += 2) {
          samples.push_back(static_cast<float>(static_cast<int16_t>(readU16(b, body + i))) /
                            32768.0f);
        }
      } else if (format == 3 && bits == 32) {
        samples.resize(size / 4);
        std::memcpy(samples.data(), b.data() + body, samples.size() * 4);
      } else {
        throw std::runtime_error("the WAV must hold 16-bit PCM or 32-bit float samples");
      }
      return samples;
    }
    at = body + size + (size & 1);
  }
  throw std::runtime_error("\"" + path + "\" has no audio data");
}

int whisperIds(const orvallo::tool::Args& args) {
  const auto model = args.option("model");
  const auto tokenizerDir = args.option("tokenizer");
  const auto language = args.option("language");
  const auto maxNewText = args.option("max-new");
  if (!model || !tokenizerDir || !language || !maxNewText || args.positional.size() != 1) {
    std::cerr << "usage: orvallo whisper-ids --model DIR --tokenizer DIR --language CODE "
                 "--max-new N FILE\n";
    return 2;
  }
  int maxNew = 0;
  const auto [end, ec] =
      std::from_chars(maxNewText->data(), maxNewText->data() + maxNewText->size(), maxNew);
  if (ec != std::errc() || end != maxNewText->data() + maxNewText->size() || maxNew < 0)
    throw std::invalid_argument("--max-new: \"" + *maxNewText + "\" is not a count");

  using namespace orvallo::whisper;
  const LocalWhisperTokenizer tokenizer(loadBaseTokenizer(*tokenizerDir));
  const SpecialTokens& special = tokenizer.specialTokens();
  const auto languageToken = tokenizer.convertTokenToId("<|" + *language + "|>");
  if (!languageToken) throw std::invalid_argument("--language: no token for \"" + *language + "\"");

  const LoadedWhisperModel whisper = loadWhisperModel(*model, false);
  const WhisperFeatureExtractor extractor(static_cast<int>(whisper.config.numMelBins));
  const std::vector<float> samples = readWav(args.positional[0]);
  const EncoderOutputPtr encoded =
      whisper.encoder->encodeFeatures(extractor.logMelSpectrogram(samples));

  const std::vector<int> prompt = {special.startOfTranscriptToken, *languageToken,
                                   special.transcribeToken, special.noTimestampsToken};
  auto session = whisper.decoder->startSession(encoded);
  session->append(prompt, 0);
  std::vector<float> logits(static_cast<size_t>(whisper.decoder->vocabSize()));
  int row = static_cast<int>(prompt.size()) - 1;
  std::string line;
  for (int i = 0; i < maxNew; ++i) {
    session->logits(row, logits);
    const int next = orvallo::runtime::argmax(logits);
    if (!line.empty()) line += ' ';
    line += std::to_string(next);
    if (i + 1 < maxNew) {
      session->append(std::span<const int>(&next, 1), static_cast<int>(prompt.size()) + i);
      row = 0;
    }
  }
  std::cout << line << "\n";
  return 0;
}

orvallo::tool::Command command{
    "whisper-ids", "--model DIR --tokenizer DIR --language CODE --max-new N FILE",
    "greedy decoding of one window of a 16 kHz mono WAV with a Whisper model: prints N new ids",
    whisperIds, {"model", "tokenizer", "language", "max-new"}};

}  // namespace
