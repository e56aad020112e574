// The decoding options the system runs the Whisper engine with: every transcription call, and
// the language probe.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "inference/whisper/decoding.h"

namespace orvallo::whisper {

// Transcription in `language` (none: the engine detects it), greedy at temperature 0 with two
// fallbacks of 0.2, no timestamps, blank suppressed, the prompt after "<|startofprev|>" (none
// when empty), clips longer than a window chunked by voice activity.
DecodingOptions transcriptionOptions(std::optional<std::string> language,
                                     std::vector<int> promptTokens);

// The language probe's options: no language, five fallbacks, timestamps and special tokens
// kept, no blank suppression, no chunking.
DecodingOptions languageProbeOptions();

}  // namespace orvallo::whisper
