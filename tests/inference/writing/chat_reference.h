// The reference chats rendered by the model's own template (tests/data/qwen3-tokenizer).
#pragma once

#include <string>
#include <vector>

#include "inference/writing/chat_format.h"
#include "support/test_paths.h"

namespace orvallo::testing {

inline Json chatReferences() {
  return json::parse(readFile(dataPath("qwen3-tokenizer/chat-reference.json")));
}

inline std::vector<ChatMessage> referenceMessages(const Json& reference) {
  using Role = ChatMessage::Role;
  std::vector<ChatMessage> messages;
  for (const auto& m : reference["messages"]) {
    const auto role = m["role"].get<std::string>();
    messages.push_back({role == "system" ? Role::system
                        : role == "user" ? Role::user
                                         : Role::assistant,
                        m["content"].get<std::string>()});
  }
  return messages;
}

}  // namespace orvallo::testing
