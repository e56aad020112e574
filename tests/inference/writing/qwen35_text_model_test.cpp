// Writing assistance with the Qwen3.5 text model: its chat format against the model's Jinja
// template rendered by Jinja2, its tokenizer and end tokens, and a polish run end to end on a
// tiny generated model against the numpy reference's greedy answer.
#include <gtest/gtest.h>

#include "inference/engine/inference_engine.h"
#include "inference/tokenizer/tokenizer_error.h"
#include "inference/writing/local_tokenizer_loader.h"
#include "inference/writing/qwen3_text_model.h"
#include "inference/writing/text_policy.h"
#include "platform/errors.h"
#include "platform/memory.h"
#include "platform/text.h"
#include "support/test_paths.h"

namespace orvallo {
namespace {

using Role = ChatMessage::Role;
using testing::TempDir;
using testing::writeFile;

constexpr int32_t kEndOfText = 256;  // the fixture's "<|endoftext|>"
constexpr int32_t kImEnd = 258;      // and "<|im_end|>"

testing::CommandResult makeModel(const std::filesystem::path& folder,
                                 const std::vector<std::string>& options) {
  std::vector<std::string> argv{testing::python3(),
                                (testing::sourceDir() / "tests/fixtures/qwen35_model.py").string(),
                                folder.string(), "--tokenizer"};
  argv.insert(argv.end(), options.begin(), options.end());
  return testing::runCommand(argv);
}

// A tiny Qwen3.5 folder with its tokenizer files and chat template, made once.
class Qwen35Writing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const auto made = makeModel(folder(), {"--max-new", "1"});
    if (made.exitCode != 0) throw std::runtime_error(made.err);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::filesystem::path folder() { return dir_->path() / "model"; }
  static TempDir* dir_;
};
TempDir* Qwen35Writing::dir_ = nullptr;

struct Chat {
  const char* name;
  std::vector<ChatMessage> messages;
  Json context;
};

Json toJson(const Chat& chat) {
  Json messages = Json::array();
  for (const auto& m : chat.messages)
    messages.push_back({{"role", std::string(roleName(m.role))}, {"content", m.content}});
  return {{"messages", messages}, {"context", chat.context}};
}

// The chats of writing assistance and the template's other paths: contents with white space
// around them, reasoning kept only after the last user query, the thinking switch, and the
// chats the template refuses.
std::vector<Chat> chats() {
  const Json off{{"enable_thinking", false}};
  return {
      {"clean_mode", {{Role::system, "Fix it. /no_think"}, {Role::user, "  hello there \n"}}, off},
      {"punctuate_examples",
       {{Role::system, "Add punctuation.\n"},
        {Role::user, "can you send the agenda before lunch thank you"},
        {Role::assistant, "can you send the agenda before lunch? thank you."},
        {Role::user, "\t我想 check 下個 schedule"}},
       off},
      {"reasoning_after_the_last_query",
       {{Role::user, "q1"},
        {Role::assistant, "<think>\nold\n</think>\n\na1"},
        {Role::user, "q2"},
        {Role::assistant, "<think>\n  why  \n</think>\n\n a2 "}},
       off},
      {"no_system_message", {{Role::user, "only a user"}}, off},
      {"thinking_on", {{Role::user, "think"}}, {{"enable_thinking", true}}},
      {"thinking_not_given", {{Role::user, "default"}}, Json::object()},
      {"system_after_the_first_turn", {{Role::user, "a"}, {Role::system, "late"}}, off},
      {"no_user_query", {{Role::system, "s"}, {Role::assistant, "b"}}, off},
  };
}

// The shipped templates switch thinking two ways: the small models only think when asked
// ("enable_thinking is true"), the larger ones unless told not to ("… is false").
std::string largeModelTemplate(std::string text) {
  const std::string small =
      "{%- if enable_thinking is defined and enable_thinking is true %}\n"
      "        {{- '<think>\\n' }}\n"
      "    {%- else %}\n"
      "        {{- '<think>\\n\\n</think>\\n\\n' }}\n";
  const std::string large =
      "{%- if enable_thinking is defined and enable_thinking is false %}\n"
      "        {{- '<think>\\n\\n</think>\\n\\n' }}\n"
      "    {%- else %}\n"
      "        {{- '<think>\\n' }}\n";
  const auto at = text.find(small);
  if (at == std::string::npos) throw std::runtime_error("template without the thinking switch");
  return text.replace(at, small.size(), large);
}

TEST_F(Qwen35Writing, ChatFormatRendersWhatTheModelsTemplateRenders) {
  TempDir work;
  Json all = Json::array();
  for (const auto& c : chats()) all.push_back(toJson(c));
  writeFile(work / "chats.json", json::dump(all));
  const std::string small = testing::readFile(folder() / "chat_template.jinja");
  writeFile(work / "large.jinja", largeModelTemplate(small));

  for (const auto& [label, templatePath] : {std::pair{"small", folder() / "chat_template.jinja"},
                                            std::pair{"large", work / "large.jinja"}}) {
    SCOPED_TRACE(label);
    const auto rendered = testing::runCommand(
        {testing::python3(),
         (testing::sourceDir() / "tests/fixtures/render_chat_template.py").string(),
         templatePath.string(), (work / "chats.json").string()});
    ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
    const Json expected = json::parse(rendered.out);
    const ChatFormat format = ChatFormat::fromTemplate(testing::readFile(templatePath));
    EXPECT_EQ(format.kind, ChatFormat::Kind::qwen35);
    const auto cases = chats();
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].name);
      const ChatInput input{cases[i].messages, cases[i].context};
      if (expected[i].is_object()) {
        try {
          format.render(input);
          ADD_FAILURE() << "rendered a chat the template refuses";
        } catch (const TokenizerError& e) {
          EXPECT_EQ(e.kind(), TokenizerError::Kind::chatTemplate);
          EXPECT_EQ(e.detail(), expected[i]["error"].get<std::string>());
        }
      } else {
        EXPECT_EQ(format.render(input), expected[i].get<std::string>());
      }
    }
  }
}

TEST_F(Qwen35Writing, TokenizerUsesTheFoldersPatternAndChatFormat) {
  const auto tokenizer = LocalTokenizerLoader{}.load(folder());
  // The chat tokens are single ids; the rest of the chat is bytes and the fixture's words.
  const auto ids = tokenizer->applyChatTemplate({{Role::user, "hi"}}, std::nullopt,
                                                Json{{"enable_thinking", false}});
  EXPECT_EQ(tokenizer->decode(ids, false),
            "<|im_start|>user\nhi<|im_end|>\n<|im_start|>assistant\n<think>\n\n</think>\n\n");
  EXPECT_EQ(ids.front(), 257);
  // Qwen3.5's pattern keeps a combining mark with its letters, so "x" + U+0301 merges into
  // the fixture's one token for it; Qwen3's pattern would cut the mark off into its own piece.
  EXPECT_EQ(tokenizer->encode("box\xCC\x81", false), (std::vector<int32_t>{'b', 'o', 299}));
  EXPECT_EQ(tokenizer->decode(std::vector<int32_t>{299}, false), "x\xCC\x81");
}

TEST_F(Qwen35Writing, EitherEndTokenEndsTheAnswer) {
  auto model = Qwen3TextModel::load(folder());
  EXPECT_EQ(model->endTokens(), (std::set<int32_t>{kEndOfText, kImEnd}));
}

// The engine with the real backend on a Qwen3.5 folder: the answer is the numpy reference's
// greedy answer to the same chat ids, up to its end token, decoded and trimmed.
TEST(Qwen35WritingAssistance, PolishAnswersWhatTheReferenceModelAnswers) {
  TempDir models;
  const auto folder = models / "models/mlx-community/Qwen3.5-0.8B-MLX-4bit";
  ASSERT_EQ(makeModel(folder, {"--max-new", "1"}).exitCode, 0);
  writeFile(models / "qwen-qwen35-ready", "");

  const std::string text = "hello there";
  const auto tokenizer = LocalTokenizerLoader{}.load(folder);
  const std::vector<ChatMessage> chat = {
      {Role::system, text_policy::editorPrompt(WritingMode::clean, {}, text, SpeechProfile())},
      {Role::user, text}};
  const auto ids =
      tokenizer->applyChatTemplate(chat, std::nullopt, Json{{"enable_thinking", false}});
  std::string idList;
  for (int32_t id : ids) idList += (idList.empty() ? "" : ",") + std::to_string(id);
  TempDir reference;
  const auto made = testing::runCommand(
      {testing::python3(), (testing::sourceDir() / "tests/fixtures/qwen35_model.py").string(),
       (reference / "model").string(), "--prompt-ids", idList, "--stop-ids", "256,258", "--max-new",
       std::to_string(InferenceEngine::maxNewTokens(text))});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  auto greedy = json::parse(testing::readFile(reference / "model/reference.json"))["greedy"]
                    .get<std::vector<int32_t>>();
  if (!greedy.empty() && (greedy.back() == kEndOfText || greedy.back() == kImEnd))
    greedy.pop_back();
  const std::string expected = text_policy::stripThinking(tokenizer->decode(greedy, false));

  memory::setPhysicalMemoryOverride(16ull << 30);
  InferenceEngine engine(models.path(), ModelBackends::standard());
  const auto answer =
      engine.polish(text, WritingMode::clean, {}, TextModel::qwen35, SpeechProfile()).get();
  EXPECT_EQ(answer, expected);
  EXPECT_GT(greedy.size(), 3u) << "the tiny model should say something before it ends";
  EXPECT_EQ(engine.loadedModels().get().text, TextModel::qwen35);
  engine.unloadAll().get();
  memory::setPhysicalMemoryOverride(std::nullopt);
}

}  // namespace
}  // namespace orvallo
