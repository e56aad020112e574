// The messages of a dictation's road after the recording, as English interface-text keys.
// The command-line driver and the application's store show the same words for the same
// outcome, so both take them from here.
#pragma once

namespace orvallo::dictation_texts {

// Recognition gave an empty text.
inline constexpr const char* kNothingRecognised =
    "No speech was recognized. Try again or select your language.";

// Writing assistance: the gate, a failed edit and the acceptance of an edit.
inline constexpr const char* kNoTextModel =
    "Transcribed locally. Download an offline package to enable writing assistance.";
inline constexpr const char* kAssistanceUnavailable =
    "Writing assistance was unavailable. Your original text is preserved.";
inline constexpr const char* kRememberedNameChanged =
    "The edit changed a remembered name. Your corrected transcript is preserved.";
inline constexpr const char* kNoPunctuationChanges =
    "No punctuation changes were made. Your original wording is preserved.";

}  // namespace orvallo::dictation_texts
