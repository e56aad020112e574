/*
 * Registers a builder with the root view that creates a new DictationView for the dictate page.
 */
#include "ui/pages/dictation/dictation_view.h"
#include "ui/pages/pages.h"
#include "ui/shell/root_view.h"

namespace orvallo {

void installDictationPage() {
  RootView::setPageBuilder(AppPage::dictate, [](AppPage, AppStore& store) -> QWidget* {
    return new DictationView(store);
  });
}

}  // namespace orvallo
