// The user's texts for the Whisper network's errors.
#include "inference/engine/speech_errors.h"

#include <gtest/gtest.h>

namespace orvallo {
namespace {

using Kind = whisper::WhisperError::Kind;

// Each kind must map through userText to its text and through withSpeechUserTexts to an
// OrvalloError with the same message. Only tokenizerIncomplete shows its detail;
// detectionUnavailable drops "no encoder".
TEST(SpeechErrors, EachKindTheUserCanActOnHasItsText) {
  const struct {
    Kind kind;
    std::string detail;
    std::string text;
  } cases[] = {
      {Kind::tokenizerMissing, "", "Tokenizer missing. Reinstall the speech model."},
      {Kind::tokenizerIncomplete, "<|en|>", "Speech tokenizer is incomplete: <|en|>"},
      {Kind::notReady, "",
       "Speech recognition could not start. Please retry or download the offline package "
       "again."},
      {Kind::detectionUnavailable, "no encoder", "Language detection was unavailable."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const whisper::WhisperError error(c.kind, c.detail);
    EXPECT_EQ(userText(error), c.text);
    try {
      withSpeechUserTexts([&] { throw error; });
      // Reached only if the wrapper returned without throwing.
      ADD_FAILURE() << "nothing thrown";
    } catch (const OrvalloError& e) {
      EXPECT_EQ(e.message(), c.text);
    }
  }
}

// An error built from a message alone has no user text, so the wrapper rethrows it unchanged as a
// WhisperError; a callable that returns passes its value straight through.
TEST(SpeechErrors, AnInternalFailureLeavesUnchangedAndResultsPassThrough) {
  const whisper::WhisperError failure("Token sampler returned empty tokens");
  EXPECT_EQ(userText(failure), std::nullopt);
  EXPECT_THROW(withSpeechUserTexts([&] { throw failure; }), whisper::WhisperError);
  EXPECT_EQ(withSpeechUserTexts([] { return 42; }), 42);
}

}  // namespace
}  // namespace orvallo
