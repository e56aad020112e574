/*
 * Registers makePackagesPage as the root view's builder for the models page, passing the store
 * through.
 */
#include "ui/pages/packages/packages_page.h"
#include "ui/pages/pages.h"
#include "ui/shell/root_view.h"

namespace orvallo {

void installPackagesPage() {
  RootView::setPageBuilder(AppPage::models,
                           [](AppPage, AppStore& store) { return makePackagesPage(store); });
}

}  // namespace orvallo
