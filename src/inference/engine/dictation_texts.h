// The messages of a dictation's road after the recording, as English interface-text keys.
// The command-line driver and the application's store show the same words for the same
// outcome, so both take them from here.
#pragma once

namespace orvallo::dictation_texts {

// The screens of a clip before any model is loaded.
inline constexpr const char* kTooShort =
    "That recording was too short. Speak for at least a moment.";
inline constexpr const char* kNoAudibleSpeech =
    "No audible speech was detected. Try moving closer to the microphone.";

// Recognition: the model could not start, or gave an empty text. (Recognising with a model
// that is not installed fails with InferenceEngine::kNotInstalledMessage.)
inline constexpr const char* kRecognitionCouldNotStart =
    "Speech recognition could not start. Please retry or download the offline package again.";
inline constexpr const char* kNothingRecognised =
    "No speech was recognized. Try again or select your language.";

// What writing assistance itself fails with.
inline constexpr const char* kTextModelDoesNotFit =
    "Choose the Everyday package for this device. Your speech transcript is preserved.";
inline constexpr const char* kTextModelNotInstalled =
    "Download an offline package to use writing assistance. Your transcript is preserved.";
inline constexpr const char* kTooLongForAssistance =
    "This transcript is too long for local cleanup. The original is preserved.";

// Writing assistance in a dictation: the gate, a failed edit and the acceptance of an edit.
inline constexpr const char* kNoTextModel =
    "Transcribed locally. Download an offline package to enable writing assistance.";
inline constexpr const char* kAssistanceUnavailable =
    "Writing assistance was unavailable. Your original text is preserved.";
inline constexpr const char* kRememberedNameChanged =
    "The edit changed a remembered name. Your corrected transcript is preserved.";
inline constexpr const char* kNoPunctuationChanges =
    "No punctuation changes were made. Your original wording is preserved.";

}  // namespace orvallo::dictation_texts
