// The system's adapters around the Whisper engine: the local tokenizer and its checks, the
// tokenizer-loading step and the language probe.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "inference/whisper/offline_whisper_pipeline.h"
#include "inference/whisper/prompt_safe_text_decoder.h"
#include "platform/errors.h"
#include "scripted_whisper.h"

namespace orvallo::whisper {
namespace {

using namespace orvallo::whisper::testing;

using Scores = std::map<std::string, double>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Non-finite scores are dropped before normalising: NaN alone leaves an empty map, and an entry at
// +inf or -inf vanishes, leaving "fr" with probability 1. With scores 1000 and 999, exp(1000)
// overflows a double, yet "en" must come out as 1/(1+e^-1) ≈ 0.731. So the function copes with
// scores whose raw exponentials overflow.
TEST(SoftmaxOfFiniteScores, IgnoresScoresThatAreNotFinite) {
  EXPECT_EQ(softmaxOfFiniteScores({{"en", 2.0}, {"fr", 2.0}}), (Scores{{"en", 0.5}, {"fr", 0.5}}));
  EXPECT_TRUE(softmaxOfFiniteScores({}).empty());
  EXPECT_TRUE(softmaxOfFiniteScores({{"en", kNaN}}).empty());
  EXPECT_EQ(softmaxOfFiniteScores({{"en", -kInfinity}, {"fr", 0}}), (Scores{{"fr", 1.0}}));
  EXPECT_EQ(softmaxOfFiniteScores({{"en", kInfinity}, {"fr", 0}}), (Scores{{"fr", 1.0}}));
  const auto p = softmaxOfFiniteScores({{"en", 1000.0}, {"ja", 999.0}});
  EXPECT_NEAR(p.at("en"), 1 / (1 + std::exp(-1.0)), 1e-12);
  EXPECT_NEAR(p.at("en") + p.at("ja"), 1.0, 1e-12);
}

using Kind = WhisperError::Kind;
using Thrown = std::pair<Kind, std::string>;

// The kind and detail of the WhisperError that f throws; nullopt when it throws none.
std::optional<Thrown> errorOf(const std::function<void()>& f) {
  // Only WhisperError is caught, so any other exception still escapes and fails the calling test.
  try {
    f();
  } catch (const WhisperError& e) {
    return Thrown(e.kind(), e.detail());
  }
  return std::nullopt;
}

// specialTokenBegin shares the end token's id. Of the fake vocabulary, only kEn, kZh and kYue are
// reported as language tokens.
TEST(LocalWhisperTokenizer, FindsTheSpecialTokensAndLanguages) {
  const auto tok = fakeWhisperTokenizer();
  const SpecialTokens& s = tok->specialTokens();
  EXPECT_EQ(s.endToken, kEnd);
  EXPECT_EQ(s.englishToken, kEn);
  EXPECT_EQ(s.noSpeechToken, kNoSpeech);
  EXPECT_EQ(s.noTimestampsToken, kNoTimestamps);
  EXPECT_EQ(s.specialTokenBegin, kEnd);
  EXPECT_EQ(s.startOfPreviousToken, kStartOfPrev);
  EXPECT_EQ(s.startOfTranscriptToken, kSot);
  EXPECT_EQ(s.timeTokenBegin, kTime0);
  EXPECT_EQ(s.transcribeToken, kTranscribe);
  EXPECT_EQ(s.translateToken, kTranslate);
  EXPECT_EQ(s.whitespaceToken, kBlank);
  EXPECT_EQ(tok->allLanguageTokens(), (std::set<int>{kEn, kZh, kYue}));
}

// Adding "<|nocaptions|>" at id 40 makes it win over the fake vocabulary's "<|nospeech|>". With
// "<|nospeech|>" erased and no "<|nocaptions|>", construction throws, and the error detail names
// "<|nospeech|>".
TEST(LocalWhisperTokenizer, PrefersNoCaptionsAndFallsBackToNoSpeech) {
  auto base = std::make_shared<FakeBaseTokenizer>();
  base->vocab_[40] = "<|nocaptions|>";
  EXPECT_EQ(LocalWhisperTokenizer(base).specialTokens().noSpeechToken, 40);

  base = std::make_shared<FakeBaseTokenizer>();
  base->vocab_.erase(kNoSpeech);
  EXPECT_EQ(errorOf([&] { LocalWhisperTokenizer{base}; }),
            Thrown(Kind::tokenizerIncomplete, "<|nospeech|>"));
}

// Each pass erases one id from a fresh vocabulary and expects construction to throw with that
// token's text as detail. The ids skipped are not checked here: ordinary tokens below kEnd, the
// two optional languages, kStartOfLm, and kNoSpeech (covered by the fallback test).
TEST(LocalWhisperTokenizer, EveryRequiredTokenMustExistAndMapBackToItself) {
  for (const auto& [id, text] : FakeBaseTokenizer().vocab_) {
    if (id < kEnd || id == kZh || id == kYue || id == kStartOfLm || id == kNoSpeech) continue;
    auto base = std::make_shared<FakeBaseTokenizer>();
    base->vocab_.erase(id);
    EXPECT_EQ(errorOf([&] { LocalWhisperTokenizer{base}; }),
              Thrown(Kind::tokenizerIncomplete, text));
  }
  // "<|en|>" looked up to an id whose own text is different.
  auto base = std::make_shared<FakeBaseTokenizer>();
  // overrides_ changes only the text-to-id lookup. "<|en|>" now resolves to kHello, whose own text
  // differs, so the round-trip check rejects it.
  base->overrides_["<|en|>"] = kHello;
  EXPECT_EQ(errorOf([&] { LocalWhisperTokenizer{base}; }),
            Thrown(Kind::tokenizerIncomplete, "<|en|>"));
  // The same check guards every lookup.
  base = std::make_shared<FakeBaseTokenizer>();
  // Only the "<|zh|>" lookup is corrupted. It yields nullopt rather than the wrong id kEn, and zh
  // drops out of the language set. Construction still succeeds because zh is optional.
  base->overrides_["<|zh|>"] = kEn;
  const LocalWhisperTokenizer tok(base);
  EXPECT_EQ(tok.convertTokenToId("<|zh|>"), std::nullopt);
  EXPECT_EQ(tok.convertTokenToId("<|en|>"), kEn);
  EXPECT_EQ(tok.allLanguageTokens(), (std::set<int>{kEn, kYue}));
}

// A missing optional language is left out silently. A missing blank token does not throw; it falls
// back to id 220.
TEST(LocalWhisperTokenizer, MissingLanguagesAreSkippedAndBlankDefaultsTo220) {
  auto base = std::make_shared<FakeBaseTokenizer>();
  base->vocab_.erase(kYue);
  base->vocab_.erase(kBlank);
  const LocalWhisperTokenizer tok(base);
  EXPECT_EQ(tok.allLanguageTokens(), (std::set<int>{kEn, kZh}));
  EXPECT_EQ(tok.specialTokens().whitespaceToken, 220);
}

// Ids 4 and 5 together decode to "你", so they form one word. A word is closed only once its bytes
// complete a character.
TEST(LocalWhisperTokenizer, WordsWaitForCompleteCharacters) {
  const auto tok = fakeWhisperTokenizer();
  const std::vector<int> ids = {kHello, 4, 5, kWorld, 4};
  const WordTokens w = tok->splitToWordTokens(ids);
  // The last word is emitted even though its character is cut.
  EXPECT_EQ(w.words,
            (std::vector<std::string>{" hello", "你", " world", tok->decode(std::vector<int>{4})}));
  EXPECT_EQ(w.tokens, (std::vector<std::vector<int>>{{kHello}, {4, 5}, {kWorld}, {4}}));
}

// The probabilities are a softmax over the mapped language ids alone, while the returned sample
// still comes from the delegate. Entries at -inf drop out, and if every language is at -inf the
// map is empty. Before the first update the map is empty too.
TEST(LanguageProbabilitySampler, SoftmaxOverTheLanguageTokensOnly) {
  const std::map<int, std::string> codes = {{kEn, "en"}, {kYue, "yue"}};
  auto greedy = [] { return std::make_shared<GreedyTokenSampler>(0.0f, kEnd, DecodingOptions{}); };
  struct Case {
    float en, yue;
    std::map<std::string, double> expected;
  };
  const float minusInf = -std::numeric_limits<float>::infinity();
  for (const Case& c : {Case{2.0f, 2.0f, {{"en", 0.5}, {"yue", 0.5}}},
                        Case{2.0f, minusInf, {{"en", 1.0}}}, Case{minusInf, minusInf, {}}}) {
    LanguageProbabilitySampler sampler(codes, greedy());
    EXPECT_TRUE(sampler.probabilities().empty());
    std::vector<float> logits = flat();
    logits[kEn] = c.en;
    logits[kYue] = c.yue;
    logits[kHello] = 9.0f;  // not a language: ignored here, still the delegate's pick
    const SamplingResult r = sampler.update({kSot}, Logits(logits), {0.0f});
    // The delegate is greedy at temperature 0, so the 9.0 logit of kHello decides the pick
    // whatever the language scores are.
    EXPECT_EQ(r.tokens.back(), kHello);
    ASSERT_EQ(sampler.probabilities().size(), c.expected.size());
    for (const auto& [code, p] : c.expected) {
      EXPECT_NEAR(sampler.probabilities().at(code), p, 1e-12) << code;
    }
  }
  // An id past the end of the logits gets no entry.
  LanguageProbabilitySampler sampler({{kEn, "en"}, {kVocab + 5, "xx"}}, greedy());
  sampler.update({kSot}, Logits(flat()), {0.0f});
  EXPECT_EQ(sampler.probabilities(), (std::map<std::string, double>{{"en", 1.0}}));
}

// The scripted network answers with language-shaped logits only for the row fed exactly {kSot}: en
// and yue tie at 2.0, zh is at -inf, and kHello at 7.0 is the greedy pick. Every other row is
// flat. The expected 0.5/0.5 split follows from this.
struct ProbeRig {
  std::shared_ptr<ScriptedNetwork> network;
  std::shared_ptr<StubEncoder> encoder = std::make_shared<StubEncoder>();
  std::unique_ptr<OfflineWhisperPipeline> pipeline;

  explicit ProbeRig(bool withTokenizer = true) {
    network = std::make_shared<ScriptedNetwork>([](const std::vector<int>& fed) {
      std::vector<float> l = flat();
      if (fed == std::vector<int>{kSot}) {
        l[kEn] = 2.0f;
        l[kYue] = 2.0f;
        l[kZh] = -std::numeric_limits<float>::infinity();
        l[kHello] = 7.0f;
      }
      return l;
    });
    WhisperPipelineConfig config;
    // With load off, create does not look for a tokenizer folder; the default load path throws
    // tokenizerMissing when none is set.
    config.load = false;
    config.textDecoder = std::make_shared<PromptSafeTextDecoder>(std::make_unique<TextDecoder>());
    config.audioEncoder = encoder;
    config.decoderNetwork = network;
    pipeline = OfflineWhisperPipeline::create(config);
    // Returning here leaves the pipeline with neither a tokenizer nor loaded models, which is the
    // notReady case below.
    if (!withTokenizer) return;
    auto tok = fakeWhisperTokenizer();
    pipeline->setTokenizer(tok);
    // The pipeline's setTokenizer does not reach the text decoder (the last test shows it staying
    // null), so both are set.
    pipeline->textDecoder().setTokenizer(tok);
    pipeline->loadModels();
  }
};

TEST(LanguageProbe, ReturnsTheLanguageSoftmaxOfTheDetectionStep) {
  ProbeRig rig;
  // 6 s at 16 kHz is 96000 samples; padded to 30 s it yields 3000 frames, i.e. 100 frames per
  // second of audio.
  const std::vector<float> window(16000 * 6, 0.05f);
  const auto p = rig.pipeline->languageProbabilities(window);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_NEAR(p.at("en"), 0.5, 1e-12);
  EXPECT_NEAR(p.at("yue"), 0.5, 1e-12);
  // The 6 s window was padded to the 30 s window before the spectrogram.
  EXPECT_EQ(rig.encoder->lastFrames, 3000);
  // One append means the probe feeds only the detection row {kSot} and samples nothing after it.
  EXPECT_EQ(rig.network->appends.size(), 1u);
  // The probe changes nothing: it can run again with the same answer.
  EXPECT_EQ(rig.pipeline->languageProbabilities(window), p);
}

// The failures are separated by kind. Without a tokenizer the call throws notReady with an empty
// detail. After unloadModels it throws detectionUnavailable, and its detail is not checked. With
// stop already requested it throws Cancelled before the encoder runs at all.
TEST(LanguageProbe, FailsClearlyWithoutTokenizerOrModelsAndStopsWhenCancelled) {
  const std::vector<float> window(16000, 0.05f);
  {
    ProbeRig rig(/*withTokenizer=*/false);
    EXPECT_EQ(errorOf([&] { rig.pipeline->languageProbabilities(window); }),
              Thrown(Kind::notReady, ""));
  }
  {
    ProbeRig rig;
    rig.pipeline->unloadModels();
    const auto thrown = errorOf([&] { rig.pipeline->languageProbabilities(window); });
    ASSERT_TRUE(thrown.has_value());
    EXPECT_EQ(thrown->first, Kind::detectionUnavailable);
  }
  {
    ProbeRig rig;
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(rig.pipeline->languageProbabilities(window, stop.get_token()), Cancelled);
    EXPECT_EQ(rig.encoder->calls, 0);
  }
}

// The default config has no tokenizer already set and no folder to read, so create fails with
// tokenizerMissing.
TEST(OfflineWhisperPipeline, TokenizerComesOnlyFromTheLocalFolder) {
  WhisperPipelineConfig config;
  config.audioEncoder = std::make_shared<StubEncoder>();
  config.decoderNetwork =
      std::make_shared<ScriptedNetwork>([](const std::vector<int>&) { return flat(); });
  EXPECT_EQ(errorOf([&] { OfflineWhisperPipeline::create(config); }),
            Thrown(Kind::tokenizerMissing, ""));

  // A pipeline that already has a tokenizer keeps it and never reads the folder.
  config.load = false;
  // The folder does not exist, so any read of it would fail; keeping the set tokenizer proves
  // loadTokenizer skipped the read.
  config.tokenizerFolder = "/nonexistent/tokenizer";
  auto pipeline = OfflineWhisperPipeline::create(config);
  auto tok = fakeWhisperTokenizer();
  pipeline->setTokenizer(tok);
  pipeline->loadModels();
  pipeline->loadTokenizer();
  EXPECT_EQ(pipeline->tokenizer(), tok);
  // Neither loadModels nor loadTokenizer hands the tokenizer to the text decoder, which also stays
  // non-multilingual.
  EXPECT_EQ(pipeline->textDecoder().tokenizer(), nullptr);
  EXPECT_FALSE(pipeline->textDecoder().isModelMultilingual());
}

}  // namespace
}  // namespace orvallo::whisper
