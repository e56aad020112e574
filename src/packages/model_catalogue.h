// Which model-hub repositories, and which files in them, make up each model.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/speech_model.h"
#include "model/text_model.h"

namespace orvallo {

// One repository of a download plan and the shell-style patterns of its files ("*" also
// matches "/").
struct PlanEntry {
  std::string repository;
  std::vector<std::string> patterns;
  friend bool operator==(const PlanEntry&, const PlanEntry&) = default;
};

// The repository that holds the speech model's weights.
std::string_view speechModelRepository(SpeechModel model);
std::vector<std::string> speechModelPatterns(SpeechModel model);
// The files taken from the speech model's tokenizer repository (tokenizerRepository()).
std::vector<std::string> tokenizerPatterns(SpeechModel model);
// The files taken from a text model's repository.
std::vector<std::string> textModelPatterns(TextModel model);

// The speech model's repository, its tokenizer repository, then the text model's; an
// absent model adds nothing. A repository named twice is listed once, with the patterns of
// both, so that its files come from one commit.
std::vector<PlanEntry> downloadPlan(std::optional<SpeechModel> speech,
                                    std::optional<TextModel> text);

}  // namespace orvallo
