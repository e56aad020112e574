// orvallo transcribe FILE [--mode MODE]: recognises an audio clip with the installed speech
// model, the dictionary and the languages of the data folder; with a mode it also applies
// the saved wording rules, the dictionary and writing assistance, as a dictation does. Either
// way the clip passes a dictation's screens first (too short, no audible speech) and an empty
// result fails, with the window's messages and exit status 1.
#include <iostream>

#include "command.h"
#include "dictation_settings.h"
#include "inference/audio/audio_file.h"
#include "inference/engine/dictation.h"
#include "model/orvallo_error.h"
#include "package_choice.h"
#include "platform/memory.h"

namespace orvallo::tool {
namespace {

int run(const Args& args) {
  if (args.positional.size() != 1) {
    std::cerr << "usage: orvallo transcribe FILE [--mode MODE]\n";
    return 2;
  }
  std::optional<WritingMode> mode;
  if (const auto text = args.option("mode")) {
    mode = writingModeArgument(*text, "orvallo transcribe");
    if (!mode) return 2;
  }
  const DictationSettings settings = readDictationSettings();
  const AppPreferences& p = settings.preferences;
  InferenceEngine engine;
  // A long clip takes a while and much memory to decode: a missing model is told first.
  if (!engine.isSpeechInstalled(p.speechModel)) {
    std::cerr << InferenceEngine::kNotInstalledMessage << "\n"
              << missingPackageAdvice(p, memory::physicalMemoryBytes()) << "\n";
    return 1;
  }
  try {
    TranscriptionRequest recognition;
    recognition.samples = audio::decodeAudioFile(args.positional[0]);
    recognition.model = p.speechModel;
    recognition.dictionary = settings.dictionary;
    recognition.profile = p.speechProfile();
    recognition.region = p.languageRegion;
    recognition.detectLanguagesFirst = p.detectLanguagesFirst;
    std::string text;
    if (!mode) {
      text = recognise(engine, recognition).text;
    } else {
      DictationRequest request;
      request.transcription = std::move(recognition);
      request.mode = *mode;
      request.polishEnabled = p.polishEnabled;
      request.textModel = p.textModel;
      request.rules = settings.rules;
      const DictationResult result = dictate(engine, request);
      if (result.assistanceFailure) std::cerr << *result.assistanceFailure << "\n";
      if (result.status) std::cerr << *result.status << "\n";
      text = result.text;
    }
    engine.unloadAll().get();
    std::cout << text << "\n";
    return 0;
  } catch (const OrvalloError& e) {
    std::cerr << e.message() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "orvallo transcribe: " << e.what() << "\n";
  }
  engine.unloadAll().get();
  return 1;
}

const Command command{"transcribe",
                      "FILE [--mode MODE]",
                      "recognise an audio clip with the installed models and the saved settings",
                      run,
                      {"mode"}};

}  // namespace
}  // namespace orvallo::tool
