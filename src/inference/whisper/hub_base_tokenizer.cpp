// The Whisper tokenizer's base: the model-hub tokenizer read from local files.
#include "inference/tokenizer/hub_tokenizer.h"
#include "inference/whisper/local_whisper_tokenizer.h"

namespace orvallo::whisper {

namespace {

class HubBaseTokenizer : public BaseTokenizer {
 public:
  explicit HubBaseTokenizer(tokenizer::HubTokenizer hub) : hub_(std::move(hub)) {}

  std::vector<int> encode(const std::string& text) const override { return hub_.encode(text); }
  std::string decode(std::span<const int> ids) const override { return hub_.decode(ids); }
  std::optional<int> tokenToId(const std::string& token) const override {
    return hub_.tokenToId(token);
  }
  std::optional<std::string> idToToken(int id) const override { return hub_.idToToken(id); }

 private:
  tokenizer::HubTokenizer hub_;
};

}  // namespace

std::shared_ptr<const BaseTokenizer> loadBaseTokenizer(const std::filesystem::path& folder) {
  return std::make_shared<HubBaseTokenizer>(tokenizer::HubTokenizer::load(folder));
}

}  // namespace orvallo::whisper
