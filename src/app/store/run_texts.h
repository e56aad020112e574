// The dictation run's messages, as English interface-text keys.
#pragma once

#include "inference/engine/dictation_texts.h"

namespace orvallo::run_texts {

// Screens before any model is loaded.
inline constexpr const char* kClipTooLong = "Please choose a clip up to 2 minutes long.";
inline constexpr const char* kNotAudioFile = "This file is not an audio file that can be read.";
using dictation_texts::kNoAudibleSpeech;
using dictation_texts::kTooShort;

// Recognition and writing assistance: the same words as every other dictation.
using dictation_texts::kAssistanceUnavailable;
using dictation_texts::kNoPunctuationChanges;
using dictation_texts::kNoTextModel;
using dictation_texts::kNothingRecognised;
using dictation_texts::kRememberedNameChanged;

inline constexpr const char* kCancelled = "Cancelled.";

}  // namespace orvallo::run_texts
