// The texts of corrections, history edits and package control are found in the string
// tables: a key that differs by one character from its table entry would show untranslated.
#include <gtest/gtest.h>

#include "app/store/edit_and_package_texts.h"
#include "model/interface_language.h"

namespace orvallo {
namespace {

TEST(EditAndPackageTexts, AreTranslated) {
  namespace t = store_texts;
  const std::string keys[] = {
      t::kTranscriptChanged,
      t::kCorrectionSaveFailed,
      t::kCorrectionSaved,
      t::kDuplicateRule,
      t::kCopied,
      t::kPreparingDownload,
      t::kDownloading,
      t::kWaitingToReconnect,
      t::kCheckingFiles,
      t::kSwitchingPackage,
      t::kRemovingDownloads,
      t::kNeedsMoreMemory,
      t::kPackageReady,
      t::kDownloadSavedLanguagesChanged,
      t::kSwitchLanguagesChanged,
      t::kDownloadPaused,
      t::kDownloadFailedFrom,
      t::kDownloadFailed,
      t::kTheDefaultHub,
  };
  for (const std::string& key : keys) {
    EXPECT_NE(localized(InterfaceLanguage::traditionalChinese, key, {}), key) << key;
    EXPECT_NE(localized(InterfaceLanguage::simplifiedChinese, key, {}), key) << key;
    EXPECT_EQ(localized(InterfaceLanguage::english, key, {}), key) << key;
  }
}

}  // namespace
}  // namespace orvallo
