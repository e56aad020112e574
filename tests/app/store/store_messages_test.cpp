// Every message the store can show (its own, the run's, the recorder's and the engine's that
// reach the dictation page) has an entry in the English table and in both Chinese tables: a
// text missing from a table would show in English to a Chinese user, and a key that differs
// by one character from its entry would never be translated.
#include <gtest/gtest.h>

#include <string_view>

#include "app/recorder/recorder_texts.h"
#include "app/store/edit_and_package_texts.h"
#include "app/store/run_texts.h"
#include "app/store/store_texts.h"
#include "inference/engine/dictation_texts.h"
#include "inference/engine/inference_engine.h"
#include "model/interface_strings.h"

namespace orvallo {
namespace {

TEST(StoreMessages, HaveEnglishAndBothChineseEntries) {
  namespace run = run_texts;
  namespace rec = recorder_texts;
  namespace st = store_texts;
  namespace dt = dictation_texts;
  const std::string_view messages[] = {
      // The run.
      run::kClipTooLong,
      run::kTooShort,
      run::kNoAudibleSpeech,
      run::kNothingRecognised,
      run::kNoTextModel,
      run::kAssistanceUnavailable,
      run::kRememberedNameChanged,
      run::kNoPunctuationChanges,
      run::kCancelled,
      // The engine's failures, shown as they stand.
      InferenceEngine::kNotInstalledMessage,
      dt::kRecognitionCouldNotStart,
      dt::kTextModelDoesNotFit,
      dt::kTextModelNotInstalled,
      dt::kTooLongForAssistance,
      // The recorder and the microphone.
      rec::kMicrophoneAccessOff,
      rec::kCouldNotCreateRecording,
      rec::kMicrophoneCouldNotStart,
      rec::kMicrophoneWentAway,
      rec::kNoRecording,
      rec::kMicrophoneRefused,
      rec::kChooseInputDevice,
      // Start-up, files and sync.
      st::kHistoryUnreadable,
      st::kHistoryPaused,
      st::kLegacyHistoryNotRemoved,
      st::kSaveFailedPrefix,
      st::kHistorySaveFailedPrefix,
      st::kPreferencesSetAside,
      st::kDictionarySetAside,
      st::kPreferencesUnreadable,
      st::kDictionaryUnreadable,
      st::kPreferencesPaused,
      st::kDictionaryPaused,
      st::kSyncOffAtStart,
      st::kSyncOffKept,
      st::kSyncing,
      st::kSyncUpToDate,
      st::kSyncQueued,
      st::kSyncSkipped,
      st::kSyncRetryPrefix,
      st::kAccountChanged,
      st::kDifferentAccount,
      st::kSyncAccountUnreadable,
      st::kAutoDetect,
      st::kCantonese,
      st::kMandarin,
      // Corrections, history edits and packages.
      st::kTranscriptChanged,
      st::kCorrectionSaveFailed,
      st::kCorrectionSaved,
      st::kDuplicateRule,
      st::kCopied,
      st::kPreparingDownload,
      st::kDownloading,
      st::kWaitingToReconnect,
      st::kCheckingFiles,
      st::kSwitchingPackage,
      st::kRemovingDownloads,
      st::kNeedsMoreMemory,
      st::kPackageReady,
      st::kDownloadSavedLanguagesChanged,
      st::kSwitchLanguagesChanged,
      st::kDownloadPaused,
      st::kDownloadFailed,
  };
  for (const char* code : {"en", "zh-Hant", "zh-Hans"}) {
    const interface_strings::Table* table = interface_strings::table(code);
    ASSERT_NE(table, nullptr) << code;
    for (std::string_view message : messages) {
      EXPECT_TRUE(table->contains(message)) << "\"" << message << "\" has no " << code << " entry";
    }
  }
}

}  // namespace
}  // namespace orvallo
