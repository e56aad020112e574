/*
 * Opens a placeholder sheet titled "Spoken languages" over parent, standing in for the
 * spoken-language sheet.
 */
#include "ui/pages/languages/spoken_language_sheet.h"

#include "ui/pages/placeholder_sheet.h"

namespace orvallo {

void openSpokenLanguageSheet(AppStore&, QWidget* parent) {
  openPlaceholderSheet(parent, "Spoken languages");
}

}  // namespace orvallo
