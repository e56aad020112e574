// The tokenizer a text model runs with: encoding, decoding, lookups, the special tokens and
// the chat format.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "inference/writing/chat_format.h"
#include "platform/json.h"

namespace orvallo {

class ChatTokenizer {
 public:
  virtual ~ChatTokenizer() = default;
  virtual std::vector<int32_t> encode(std::string_view text, bool addSpecialTokens) const = 0;
  virtual std::string decode(std::span<const int32_t> ids, bool skipSpecialTokens) const = 0;
  virtual std::optional<int32_t> tokenToId(std::string_view token) const = 0;
  virtual std::optional<std::string> idToToken(int32_t id) const = 0;
  virtual std::optional<std::string> bosToken() const = 0;
  virtual std::optional<std::string> eosToken() const = 0;
  virtual std::optional<std::string> unknownToken() const = 0;
  // The chat rendered in the model's chat format with the generation prompt, as token ids.
  virtual std::vector<int32_t> applyChatTemplate(
      const std::vector<ChatMessage>& messages, const std::optional<Json>& tools,
      const std::optional<Json>& additionalContext) const = 0;
};

}  // namespace orvallo
