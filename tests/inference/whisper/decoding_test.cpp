// Decoding rules of the Whisper engine, on a decoder network whose logits the tests script.
#include <cmath>
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "inference/whisper/decoding_settings.h"
#include "inference/whisper/prompt_safe_text_decoder.h"
#include "inference/whisper/token_samplers.h"
#include "platform/errors.h"
#include "scripted_whisper.h"

namespace orvallo::whisper {
namespace {

using namespace orvallo::whisper::testing;

// Records the temperature of every decoding attempt and the prompt it started from.
class RecordingDecoder : public PromptSafeTextDecoder {
 public:
  // The records are appended before delegating, so they hold one entry per attempt in call order,
  // including attempts that are later rejected.
  RecordingDecoder() : PromptSafeTextDecoder(std::make_unique<TextDecoder>()) {}

  DecodingResult decodeText(const EncoderOutputPtr& encoderOutput, DecodingInputs& inputs,
                            std::shared_ptr<TokenSampler> sampler, const DecodingOptions& options,
                            std::stop_token stop) override {
    // Only greedy samplers record a temperature, so temperatures can be shorter than prompts when
    // another sampler kind is passed.
    if (auto* greedy = dynamic_cast<GreedyTokenSampler*>(sampler.get())) {
      temperatures.push_back(greedy->temperature());
    }
    prompts.push_back(inputs.initialPrompt);
    // An attempt with no language set is recorded as an empty string.
    languages.push_back(options.language.value_or(""));
    return PromptSafeTextDecoder::decodeText(encoderOutput, inputs, std::move(sampler), options,
                                             std::move(stop));
  }

  std::vector<float> temperatures;
  std::vector<std::vector<int>> prompts;
  std::vector<std::string> languages;
};

struct Rig {
  std::shared_ptr<ScriptedNetwork> network;
  std::shared_ptr<StubEncoder> encoder = std::make_shared<StubEncoder>();
  std::shared_ptr<RecordingDecoder> decoder = std::make_shared<RecordingDecoder>();
  std::unique_ptr<WhisperPipeline> pipeline;

  // The default config is used. The tokenizer is set before setup, and the decoder is marked
  // multilingual afterwards, which puts the language token into each prompt.
  explicit Rig(Script script) : network(std::make_shared<ScriptedNetwork>(std::move(script))) {
    WhisperPipelineConfig config;
    config.textDecoder = decoder;
    config.audioEncoder = encoder;
    config.decoderNetwork = network;
    pipeline = std::make_unique<WhisperPipeline>(config);
    pipeline->setTokenizer(fakeWhisperTokenizer());
    pipeline->setup();
    decoder->setModelMultilingual(true);
  }

  // 3 s at 16 kHz is 48000 samples, short enough for a single window, hence exactly one result.
  TranscriptionResult transcribe(const DecodingOptions& options, size_t samples = 16000 * 3) {
    const std::vector<float> audio(samples, 0.01f);
    auto results = pipeline->transcribe(audio, options);
    EXPECT_EQ(results.size(), 1u);
    return results.at(0);
  }
};

// Tokens sampled so far: what was fed after the prompt's last token (<|notimestamps|>).
size_t sampledCount(const std::vector<int>& fed) {
  // Searching from the back finds the last <|notimestamps|>, so the prompt's own tokens never
  // count. For fed = {sot, en, transcribe, notimestamps, hello}, the result is 1. A row with no
  // <|notimestamps|> yet, such as the detection row {kSot}, counts as 0.
  const auto it = std::find(fed.rbegin(), fed.rend(), kNoTimestamps);
  return it == fed.rend() ? 0 : static_cast<size_t>(it - fed.rbegin());
}

// The three scores the fallback looks at, each pushed over its threshold by a script.
TEST(WhisperDecoding, EachThresholdTriggersTheTemperatureFallback) {
  struct Case {
    const char* name;
    Script script;
    std::vector<float> temperatures;
    std::string text;
  };
  const Script confident = [](const std::vector<int>& fed) {
    // Preferring kEn on the start-of-transcript row keeps the no-speech score low, so the silence
    // rule cannot end the attempt.
    if (fed.back() == kSot) return prefer(kEn);  // the no-speech row: speech
    return sampledCount(fed) < 2 ? prefer(sampledCount(fed) == 0 ? kHello : kWorld) : prefer(kEnd);
  };
  const Script repetitive = [](const std::vector<int>& fed) {
    // Forty repeats of one token compress far better than varied text, pushing the compression
    // ratio over its threshold.
    return sampledCount(fed) < 40 ? prefer(kHello) : prefer(kEnd);
  };
  const Script unsure = [](const std::vector<int>& fed) {
    // Five flat rows give every sampled token a low log-probability, dragging the average under
    // its threshold.
    return sampledCount(fed) < 5 ? flat() : prefer(kEnd);
  };
  const Script hesitantStart = [](const std::vector<int>& fed) {
    if (sampledCount(fed) == 0) {
      auto l = flat();
      l[kHello] = 1.0f;  // most likely, yet far below the first-token threshold
      return l;
    }
    return sampledCount(fed) < 8 ? prefer(kWorld) : prefer(kEnd);
  };
  // Each failing case expects exactly three attempts, at 0.0, 0.2 and 0.4, then no more. Only the
  // confident case has its text checked, because the others end on a rejected attempt.
  const std::vector<Case> cases = {
      {"confident", confident, {0.0f}, "hello world"},
      {"compression ratio", repetitive, {0.0f, 0.2f, 0.4f}, ""},
      {"average log-probability", unsure, {0.0f, 0.2f, 0.4f}, ""},
      {"first-token log-probability", hesitantStart, {0.0f, 0.2f, 0.4f}, ""},
  };
  for (const Case& c : cases) {
    Rig rig(c.script);
    const TranscriptionResult r = rig.transcribe(transcriptionOptions("en", {}));
    ASSERT_EQ(rig.decoder->temperatures.size(), c.temperatures.size()) << c.name;
    for (size_t i = 0; i < c.temperatures.size(); ++i) {
      EXPECT_NEAR(rig.decoder->temperatures[i], c.temperatures[i], 1e-6) << c.name;
    }
    if (c.text.empty()) continue;
    EXPECT_EQ(r.text, c.text) << c.name;
  }
}

// The rule is shown from both sides. A dominant no-speech score plus unsure text stops the
// fallback after the first attempt and yields an empty window. With confident text, the same
// no-speech score does not drop the window. Four hellos are sampled at steps 0 to 3, and the end
// comes at step 4.
TEST(WhisperDecoding, LikelySilenceStopsFallbackAndDropsAnUnsureWindow) {
  // The no-speech token dominates the start-of-transcript row.
  const auto silenceThen = [](bool confidentText) {
    return Script([confidentText](const std::vector<int>& fed) {
      if (fed.back() == kSot) return prefer(kNoSpeech);
      // A confident first token keeps the first-token rule out of the way.
      if (sampledCount(fed) == 0) return prefer(kHello);
      if (sampledCount(fed) >= 4) return prefer(kEnd);
      return confidentText ? prefer(kHello) : flat();
    });
  };
  {
    Rig rig(silenceThen(false));
    const TranscriptionResult r = rig.transcribe(transcriptionOptions("en", {}));
    EXPECT_EQ(rig.decoder->temperatures.size(), 1u) << "silence needs no fallback";
    EXPECT_EQ(r.text, "");
    EXPECT_TRUE(r.tokens.empty());
  }
  {
    Rig rig(silenceThen(true));
    const TranscriptionResult r = rig.transcribe(transcriptionOptions("en", {}));
    EXPECT_EQ(r.text, "hello hello hello hello")
        << "confident text is kept despite the no-speech score";
  }
}

// At the first step, blank (30) and end (29) are masked, so kHello (28) wins. At the second step
// blank is allowed and wins. The end token sampled afterwards does not appear in the result's
// tokens.
TEST(WhisperDecoding, SuppressBlankMasksBlankAndEndOfTextAtTheFirstStepOnly) {
  const Script script = [](const std::vector<int>& fed) {
    std::vector<float> l = flat();
    if (sampledCount(fed) == 0) {
      l[kBlank] = 30.0f;
      l[kEnd] = 29.0f;
      l[kHello] = 28.0f;
    } else if (sampledCount(fed) == 1) {
      l[kBlank] = 30.0f;  // a blank later on stays allowed
    } else {
      l[kEnd] = 30.0f;
    }
    return l;
  };
  {
    Rig rig(script);
    EXPECT_EQ(rig.transcribe(transcriptionOptions("en", {})).tokens,
              (std::vector<int>{kHello, kBlank}));
  }
  {
    Rig rig(script);
    DecodingOptions options = transcriptionOptions("en", {});
    options.suppressBlank = false;
    // The log-probability threshold is cleared so that check plays no part once blank is allowed
    // first.
    options.logProbThreshold.reset();
    EXPECT_EQ(rig.transcribe(options).tokens, (std::vector<int>{kBlank, kBlank}));
  }
}

// From the prompt {hello, sot, dot, hello} the special kSot is dropped. The remainder sits between
// <|startofprev|> and the start-of-transcript sequence with the forced language zh.
TEST(WhisperDecoding, PromptGoesAfterStartOfPreviousAndBeforeTheTranscriptSequence) {
  Rig rig([](const std::vector<int>& fed) {
    return sampledCount(fed) == 0 ? prefer(kWorld) : prefer(kEnd);
  });
  // Special tokens never enter the prompt.
  const TranscriptionResult r =
      rig.transcribe(transcriptionOptions("zh", {kHello, kSot, kDot, kHello}));
  const std::vector<int> expected = {kStartOfPrev, kHello, kDot,        kHello,
                                     kSot,         kZh,    kTranscribe, kNoTimestamps};
  ASSERT_EQ(rig.decoder->prompts.size(), 1u);
  EXPECT_EQ(rig.decoder->prompts[0], expected);
  // The whole prompt runs as one batch from position 0; the prompt is not part of the text.
  EXPECT_EQ(rig.network->appends.at(0), (std::pair<int, std::vector<int>>{0, expected}));
  // The result text holds only the sampled kWorld; neither the previous-context tokens nor the
  // sequence tokens appear.
  EXPECT_EQ(r.text, "world");

  // Without prompt tokens there is no <|startofprev|>.
  Rig plain([](const std::vector<int>&) { return prefer(kEnd); });
  plain.transcribe(transcriptionOptions("en", {}));
  EXPECT_EQ(plain.decoder->prompts.at(0),
            (std::vector<int>{kSot, kEn, kTranscribe, kNoTimestamps}));
}

// maxPositions 20 leaves 20/2 − 1 = 9 previous-context tokens. Those are the last 9 of the 30, so
// the final kDot lands at index 9, right after <|startofprev|>, followed by the four sequence
// tokens.
TEST(WhisperDecoding, LongPromptsKeepTheirMostRecentHalfContext) {
  auto tok = fakeWhisperTokenizer();
  TextDecoder decoder;
  decoder.setTokenizer(tok);
  decoder.setModelMultilingual(true);
  decoder.loadModel(std::make_shared<ScriptedNetwork>(
      [](const std::vector<int>&) { return prefer(kEnd); }, /*maxPositions=*/20));
  DecodingOptions options = transcriptionOptions("en", {});
  std::vector<int> prompt(30, kHello);
  prompt.back() = kDot;
  options.promptTokens = prompt;
  DecodingInputs inputs = decoder.prepareDecoderInputs({kSot});
  decoder.prefillDecoderInputs(inputs, options);
  ASSERT_EQ(inputs.initialPrompt.size(), 1u + 9u + 4u);  // 20 / 2 − 1 prompt tokens
  EXPECT_EQ(inputs.initialPrompt[0], kStartOfPrev);
  EXPECT_EQ(inputs.initialPrompt[9], kDot);
}

// Without a forced language, the first append is {kSot} alone at position 0, which is the
// detection step. kHello at 50 is masked there, so kYue at 10 beats kZh at 9 and enters the
// prompt. With "zh" forced, no append of {kSot} alone at position 0 occurs.
TEST(WhisperDecoding, ForcedLanguageSkipsDetectionAndDetectedLanguageEntersThePrompt) {
  const Script script = [](const std::vector<int>& fed) {
    if (fed.size() == 1 && fed[0] == kSot) {
      std::vector<float> l = flat();
      l[kHello] = 50.0f;  // not a language token: detection must mask it
      l[kYue] = 10.0f;
      l[kZh] = 9.0f;
      return l;
    }
    return sampledCount(fed) == 0 ? prefer(kHello) : prefer(kEnd);
  };
  {
    Rig rig(script);
    const TranscriptionResult r = rig.transcribe(transcriptionOptions(std::nullopt, {}));
    EXPECT_EQ(rig.network->appends.at(0), (std::pair<int, std::vector<int>>{0, {kSot}}));
    EXPECT_EQ(rig.decoder->prompts.at(0),
              (std::vector<int>{kSot, kYue, kTranscribe, kNoTimestamps}));
    EXPECT_EQ(r.language, "yue");
  }
  {
    Rig rig(script);
    const TranscriptionResult r = rig.transcribe(transcriptionOptions("zh", {}));
    for (const auto& [position, tokens] : rig.network->appends) {
      EXPECT_FALSE(position == 0 && tokens == std::vector<int>{kSot}) << "no detection step";
    }
    EXPECT_EQ(rig.decoder->prompts.at(0),
              (std::vector<int>{kSot, kZh, kTranscribe, kNoTimestamps}));
    EXPECT_EQ(r.language, "zh");
  }
}

// A sampler that remembers what it was asked.
class CountingSampler : public GreedyTokenSampler {
 public:
  // A temperature-0 greedy sampler ending on kEnd, recording every token sequence it is asked to
  // extend.
  CountingSampler() : GreedyTokenSampler(0.0f, kEnd, DecodingOptions{}) {}
  SamplingResult update(const std::vector<int>& tokens, const Logits& logits,
                        const std::vector<float>& logProbs) override {
    seen.push_back(tokens);
    return GreedyTokenSampler::update(tokens, logits, logProbs);
  }
  std::vector<std::vector<int>> seen;
};

// The prompt is 8 tokens: <|startofprev|>, the three prompt tokens and the four sequence tokens.
// Only the three sampled steps (world, world, end) compute logits. The result's tokens start at
// kSot and leave out the previous context.
TEST(WhisperDecoding, PrefillPlaceholdersAreReplacedByThePromptAndLogitsAreNotComputed) {
  auto network = std::make_shared<ScriptedNetwork>([](const std::vector<int>& fed) {
    return sampledCount(fed) < 2 ? prefer(kWorld) : prefer(kEnd);
  });
  PromptSafeTextDecoder decoder(std::make_unique<TextDecoder>());
  decoder.setTokenizer(fakeWhisperTokenizer());
  decoder.setModelMultilingual(true);
  decoder.loadModel(network);
  DecodingOptions options = transcriptionOptions("en", {kHello, kDot, kHello});
  options.noSpeechThreshold.reset();  // keep the no-speech row out of the logits count
  DecodingInputs inputs = decoder.prepareDecoderInputs({kSot});
  decoder.prefillDecoderInputs(inputs, options);
  const std::vector<int> prompt = inputs.initialPrompt;
  ASSERT_EQ(prompt.size(), 8u);

  auto counting = std::make_shared<CountingSampler>();
  // A default-constructed encoder output suffices here because the scripted network ignores it.
  const DecodingResult r =
      decoder.decodeText(std::make_shared<EncoderOutput>(), inputs, counting, options, {});
  // The wrapped sampler first sees exactly the prompt: no placeholder 0 survived.
  ASSERT_FALSE(counting->seen.empty());
  EXPECT_EQ(counting->seen.front(), prompt);
  EXPECT_EQ(r.tokens,
            (std::vector<int>{kSot, kEn, kTranscribe, kNoTimestamps, kWorld, kWorld, kEnd}));
  // Unlike the pipeline's result text in the test above, this decoder-level text keeps its leading
  // space.
  EXPECT_EQ(r.text, " world world");
  EXPECT_EQ(network->logitRows, 3) << "prompt steps must not compute logits";
}

// Per the cases, forced steps are prompt length − 1 − cache length, floored at 0. For example, 50
// − 1 − 3 = 46, 1 − 1 − 0 = 0, and 50 − 1 − 70 gives 0.
TEST(WhisperDecoding, ForcedStepsCountThePromptMinusItsLastTokenAndTheCache) {
  // PromptSafeTextDecoder hands its base a PrefillSampler; a stub base reports forcedSteps.
  struct Probe : TextDecoder {
    int forced = -1;
    DecodingResult decodeText(const EncoderOutputPtr&, DecodingInputs&,
                              std::shared_ptr<TokenSampler> sampler, const DecodingOptions&,
                              std::stop_token) override {
      // A reference dynamic_cast throws std::bad_cast if the base is handed anything other than a
      // PrefillSampler.
      forced = dynamic_cast<PrefillSampler&>(*sampler).forcedSteps();
      return {};
    }
  };
  struct Case {
    int promptLength, cacheLength, forced;
  };
  for (const Case c : {Case{1, 0, 0}, Case{50, 0, 49}, Case{50, 3, 46}, Case{50, 70, 0}}) {
    auto base = std::make_unique<Probe>();
    Probe* probe = base.get();
    PromptSafeTextDecoder decoder(std::move(base));
    DecodingInputs inputs;
    inputs.initialPrompt.assign(static_cast<size_t>(c.promptLength), kHello);
    inputs.cacheLength = c.cacheLength;
    decoder.decodeText(nullptr, inputs, std::make_shared<CountingSampler>(), {}, {});
    EXPECT_EQ(probe->forced, c.forced) << c.promptLength << "/" << c.cacheLength;
  }
}

// For each of the 49 forced steps, update appends a placeholder 0 with log-prob 0 and reports not
// completed. It never reads the logits, because reading them fails the test. So 50 input tokens
// become 51. The delegate is first consulted on step 50, whose kEnd completes the sequence.
TEST(WhisperDecoding, PrefillSamplerAnswersItsStepsThenDelegates) {
  auto counting = std::make_shared<CountingSampler>();
  PrefillSampler sampler(std::make_shared<CPUSampler>(counting), 49);
  std::vector<int> tokens(50, kHello);
  std::vector<float> logProbs(50, -0.5f);
  const Logits untouchable(kVocab, [](std::span<float>) { FAIL() << "logits read"; });
  for (int step = 0; step < 49; ++step) {
    const SamplingResult r = sampler.update(tokens, untouchable, logProbs);
    ASSERT_EQ(r.tokens.size(), 51u);
    EXPECT_EQ(r.tokens.back(), 0);
    EXPECT_EQ(r.logProbs.back(), 0.0f);
    EXPECT_FALSE(r.completed);
  }
  EXPECT_TRUE(counting->seen.empty());
  const SamplingResult r = sampler.update(tokens, Logits(prefer(kEnd)), logProbs);
  EXPECT_EQ(counting->seen.size(), 1u);
  EXPECT_EQ(r.tokens.back(), kEnd);
  EXPECT_TRUE(r.completed);
  // finalize passes through to the delegate, which appends the end token here.
  EXPECT_EQ(sampler.finalize({kHello}, {0.0f}).tokens, (std::vector<int>{kHello, kEnd}));
}

// At temperature 0, kWorld (3.0) is picked, and its log-prob is the log-softmax over the full row:
// 3.0 − log Σ exp. At temperature 1 with topK 2, 200 seeded draws land only on kWorld and kDot,
// never on kHello at 2.8.
TEST(WhisperDecoding, GreedySamplerPicksTheTopTokenAndSamplesOnlyAmongTheTopK) {
  DecodingOptions options;
  options.topK = 2;
  std::vector<float> l = flat();
  l[kWorld] = 3.0f;
  l[kDot] = 2.9f;
  l[kHello] = 2.8f;
  GreedyTokenSampler greedy(0.0f, kEnd, options);
  const SamplingResult r = greedy.update({kSot}, Logits(l), {0.0f});
  EXPECT_EQ(r.tokens, (std::vector<int>{kSot, kWorld}));
  double sum = 0.0;
  for (float x : l) sum += std::exp(x);
  EXPECT_NEAR(r.logProbs.back(), 3.0 - std::log(sum), 1e-5);

  GreedyTokenSampler hot(1.0f, kEnd, options, /*seed=*/3);
  std::set<int> drawn;
  for (int i = 0; i < 200; ++i) drawn.insert(hot.update({}, Logits(l), {}).tokens.back());
  EXPECT_EQ(drawn, (std::set<int>{kWorld, kDot}));
}

// A window that no attempt decodes confidently keeps the last attempt's draws at 0.4: the
// same clip must give the same draws, and so the same text, on every run.
TEST(WhisperDecoding, FallbackDrawsAreTheSameOnEveryRun) {
  // A sure first token (an unsure one ends the attempt at once), then flat rows.
  const Script unsure = [](const std::vector<int>& fed) {
    // One sure token, then flat rows at sampled steps 1 to 15, then end: 16 tokens in total.
    const size_t sampled = sampledCount(fed);
    return sampled == 0 ? prefer(kHello) : sampled < 16 ? flat() : prefer(kEnd);
  };
  const auto drawn = [&] {
    Rig rig(unsure);
    const TranscriptionResult r = rig.transcribe(transcriptionOptions("en", {}));
    EXPECT_EQ(rig.decoder->temperatures.size(), 3u);
    return r.tokens;
  };
  const std::vector<int> first = drawn();
  EXPECT_EQ(first.size(), 16u);
  // Drawn, not picked: the tokens of a flat row differ.
  EXPECT_GT(std::set<int>(first.begin(), first.end()).size(), 1u);
  // Three fresh pipelines reproduce the same tokens, so the 0.4 draws are seeded identically on
  // each run.
  for (int run = 0; run < 3; ++run) EXPECT_EQ(drawn(), first);
}

TEST(WhisperDecoding, SampleLengthBoundsTheTokensOfOneWindow) {
  Rig rig([](const std::vector<int>&) { return prefer(kHello); });
  DecodingOptions options = transcriptionOptions("en", {});
  // The compression check is cleared so endless repetition cannot trigger fallback; the window
  // then stops at 224 tokens.
  options.compressionRatioThreshold.reset();
  const TranscriptionResult r = rig.transcribe(options);
  EXPECT_EQ(r.tokens.size(), 224u);
}

TEST(WhisperDecoding, CancellationStopsDecodingWithoutAResult) {
  std::stop_source source;
  Rig rig([&](const std::vector<int>& fed) {
    // The stop request arrives mid-decoding, at the fifth sampled token. The pipeline must throw
    // Cancelled rather than return a partial result.
    if (sampledCount(fed) == 5) source.request_stop();
    return prefer(kHello);
  });
  const std::vector<float> audio(16000, 0.01f);
  EXPECT_THROW(rig.pipeline->transcribe(audio, transcriptionOptions("en", {}), source.get_token()),
               Cancelled);
}

TEST(WhisperDecoding, LongClipsAreChunkedAtSilencesAndTheClipTailStartsNoWindow) {
  Rig rig([](const std::vector<int>& fed) {
    return sampledCount(fed) == 0 ? prefer(kHello) : prefer(kEnd);
  });
  // 50 s of tone with a pause from 22 s to 23 s: two chunks, cut in the pause.
  std::vector<float> audio(16000 * 50);
  for (size_t i = 0; i < audio.size(); ++i) {
    const bool pause = i >= 16000 * 22 && i < 16000 * 23;
    audio[i] = pause ? 0.0f : 0.3f * std::sin(static_cast<float>(i) * 0.1f);
  }
  const auto results = rig.pipeline->transcribe(audio, transcriptionOptions("en", {}));
  ASSERT_EQ(results.size(), 2u);
  // Two windows mean two encoder calls, and each window is padded to the same 3000 frames.
  EXPECT_EQ(rig.encoder->calls, 2);
  EXPECT_EQ(rig.encoder->lastFrames, 3000);

  // Without chunking, a 30.5 s clip gives one window: its last 0.5 s are under the 1 s clip time.
  Rig unchunked([](const std::vector<int>&) { return prefer(kEnd); });
  DecodingOptions options = transcriptionOptions("en", {});
  options.chunkingStrategy = ChunkingStrategy::none;
  // 30.5 s is 488000 samples. The first 30 s fill one window, and the 0.5 s remainder is below the
  // 1 s clip time, so it starts none.
  unchunked.pipeline->transcribe(std::vector<float>(16000 * 30 + 8000, 0.1f), options);
  EXPECT_EQ(unchunked.encoder->calls, 1);
}

}  // namespace
}  // namespace orvallo::whisper
