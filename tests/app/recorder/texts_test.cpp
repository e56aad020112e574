// The recorder's, microphone's and keyboard exchange's keys are found in the string tables:
// a key that differs by one character from its table entry would show untranslated, and the
// English table must not point a Linux user to another platform's settings.
#include <gtest/gtest.h>

#include "app/keyboard/keyboard_error.h"
#include "app/recorder/recorder_texts.h"
#include "model/interface_language.h"

namespace orvallo {
namespace {

TEST(RecorderTexts, AreWordedForLinuxAndTranslated) {
  using I = InterfaceLanguage;
  const std::string linuxWorded[] = {
      recorder_texts::kMicrophoneAccessOff,
      recorder_texts::kMicrophoneRefused,
      KeyboardExchangeError::pendingTranscriptUnavailable().what(),
      KeyboardExchangeError::voiceSessionUnavailable().what(),
  };
  for (const std::string& key : linuxWorded) {
    const std::string shown = localized(I::english, key, {});
    EXPECT_NE(shown, key);
    EXPECT_EQ(shown.find("System Settings"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Allow Full Access"), std::string::npos) << shown;
  }
  const std::string translated[] = {
      recorder_texts::kMicrophoneAccessOff,
      recorder_texts::kMicrophoneRefused,
      recorder_texts::kCouldNotCreateRecording,
      recorder_texts::kMicrophoneCouldNotStart,
      recorder_texts::kMicrophoneWentAway,  // lost while recording
      recorder_texts::kNoRecording,
      recorder_texts::kChooseInputDevice,
  };
  for (const std::string& key : translated) {
    EXPECT_NE(localized(I::traditionalChinese, key, {}), key);
    EXPECT_NE(localized(I::simplifiedChinese, key, {}), key);
  }
  EXPECT_EQ(localized(I::english, recorder_texts::kChooseInputDevice, {}),
            recorder_texts::kChooseInputDevice);
}

}  // namespace
}  // namespace orvallo
