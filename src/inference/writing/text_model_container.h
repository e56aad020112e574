// A loaded writing-assistance model as the engine drives it: a chat is prepared into input
// tokens, then generation streams events until it ends.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "inference/writing/chat_format.h"

namespace orvallo {

// Generation settings by role. Writing assistance decodes greedily; the other fields say what
// is switched off.
struct GenerateParameters {
  int maxTokens = 256;
  float temperature = 0;
  float topP = 1;
  int topK = 0;    // off
  float minP = 0;  // off
  std::optional<uint64_t> seed;
  std::optional<float> repetitionPenalty;
  int repetitionContextSize = 20;
  std::optional<float> presencePenalty;
  int presenceContextSize = 20;
  std::optional<float> frequencyPenalty;
  int frequencyContextSize = 20;
  std::optional<int> maxKVSize;
  std::optional<int> kvBits;
  int kvGroupSize = 64;
  int quantizedKVStart = 0;
  int prefillStepSize = 512;
};

// One event of the generation stream: a piece of text (never a part of a UTF-8 character),
// the closing information, or a tool call (which writing assistance ignores).
struct GenerationEvent {
  enum class Kind : uint8_t { chunk, info, toolCall };
  Kind kind = Kind::chunk;
  std::string text;             // the chunk's text; empty for the other kinds
  int64_t promptTokens = 0;     // info: tokens of the prepared input
  int64_t generatedTokens = 0;  // info: tokens generated
};

class TextModelContainer {
 public:
  virtual ~TextModelContainer() = default;

  // The chat rendered with the model's chat format and turned into input tokens.
  virtual std::vector<int32_t> prepare(const ChatInput& input) = 0;

  // Generates from prepared input and hands every event to `onEvent` as it is made; an
  // exception from `onEvent` ends the generation and is passed on.
  virtual void generate(std::span<const int32_t> input, const GenerateParameters& parameters,
                        const std::function<void(const GenerationEvent&)>& onEvent,
                        std::stop_token stop) = 0;
};

}  // namespace orvallo
