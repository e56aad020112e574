#include "inference/whisper/local_whisper_tokenizer.h"

namespace orvallo::whisper {

std::shared_ptr<const BaseTokenizer> loadBaseTokenizer(const std::filesystem::path&) {
  throw std::runtime_error("no tokenizer library");
}

}  // namespace orvallo::whisper
