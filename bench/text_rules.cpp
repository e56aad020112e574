// Cost per dictation of the writing-assistance text rules and of the audio cut and probe
// search: dictionary replacement, edit guard and punctuation merge on a mixed-language text,
// silence cuts and probe windows on a 120 s recording.
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "inference/audio/silence_cuts.h"
#include "inference/engine/regional_language_detection.h"
#include "inference/writing/text_policy.h"
#include "platform/memory.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times by wall clock. The one untimed call keeps first-use costs out of the figure, which is the
// mean of the repeats in milliseconds.
void report(const char* what, int repeats, const std::function<void()>& work) {
  work();  // warm-up
  const auto start = Clock::now();
  for (int i = 0; i < repeats; ++i) work();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count() / repeats;
  std::printf("  %-58s %9.3f ms per call\n", what, elapsed * 1e3);
}

// Repeats one fixed sentence that mixes Cantonese and English words with a time and a percentage,
// so the text grows with the count but its content never varies.
std::string mixedText(int sentences) {
  std::string out;
  for (int i = 0; i < sentences; ++i) {
    out += "今日個 meeting 改咗去 3:30，記得 check 吓 email 同埋 confirm 個 budget 係 12.5% ";
  }
  return out;
}

}  // namespace

int main() {
  using namespace orvallo;
  std::printf("text rules and audio cuts, %u hardware threads\n",
              std::thread::hardware_concurrency());

  const std::string text = mixedText(8);  // about 500 user-perceived characters
  std::string punctuated = text;
  // Only ASCII space bytes become commas. No byte of a UTF-8 Chinese character equals a space, so
  // those characters stay intact and the result differs from text only in punctuation.
  for (auto& c : punctuated) {
    if (c == ' ') c = ',';
  }
  const SpeechProfile profile({SpeechLanguage::cantonese, SpeechLanguage::english});
  for (const int entries : {10, 100, 500}) {
    std::vector<DictionaryEntry> dictionary;
    // Every third term begins with "check", a word the text holds, and the other terms do not
    // occur in it. The "budget" entry pushed after the loop does occur, hence entries + 1 in the
    // label.
    for (int i = 0; i < entries; ++i) {
      DictionaryEntry e;
      e.term = i % 3 == 0 ? "check" + std::to_string(i) : "term" + std::to_string(i);
      e.replacement = "Term" + std::to_string(i);
      dictionary.push_back(e);
    }
    dictionary.push_back(DictionaryEntry{{}, "budget", "Budget"});
    const std::string label =
        "applyDictionary, " + std::to_string(entries + 1) + " entries, 500 characters";
    report(label.c_str(), 20, [&] { (void)text_policy::applyDictionary(text, dictionary); });
  }
  report("editProblem (clean, accepted), 500 characters", 50,
         [&] { (void)text_policy::editProblem(text, text, WritingMode::clean, profile); });
  report("editProblem (punctuate, accepted), 500 characters", 50, [&] {
    (void)text_policy::editProblem(text, punctuated, WritingMode::punctuate, profile);
  });
  report("mergePunctuation, 500 characters", 50,
         [&] { (void)text_policy::mergePunctuation(text, punctuated); });

  std::mt19937 rng(1);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  // 120 s of low-level noise at 16000 samples per second, 1,920,000 samples.
  std::vector<float> samples(120 * 16000);
  for (float& s : samples) s = noise(rng);
  // Pauses start at 7, 16, … 115 s, 13 in all. Each zeroes 4800 samples (300 ms), and the last
  // ends at 115.3 s, inside the buffer.
  for (int second = 7; second < 120; second += 9) {  // a 300 ms pause every 9 s
    for (int i = 0; i < 4800; ++i) samples[static_cast<size_t>(second * 16000 + i)] = 0;
  }
  report("silence_cuts::cappedRanges, 120 s", 50,
         [&] { (void)silence_cuts::cappedRanges(samples, 16000); });
  report("regional_language_detection::probeWindows, 120 s", 50,
         [&] { (void)regional_language_detection::probeWindows(samples, 16000); });

  std::printf("peak memory: %.1f MB\n", static_cast<double>(memory::peakResidentBytes()) / 1e6);
  return 0;
}
