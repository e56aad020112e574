// A Qwen3 text model loaded from its model folder: the decoder on the CPU runtime and the
// folder's own tokenizer, generating greedily with text streamed as it is decoded.
#pragma once

#include <filesystem>
#include <memory>
#include <set>

#include "inference/qwen3/qwen3_decoder.h"
#include "inference/writing/chat_tokenizer.h"
#include "inference/writing/text_model_container.h"

namespace orvallo {

class Qwen3TextModel final : public TextModelContainer {
 public:
  // Reads "config.json", the safetensors weights and the tokenizer files (through
  // LocalTokenizerLoader). Throws the loader's and the decoder's errors.
  static std::unique_ptr<Qwen3TextModel> load(const std::filesystem::path& folder);

  std::vector<int32_t> prepare(const ChatInput& input) override;
  // Greedy decoding only: the settings of writing assistance. Ends at an end token or after
  // `maxTokens` tokens; chunks never split a UTF-8 character.
  void generate(std::span<const int32_t> input, const GenerateParameters& parameters,
                const std::function<void(const GenerationEvent&)>& onEvent,
                std::stop_token stop) override;

  const ChatTokenizer& tokenizer() const { return *tokenizer_; }

 private:
  Qwen3TextModel(qwen3::Qwen3Decoder decoder, std::shared_ptr<const ChatTokenizer> tokenizer,
                 std::set<int32_t> endTokens);

  qwen3::Qwen3Decoder decoder_;
  std::shared_ptr<const ChatTokenizer> tokenizer_;
  std::set<int32_t> endTokens_;
};

}  // namespace orvallo
