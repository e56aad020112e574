// The road of one dictation after the recording: recognition, the wording rules, the
// dictionary, the writing-assistance gate, the remembered-wording and edit guards and the
// punctuation check. The command-line driver and the application's store both run it, so a
// dictation reads the same whoever starts it.
//
// `dictate` blocks on the engine's futures: call it from a worker thread, never from the
// GUI thread. Its callbacks run on the calling thread (onLanguagesDetected on the engine's);
// the store runs it on a worker of its own and hands them to the GUI thread as queued calls.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "corrections/remembered_correction.h"
#include "inference/engine/inference_engine.h"
#include "model/dictionary_entry.h"
#include "model/text_model.h"
#include "model/writing_mode.h"
#include "platform/uuid.h"

namespace orvallo {

// The text after the rules and the dictionary, before writing assistance.
struct DictationDraft {
  std::string raw;   // as recognised
  std::string text;  // after the wording rules and, in clean, email and formal, the dictionary
  // The active rules that changed the text, in the order of the active rules.
  std::vector<RememberedCorrection> appliedRules;
  // Their ids in the order the rules were applied (a transcript records them so).
  std::vector<Uuid> appliedIDs;
  TranscriptionResult recognition;
};

struct DictationRequest {
  // Recognition; its dictionary is the whole custom dictionary.
  TranscriptionRequest transcription;
  WritingMode mode = WritingMode::punctuate;
  bool polishEnabled = false;
  TextModel textModel = TextModel::compact;
  // The active wording rules (enabled, taken from a transcript the history still holds).
  std::vector<RememberedCorrection> rules;

  // Once the draft is ready, before writing assistance (the store creates the transcript
  // and saves it here).
  std::function<void(const DictationDraft&)> onDraft;
  // Just before the text model is asked for an edit.
  std::function<void()> onPolishing;
};

struct DictationResult {
  // What became of writing assistance.
  enum class Assistance {
    notAsked,     // off, or the verbatim mode
    noTextModel,  // the text model is not installed
    failed,       // the text model was asked and failed
    judged,       // the text model's edit was judged: `text` is the edit or the unedited text
  };

  DictationDraft draft;
  Assistance assistance = Assistance::notAsked;
  // The text to keep: the accepted edit, else the draft's text. The edit is judged against the
  // draft; a caller that shows the draft and lets the user change it keeps the user's text
  // over this one.
  std::string text;
  // A note for the user that is not a failure (the edit guard's message, ...). A failed
  // writing assistance always gives the one general note, "Writing assistance was unavailable.
  // ...", whatever failed: the user's next step is the same.
  std::optional<std::string> status;
  // Why writing assistance failed, in the failing part's own words (an OrvalloError's message
  // too): for the maintainer, on standard error (the driver and the application both write
  // it there).
  std::optional<std::string> assistanceFailure;
};

// What becomes of a writing-assistance edit.
struct EditVerdict {
  bool accepted = false;  // the edit replaces the unedited text
  // The note for the user: why the edit was dropped, or that an accepted edit in punctuate
  // mode holds no punctuation.
  std::optional<std::string> status;
};

// Judges an edit against the unedited text: an edit that holds fewer occurrences of an applied
// rule's preferred wording, or that the edit guard objects to, is dropped. `mode` is the mode
// the edit was asked for.
EditVerdict judgeEdit(const std::string& unedited, const std::string& edited,
                      const std::vector<RememberedCorrection>& appliedRules, WritingMode mode,
                      const SpeechProfile& profile);

// The screens a clip passes before any model is loaded: fewer than 4,800 samples (0.3 s)
// fail with "That recording was too short. ...", a root mean square of 0.001 or less with
// "No audible speech was detected. ..." (OrvalloError).
void screenSamples(std::span<const float> samples);

// Recognition as a dictation does it: the screens, the engine, and an empty text fails with
// "No speech was recognized. ..." (OrvalloError). Also fails with Cancelled or the engine's
// errors.
TranscriptionResult recognise(InferenceEngine& engine, const TranscriptionRequest& request,
                              std::stop_token stop = {});

// Runs the road, beginning with `recognise`. Fails as it does, and with Cancelled; a failing
// writing assistance is a status, not a failure. Leaves the models loaded: the caller unloads
// them when it has finished.
DictationResult dictate(InferenceEngine& engine, const DictationRequest& request,
                        std::stop_token stop = {});

// The dictionary writing assistance sees: one entry per applied rule (its preferred wording,
// trimmed, with no replacement), then the filtered dictionary.
std::vector<DictionaryEntry> writingAssistanceDictionary(
    const std::vector<RememberedCorrection>& appliedRules,
    const std::vector<DictionaryEntry>& filteredDictionary);

}  // namespace orvallo
