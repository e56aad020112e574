// Qt's own texts (standard buttons, text-field menus, file dialogs) in the interface language,
// from the Qt translation catalogues the system installed.
#pragma once

#include <string_view>

namespace orvallo {

// Loads Qt's catalogue for an interface language code ("en", "zh-Hant", "zh-Hans") in place of
// the one loaded before; English needs none. False when the language has a catalogue name but
// it is not installed: Qt's texts then stay English.
bool loadQtTranslations(std::string_view code);

}  // namespace orvallo
