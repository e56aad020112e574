// The chat messages of writing assistance and the Qwen3 chat format they are rendered in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace orvallo {

struct ChatMessage {
  enum class Role : uint8_t { system, user, assistant };
  Role role = Role::user;
  std::string content;

  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

// "system", "user", "assistant".
std::string_view roleName(ChatMessage::Role role);

// A chat with the additional template context, as the text model takes it.
struct ChatInput {
  std::vector<ChatMessage> messages;
  Json additionalContext = Json::object();  // e.g. {"enable_thinking": false}
};

// The Qwen3 chat template without tools: each turn "<|im_start|>{role}\n{content}<|im_end|>\n",
// assistant turns after the last user query with their reasoning section, then the generation
// prompt "<|im_start|>assistant\n", followed by an empty reasoning section when the context
// holds "enable_thinking": false.
std::string renderQwen3Chat(const ChatInput& input, bool addGenerationPrompt = true);

}  // namespace orvallo
