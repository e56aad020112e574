#include <QDialog>

#include "app/store/app_store.h"
#include "ui/pages/corrections/sentence_correction_sheet.h"
#include "ui/pages/pages.h"
#include "ui/shell/root_view.h"

namespace orvallo {

void installSentenceCorrectionSheet() {
  RootView::setSheetBuilder(
      SheetKind::sentenceCorrection, [](AppStore& store, QDialog& dialog) -> QWidget* {
        // The root view presents this sheet only while a draft is held.
        if (!store.correctionDraft()) return nullptr;
        return new SentenceCorrectionView(store, dialog, *store.correctionDraft());
      });
}

}  // namespace orvallo
