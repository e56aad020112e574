#include "ui/pages/corrections/remember_wording_sheet.h"

#include "ui/pages/placeholder_sheet.h"

namespace orvallo {

void openRememberWordingSheet(AppStore&, QWidget* parent, const Transcript&, const std::string&,
                              const std::optional<RememberedCorrection>&) {
  openPlaceholderSheet(parent, "Remember wording");
}

}  // namespace orvallo
