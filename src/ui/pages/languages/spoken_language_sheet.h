// The spoken-language sheet, opened from the dictation page's language chip, quick setup and
// the settings page.
#pragma once

class QWidget;

namespace orvallo {

class AppStore;

// Opens the sheet over parent's window (window-modal), which owns it; it closes itself.
void openSpokenLanguageSheet(AppStore& store, QWidget* parent);

}  // namespace orvallo
