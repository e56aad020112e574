/*
 * Registers with RootView a builder that fills the correction-centre sheet's dialog with a
 * CorrectionCenterView.
 */
#include "ui/pages/correction_center/correction_center_view.h"
#include "ui/pages/pages.h"
#include "ui/shell/root_view.h"

namespace orvallo {

void installCorrectionCenterSheet() {
  RootView::setSheetBuilder(SheetKind::correctionCenter, [](AppStore& store, QDialog& dialog) {
    return new CorrectionCenterView(store, dialog);
  });
}

}  // namespace orvallo
