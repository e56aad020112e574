// InferenceEngine::polish: one transcript edited by the local text model in a short chat.

#include "inference/engine/dictation_texts.h"
#include "inference/engine/inference_engine.h"
#include "inference/writing/regular_expression.h"
#include "inference/writing/text_policy.h"
#include "model/orvallo_error.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace orvallo {
namespace {

using Role = ChatMessage::Role;

constexpr const char* kDoesNotFit = dictation_texts::kTextModelDoesNotFit;
constexpr const char* kNotInstalled = dictation_texts::kTextModelNotInstalled;
constexpr const char* kTooLong = dictation_texts::kTooLongForAssistance;

bool containsHan(const std::string& text) {
  return hasMatch(*makeRegularExpression("\\p{Han}"), text::toUnicode(text));
}

// The system prompt, the example pairs of the punctuate mode, then the transcript.
std::vector<ChatMessage> editorChat(const std::string& text, WritingMode mode,
                                    const std::vector<DictionaryEntry>& dictionary,
                                    const SpeechProfile& profile) {
  std::vector<ChatMessage> chat = {
      {Role::system, text_policy::editorPrompt(mode, dictionary, text, profile)}};
  if (mode == WritingMode::punctuate) {
    if (profile.contains(SpeechLanguage::cantonese) || containsHan(text)) {
      chat.push_back({Role::user, "我想 check 下個 schedule 聽日再 confirm 得唔得"});
      chat.push_back({Role::assistant, "我想 check 下個 schedule，聽日再 confirm，得唔得？"});
      chat.push_back({Role::user, "你得唔得閒今晚傾吓 記得帶份文件"});
      chat.push_back({Role::assistant, "你得唔得閒今晚傾吓？記得帶份文件。"});
    }
    if (profile.contains(SpeechLanguage::malay)) {
      chat.push_back({Role::user, "boleh send report sebelum meeting terima kasih"});
      chat.push_back({Role::assistant, "boleh send report sebelum meeting? terima kasih."});
    } else {
      chat.push_back({Role::user, "can you send the agenda before lunch thank you"});
      chat.push_back({Role::assistant, "can you send the agenda before lunch? thank you."});
    }
  }
  chat.push_back({Role::user, text});
  return chat;
}

}  // namespace

std::string InferenceEngine::polishNow(const std::string& text, WritingMode mode,
                                       const std::vector<DictionaryEntry>& dictionary,
                                       TextModel textModel, const SpeechProfile& profile,
                                       std::stop_token stop) {
  if (!fitsThisMachine(textModel)) throw OrvalloError(kDoesNotFit);
  if (!isTextInstalled(textModel)) throw OrvalloError(kNotInstalled);
  dropSpeechModels();

  if (!(llm_ && loadedText_ == textModel)) {
    llm_.reset();
    if (mlxInitialized_ && backends_.clearScratch) backends_.clearScratch();
    mlxInitialized_ = true;
    if (backends_.setScratchLimit) backends_.setScratchLimit(kScratchLimitBytes);
    llm_ = backends_.loadText(textModelDirectory(textModel));
    loadedText_ = textModel;
  }

  const ChatInput input{editorChat(text, mode, dictionary, profile),
                        Json{{"enable_thinking", false}}};
  const std::vector<int32_t> prepared = llm_->prepare(input);
  if (prepared.size() > kInputTokenLimit) throw OrvalloError(kTooLong);

  GenerateParameters parameters;
  parameters.maxTokens = maxNewTokens(text);
  std::string output;
  llm_->generate(
      prepared, parameters,
      [&](const GenerationEvent& event) {
        throwIfCancelled(stop);
        if (event.kind == GenerationEvent::Kind::chunk) output += event.text;
      },
      stop);

  const std::string result = text_policy::stripThinking(output);
  return mode == WritingMode::punctuate ? text_policy::mergePunctuation(text, result) : result;
}

}  // namespace orvallo
