// What the user reads when a speech network fails. The networks throw their own error types;
// the engine turns those that the user can act on into OrvalloError with the user's text.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "inference/whisper/whisper_error.h"
#include "model/orvallo_error.h"

namespace orvallo {

// The user's text for an error of the Whisper network; nullopt for a failure that has none
// (it reaches the caller unchanged, as any other internal error).
std::optional<std::string> userText(const whisper::WhisperError& error);

// Runs f and returns its result; a Whisper error with a user text leaves as OrvalloError.
template <class F>
decltype(auto) withSpeechUserTexts(F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (const whisper::WhisperError& error) {
    if (auto text = userText(error)) throw OrvalloError(*text);
    throw;
  }
}

}  // namespace orvallo
