#include "inference/engine/dictation.h"

#include <algorithm>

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

DictationResult dictate(InferenceEngine& engine, const DictationRequest& request,
                        std::stop_token stop) {
  DictationResult result;
  DictationDraft& draft = result.draft;
  draft.recognition = engine.transcribe(request.transcription, stop).get();
  throwIfCancelled(stop);
  if (draft.recognition.text.empty()) throw OrvalloError(texts::kNothingRecognised);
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

  const auto shown = [&] { return request.currentText ? request.currentText() : draft.text; };
  result.text = shown();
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
                     .polish(shown(), request.mode,
                             writingAssistanceDictionary(draft.appliedRules, filtered),
                             request.textModel, profile, stop)
                     .get();
      } catch (const Cancelled&) {
        throw;
      } catch (const OrvalloError& e) {
        // The model's own reason (a refused model, a failed load) says more than a generic note.
        result.assistance = DictationResult::Assistance::failed;
        result.status = e.message();
      } catch (const std::exception& e) {
        result.assistance = DictationResult::Assistance::failed;
        result.status = texts::kAssistanceUnavailable;
        result.assistanceFailure = e.what();
      }
      if (edited) {
        throwIfCancelled(stop);
        result.assistance = DictationResult::Assistance::judged;
        const std::string unedited = shown();
        EditVerdict verdict =
            judgeEdit(unedited, *edited, draft.appliedRules, request.mode, profile);
        result.text = verdict.accepted ? *edited : unedited;
        result.status = std::move(verdict.status);
      }
    }
  }
  throwIfCancelled(stop);
  return result;
}

}  // namespace orvallo
