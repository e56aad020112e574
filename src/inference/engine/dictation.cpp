#include "inference/engine/dictation.h"

#include <algorithm>
#include <cmath>

#include "corrections/correction_loop.h"
#include "inference/engine/dictation_texts.h"
#include "inference/writing/text_policy.h"
#include "model/orvallo_error.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace orvallo {
namespace {

namespace texts = dictation_texts;

bool appliesDictionary(WritingMode mode) {
  return mode == WritingMode::clean || mode == WritingMode::email || mode == WritingMode::formal;
}

std::vector<RememberedCorrection> rulesWithIds(const std::vector<RememberedCorrection>& rules,
                                               const std::vector<Uuid>& ids) {
  std::vector<RememberedCorrection> out;
  for (const RememberedCorrection& rule : rules) {
    if (std::find(ids.begin(), ids.end(), rule.id) != ids.end()) out.push_back(rule);
  }
  return out;
}

// The shortest clip a dictation takes: 0.3 s.
constexpr std::size_t kMinSamples = 4800;
// The root mean square at or below which a clip counts as silent.
constexpr double kSilenceRms = 0.001;

// Each sample squared in single precision, the squares summed in double precision.
double rootMeanSquare(std::span<const float> samples) {
  double sum = 0;
  for (float sample : samples) sum += static_cast<double>(sample * sample);
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

}  // namespace

std::vector<DictionaryEntry> writingAssistanceDictionary(
    const std::vector<RememberedCorrection>& appliedRules,
    const std::vector<DictionaryEntry>& filteredDictionary) {
  std::vector<DictionaryEntry> out;
  for (const RememberedCorrection& rule : appliedRules) {
    out.push_back(DictionaryEntry::create(text::trimmed(rule.preferred), ""));
  }
  out.insert(out.end(), filteredDictionary.begin(), filteredDictionary.end());
  return out;
}

EditVerdict judgeEdit(const std::string& unedited, const std::string& edited,
                      const std::vector<RememberedCorrection>& appliedRules, WritingMode mode,
                      const SpeechProfile& profile) {
  if (!correction_loop::preservesRememberedWording(edited, unedited, appliedRules))
    return {false, texts::kRememberedNameChanged};
  if (auto problem = text_policy::editProblem(unedited, edited, mode, profile))
    return {false, std::move(problem)};
  if (mode == WritingMode::punctuate && !text_policy::hasPunctuation(edited))
    return {true, texts::kNoPunctuationChanges};
  return {true, std::nullopt};
}

void screenSamples(std::span<const float> samples) {
  if (samples.size() < kMinSamples) throw OrvalloError(texts::kTooShort);
  if (rootMeanSquare(samples) <= kSilenceRms) throw OrvalloError(texts::kNoAudibleSpeech);
}

TranscriptionResult recognise(InferenceEngine& engine, const TranscriptionRequest& request,
                              std::stop_token stop) {
  screenSamples(request.samples);
  TranscriptionResult result = engine.transcribe(request, stop).get();
  throwIfCancelled(stop);
  if (result.text.empty()) throw OrvalloError(texts::kNothingRecognised);
  return result;
}

DictationResult dictate(InferenceEngine& engine, const DictationRequest& request,
                        std::stop_token stop) {
  DictationResult result;
  DictationDraft& draft = result.draft;
  draft.recognition = recognise(engine, request.transcription, stop);
  draft.raw = draft.recognition.text;

  const correction_loop::Result ruled =
      correction_loop::apply(draft.raw, request.rules, request.mode, true);
  draft.appliedRules = rulesWithIds(request.rules, ruled.appliedIDs);
  draft.appliedIDs = ruled.appliedIDs;
  const std::vector<DictionaryEntry> filtered =
      correction_loop::filterDictionary(request.transcription.dictionary, draft.appliedRules);
  draft.text = appliesDictionary(request.mode) ? text_policy::applyDictionary(ruled.text, filtered)
                                               : ruled.text;
  if (request.onDraft) request.onDraft(draft);

  result.text = draft.text;
  if (request.polishEnabled && request.mode != WritingMode::verbatim) {
    if (!engine.isTextInstalled(request.textModel)) {
      result.assistance = DictationResult::Assistance::noTextModel;
      result.status = texts::kNoTextModel;
    } else {
      if (request.onPolishing) request.onPolishing();
      const SpeechProfile profile = request.transcription.profile
                                        ? *request.transcription.profile
                                        : SpeechProfile({request.transcription.language});
      std::optional<std::string> edited;
      try {
        edited = engine
                     .polish(draft.text, request.mode,
                             writingAssistanceDictionary(draft.appliedRules, filtered),
                             request.textModel, profile, stop)
                     .get();
      } catch (const Cancelled&) {
        throw;
      } catch (const std::exception& e) {
        result.assistance = DictationResult::Assistance::failed;
        result.status = texts::kAssistanceUnavailable;
        result.assistanceFailure = e.what();
      }
      if (edited) {
        throwIfCancelled(stop);
        result.assistance = DictationResult::Assistance::judged;
        EditVerdict verdict =
            judgeEdit(draft.text, *edited, draft.appliedRules, request.mode, profile);
        if (verdict.accepted) result.text = *edited;
        result.status = std::move(verdict.status);
      }
    }
  }
  throwIfCancelled(stop);
  return result;
}

}  // namespace orvallo
