// The recorder's messages, as English interface keys (the string tables word them for
// Linux where the key names another platform's settings).
#pragma once

namespace orvallo::recorder_texts {

// No input device is listed when a recording starts.
inline constexpr const char* kMicrophoneAccessOff =
    "Microphone access is off. Enable Parlanto in System Settings → Privacy & Security → "
    "Microphone.";
inline constexpr const char* kCouldNotCreateRecording =
    "Could not create an audio recording. Check available storage and try again.";
// The device did not start.
inline constexpr const char* kMicrophoneCouldNotStart = "The microphone could not start recording.";
// The device or the sound server went away while recording.
inline constexpr const char* kMicrophoneWentAway =
    "The recording stopped because the microphone or sound server went away.";
inline constexpr const char* kNoRecording = "There is no recording to transcribe.";

// The store's answer when asking for the microphone finds no input device.
inline constexpr const char* kMicrophoneRefused =
    "Microphone access is off. Open the app's system settings to allow it.";
// The status when no sound-settings program could be started.
inline constexpr const char* kChooseInputDevice =
    "No sound settings program was found. Choose an input device in your desktop's sound "
    "settings.";

}  // namespace orvallo::recorder_texts
