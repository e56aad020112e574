#include "inference/whisper/whisper_model.h"

namespace orvallo::whisper {

LoadedWhisperModel loadWhisperModel(const std::filesystem::path&, bool) {
  throw WhisperError("Whisper models cannot be loaded yet");
}

}  // namespace orvallo::whisper
