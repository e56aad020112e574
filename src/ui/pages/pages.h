// The pages and sheets of the main window. installPages() plugs each one into the root view;
// each area's install function lives in the area's own folder.
#pragma once

namespace orvallo {

// Call once, before the main window is created.
void installPages();

void installDictationPage();            // dictation/
void installPackagesPage();             // packages/
void installHistoryPage();              // history/
void installDictionaryPage();           // dictionary/
void installSettingsPage();             // settings/
void installQuickSetupSheet();          // setup/
void installSentenceCorrectionSheet();  // corrections/
void installCorrectionCenterSheet();    // correction_center/

}  // namespace orvallo
