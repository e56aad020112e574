#include "inference/writing/chat_format.h"

#include <cstddef>
#include <optional>

namespace orvallo {
namespace {

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}
bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string_view stripLeadingNewlines(std::string_view s) {
  while (!s.empty() && s.front() == '\n') s.remove_prefix(1);
  return s;
}
std::string_view stripTrailingNewlines(std::string_view s) {
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return s;
}

// An assistant turn written with its reasoning inline ("<think>…</think>answer") is split the
// way the template splits it: the answer follows the last "</think>", the reasoning is what
// precedes the first one, after its last "<think>".
struct AssistantParts {
  std::string_view content;
  std::string_view reasoning;
};

AssistantParts splitReasoning(std::string_view message) {
  constexpr std::string_view close = "</think>";
  constexpr std::string_view open = "<think>";
  const size_t first = message.find(close);
  if (first == std::string_view::npos) return {message, {}};
  const size_t last = message.rfind(close);
  std::string_view before = stripTrailingNewlines(message.substr(0, first));
  const size_t opening = before.rfind(open);
  if (opening != std::string_view::npos) before = before.substr(opening + open.size());
  return {stripLeadingNewlines(message.substr(last + close.size())), stripLeadingNewlines(before)};
}

bool isToolResponse(std::string_view content) {
  return startsWith(content, "<tool_response>") && endsWith(content, "</tool_response>");
}

}  // namespace

std::string_view roleName(ChatMessage::Role role) {
  switch (role) {
    case ChatMessage::Role::system:
      return "system";
    case ChatMessage::Role::user:
      return "user";
    case ChatMessage::Role::assistant:
      return "assistant";
  }
  return "user";
}

std::string renderQwen3Chat(const ChatInput& input, bool addGenerationPrompt) {
  using Role = ChatMessage::Role;
  const auto& messages = input.messages;
  std::string out;
  auto turn = [&out](std::string_view role, std::string_view content) {
    out.append("<|im_start|>").append(role).append("\n").append(content).append("<|im_end|>\n");
  };

  // The index of the last real user query; assistant turns after it keep their reasoning.
  std::optional<size_t> lastQuery;
  for (size_t i = messages.size(); i-- > 0;) {
    if (messages[i].role == Role::user && !isToolResponse(messages[i].content)) {
      lastQuery = i;
      break;
    }
  }
  const size_t lastQueryIndex = lastQuery.value_or(messages.empty() ? 0 : messages.size() - 1);

  for (size_t i = 0; i < messages.size(); ++i) {
    const ChatMessage& m = messages[i];
    switch (m.role) {
      case Role::system:
      case Role::user:
        turn(roleName(m.role), m.content);
        break;
      case Role::assistant: {
        const AssistantParts parts = splitReasoning(m.content);
        out.append("<|im_start|>assistant\n");
        const bool last = i + 1 == messages.size();
        if (i > lastQueryIndex && (last || !parts.reasoning.empty())) {
          out.append("<think>\n")
              .append(stripTrailingNewlines(stripLeadingNewlines(parts.reasoning)))
              .append("\n</think>\n\n")
              .append(stripLeadingNewlines(parts.content));
        } else {
          out.append(parts.content);
        }
        out.append("<|im_end|>\n");
        break;
      }
    }
  }

  if (addGenerationPrompt) {
    out.append("<|im_start|>assistant\n");
    const auto thinking = input.additionalContext.find("enable_thinking");
    if (thinking != input.additionalContext.end() && thinking->is_boolean() &&
        !thinking->get<bool>()) {
      out.append("<think>\n\n</think>\n\n");
    }
  }
  return out;
}

}  // namespace orvallo
