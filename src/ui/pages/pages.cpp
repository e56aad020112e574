/*
 * Registers every page and sheet of the main window by calling each area's install function in
 * turn.
 */
#include "ui/pages/pages.h"

namespace orvallo {

void installPages() {
  installDictationPage();
  installPackagesPage();
  installHistoryPage();
  installDictionaryPage();
  installSettingsPage();
  installQuickSetupSheet();
  installSentenceCorrectionSheet();
  installCorrectionCenterSheet();
}

}  // namespace orvallo
