#include "inference/writing/chat_format.h"

#include <gtest/gtest.h>

#include "chat_reference.h"

namespace orvallo {
namespace {

using Role = ChatMessage::Role;

// The model's own template, rendered by Jinja with thinking off, is the reference.
TEST(ChatFormat, RendersTheReferenceChatsExactly) {
  const Json references = testing::chatReferences();
  ASSERT_FALSE(references.empty());
  for (const auto& reference : references) {
    SCOPED_TRACE(reference["name"].get<std::string>());
    ChatInput input{testing::referenceMessages(reference), {{"enable_thinking", false}}};
    EXPECT_EQ(renderQwen3Chat(input), reference["rendered"].get<std::string>());
  }
}

TEST(ChatFormat, ThinkingSectionOnlyWhenThinkingIsSwitchedOff) {
  const std::vector<ChatMessage> chat = {{Role::user, "hi"}};
  const std::string turn = "<|im_start|>user\nhi<|im_end|>\n<|im_start|>assistant\n";
  EXPECT_EQ(renderQwen3Chat({chat, Json::object()}), turn);
  EXPECT_EQ(renderQwen3Chat({chat, {{"enable_thinking", true}}}), turn);
  // Only a Boolean false switches thinking off, as in the template's "is false" test.
  EXPECT_EQ(renderQwen3Chat({chat, {{"enable_thinking", 0}}}), turn);
  EXPECT_EQ(renderQwen3Chat({chat, {{"enable_thinking", false}}}),
            turn + "<think>\n\n</think>\n\n");
  EXPECT_EQ(renderQwen3Chat({chat, {{"enable_thinking", false}}}, false),
            "<|im_start|>user\nhi<|im_end|>\n");
}

// An assistant answer written with its reasoning keeps only the answer before the last user
// query, and keeps the reasoning section after it.
TEST(ChatFormat, AssistantReasoningFollowsTheTemplate) {
  const std::vector<ChatMessage> chat = {{Role::user, "a"},
                                         {Role::assistant, "<think>\nwhy\n</think>\n\nanswer"},
                                         {Role::user, "b"},
                                         {Role::assistant, "<think>plan</think>done"}};
  EXPECT_EQ(renderQwen3Chat({chat, Json::object()}, false),
            "<|im_start|>user\na<|im_end|>\n"
            "<|im_start|>assistant\nanswer<|im_end|>\n"
            "<|im_start|>user\nb<|im_end|>\n"
            "<|im_start|>assistant\n<think>\nplan\n</think>\n\ndone<|im_end|>\n");
}

}  // namespace
}  // namespace orvallo
